// Reading the payload out of a launcher file.
//
// The three operations take any file object with the two calls of DiskFile that they
// need, so the launcher (over DiskFile), the packer's list and verify (over its own
// file class) and the fuzzer (over bytes in memory) share this one reader:
//   bool GetSize(uint32_t& size)      the length; 0xFFFFFFFF for 4 GiB or more
//   bool ReadAt(uint32_t offset, uint32_t size, void* buffer)
//                                      one positioned read, true only when all `size`
//                                      bytes arrived; false from offset 0x80000000 up
// Each piece is read with one positioned read of its whole length. On false the out
// argument holds nothing of use.
#ifndef STAGELIFT_BOOTSTRAP_PAYLOAD_READER_H_
#define STAGELIFT_BOOTSTRAP_PAYLOAD_READER_H_

#include <stdint.h>

#include "bootstrap/heap_buffer.h"
#include "bootstrap/payload_format.h"

// Reads the last 16 bytes of `file` as the trailer and tests its magic. Fails for a
// file shorter than 16 bytes, one whose trailer position is 0x80000000 or more, one
// of 4 GiB or more, and one without the magic.
template <class File>
bool ReadPayloadTrailer(File& file, PayloadTrailer& trailer) {
  uint32_t length;
  if (!file.GetSize(length)) return false;
  unsigned char bytes[PayloadTrailerSize];
  // Below 16 bytes the position wraps to 0xFFFFFFF0 or more, which the read refuses.
  if (!file.ReadAt(length - PayloadTrailerSize, PayloadTrailerSize, bytes)) return false;
  return DecodePayloadTrailer(bytes, trailer);
}

// Reads the whole directory, `entryCount` rows of 76 bytes at `directoryOffset`, into
// one block owned by `entries`; row i starts at entries.get() + 76 * i. No field of a
// row is examined here.
template <class File>
bool ReadPayloadDirectory(File& file, const PayloadTrailer& trailer, HeapBuffer& entries) {
  uint32_t length;
  if (!PayloadDirectoryLength(trailer.entryCount, length)) return false;
  if (!entries.Allocate(length)) return false;
  if (!file.ReadAt(trailer.directoryOffset, length, entries.get())) {
    entries.Reset();
    return false;
  }
  return true;
}

// Tests the row's name, reads its stored stream and inflates it into a block of
// exactly `inflatedSize` bytes owned by `contents`. A name that is not a plain file
// name is refused before anything of the stream is read.
template <class File>
bool InflatePayloadEntry(File& file, const PayloadEntry& entry, HeapBuffer& contents) {
  if (!IsSafeEntryName(entry.name)) return false;
  HeapBuffer stored;
  if (!stored.Allocate(entry.storedSize)) return false;
  if (!file.ReadAt(entry.streamOffset, entry.storedSize, stored.get())) return false;
  if (!contents.Allocate(entry.inflatedSize)) return false;
  if (!InflateStoredStream(stored.get(), entry.storedSize, contents.get(), entry.inflatedSize)) {
    contents.Reset();
    return false;
  }
  return true;
}

#endif  // STAGELIFT_BOOTSTRAP_PAYLOAD_READER_H_
