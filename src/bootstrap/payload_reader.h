// Reading the payload out of a launcher file.
//
// The three operations take any file object with the two calls of DiskFile that they
// need, so the launcher (over DiskFile), the packer's list and verify (over its own
// file class) and the fuzzer (over bytes in memory) share this one reader:
//   bool GetSize(uint32_t& size)      the length; 0xFFFFFFFF for 4 GiB or more
//   bool ReadAt(uint32_t offset, uint32_t size, void* buffer)
//                                      one positioned read, true only when all `size`
//                                      bytes arrived; false from offset 0x80000000 up
// Each piece is read with one positioned read of its whole length. The reader itself
// refuses every position from 0x80000000 up before it reads, so a file class that
// could reach further (the packer's, on Linux) still gets the launcher's answer. On
// false the out argument holds nothing of use.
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
  // Below 16 bytes the position wraps to 0xFFFFFFF0 or more; a file of 4 GiB or more
  // reads as 0xFFFFFFFF long, its position as 0xFFFFFFEF. Both are refused here.
  uint32_t position = length - PayloadTrailerSize;
  if (position >= PayloadPositionLimit) return false;
  unsigned char bytes[PayloadTrailerSize];
  if (!file.ReadAt(position, PayloadTrailerSize, bytes)) return false;
  return DecodePayloadTrailer(bytes, trailer);
}

// Reads the whole directory, `entryCount` rows of 76 bytes at `directoryOffset`, into
// one block owned by `entries`; row i starts at entries.get() + 76 * i. No field of a
// row is examined here. With `entryCount` 0 the read is of zero bytes and succeeds at
// any `directoryOffset` below 0x80000000, whatever lies there. Whatever `entries` held
// before is released first.
template <class File>
bool ReadPayloadDirectory(File& file, const PayloadTrailer& trailer, HeapBuffer& entries) {
  entries.Reset();
  uint32_t length;
  if (!PayloadDirectoryLength(trailer.entryCount, length)) return false;
  if (trailer.directoryOffset >= PayloadPositionLimit) return false;
  if (!entries.Allocate(length)) return false;
  if (!file.ReadAt(trailer.directoryOffset, length, entries.get())) {
    entries.Reset();
    return false;
  }
  return true;
}

// Tests the row's name, reads its stored stream with one read and inflates it with one
// uncompress call into a block of exactly `inflatedSize` bytes owned by `contents`.
// True only when the stream is complete, its checksum matches and it produced exactly
// `inflatedSize` bytes; bytes after the stream's end inside `storedSize` are ignored.
// A name that is not a plain file name is refused before anything of the stream is
// read or allocated. Whatever `contents` held before is released first, so on false
// it holds nothing, and the stored block is gone before this returns.
template <class File>
bool InflatePayloadEntry(File& file, const PayloadEntry& entry, HeapBuffer& contents) {
  contents.Reset();
  if (!IsSafeEntryName(entry.name)) return false;
  if (entry.streamOffset >= PayloadPositionLimit) return false;
  HeapBuffer stored;
  if (!stored.Allocate(entry.storedSize)) return false;
  if (!file.ReadAt(entry.streamOffset, entry.storedSize, stored.get())) return false;
  if (!contents.Allocate(entry.inflatedSize)) return false;
  bool inflated =
      InflateStoredStream(stored.get(), entry.storedSize, contents.get(), entry.inflatedSize);
  stored.Reset();
  if (!inflated) {
    contents.Reset();
    return false;
  }
  return true;
}

#endif  // STAGELIFT_BOOTSTRAP_PAYLOAD_READER_H_
