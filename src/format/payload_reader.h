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
#ifndef STAGELIFT_FORMAT_PAYLOAD_READER_H_
#define STAGELIFT_FORMAT_PAYLOAD_READER_H_

#include <stdint.h>

#include "format/heap_buffer.h"
#include "format/payload_format.h"
#include "format/pe_image.h"
#include "format/stored_stream.h"

// Whether a trailer in the last 16 bytes may be used, given what the headers say about
// a certificate table (LocatePeCertificateTable). True for a file that names none
// (NotAnImage, Unsigned), and for one whose table the file goes on after (NotAtEnd:
// bytes after a table are part of what its signature covers, so appending them breaks
// it). False when a table ends the file (AtEnd): the last 16 bytes then lie inside
// it, where a signature leaves bytes added after signing unchecked; and false for a
// directory that names no table a signing tool writes (Overflow, PastEnd, InHeaders,
// TooShort), which the packer never writes either.
inline bool IsTrailerAtEndUsable(PeCertificateStatus status) {
  return status == PeCertificateStatus::NotAnImage || status == PeCertificateStatus::Unsigned ||
         status == PeCertificateStatus::NotAtEnd;
}

// The 16 bytes in front of the certificate table `table` that ends `file`: one read of
// the up to 23 bytes before the table. The trailer must be followed by 0 to 7 zero
// bytes and then the table, and must lie at or behind the end of the headers
// (table.headersEnd), where the signed part that the payload may use starts.
template <class File>
bool ReadPayloadTrailerBeforeCertificates(File& file, const PeCertificateTable& table,
                                          PayloadTrailer& trailer) {
  // An AtEnd table starts behind the headers.
  uint32_t signedStart = table.headersEnd;
  constexpr uint32_t Reach = PayloadTrailerSize + PayloadFileAlignment - 1;
  uint32_t room = table.offset - signedStart;
  uint32_t count = room < Reach ? room : Reach;
  if (count < PayloadTrailerSize) return false;
  unsigned char bytes[Reach];
  if (!file.ReadAt(table.offset - count, count, bytes)) return false;
  // The magic's last byte is not zero, so the padding is every zero byte at the end.
  uint32_t padding = 0;
  while (padding < PayloadFileAlignment - 1 && padding < count - PayloadTrailerSize &&
         bytes[count - 1 - padding] == 0) {
    ++padding;
  }
  uint32_t at = count - padding - PayloadTrailerSize;
  if (!DecodePayloadTrailer(bytes + at, trailer)) return false;
  trailer.signedStart = signedStart;
  trailer.signedEnd = table.offset - padding - PayloadTrailerSize;
  return true;
}

// Whether `size` bytes at `offset` lie inside the signed part of the file that
// `trailer` was found in; true for any bytes when it ends the file.
inline bool IsInsideSignedPayload(const PayloadTrailer& trailer, uint32_t offset, uint32_t size) {
  if (trailer.signedEnd == 0) return true;
  return offset >= trailer.signedStart && static_cast<uint64_t>(offset) + size <= trailer.signedEnd;
}

// Finds the trailer and tests its magic, with one read of the last 16 bytes and one of
// the first min(length, PeHeaderReadLimit) bytes, the headers, whose certificate table
// (LocatePeCertificateTable) decides where the trailer may lie. A file shorter than
// 16 bytes, one whose trailer position is 0x80000000 or more and one of 4 GiB or more
// fail before either read. When the last 16 bytes hold the magic, they are the trailer
// if IsTrailerAtEndUsable says so, and the file fails otherwise. When they lack it, the
// trailer is taken from in front of a table that ends the file
// (ReadPayloadTrailerBeforeCertificates); no other place is searched, and a table
// elsewhere, or anything after it, fails.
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
  unsigned char headers[PeHeaderReadLimit];
  uint32_t headerLength = length < PeHeaderReadLimit ? length : PeHeaderReadLimit;
  if (!file.ReadAt(0, headerLength, headers)) return false;
  PeCertificateTable table;
  PeCertificateStatus status = LocatePeCertificateTable(headers, headerLength, length, table);
  trailer.signedStart = 0;
  trailer.signedEnd = 0;
  if (DecodePayloadTrailer(bytes, trailer)) return IsTrailerAtEndUsable(status);
  if (status != PeCertificateStatus::AtEnd) return false;
  return ReadPayloadTrailerBeforeCertificates(file, table, trailer);
}

// Reads the whole directory, `entryCount` rows of 76 bytes at `directoryOffset`, into
// one block owned by `entries`; row i starts at entries.get() + 76 * i. For a trailer
// that ends the file no field of a row is examined here, and with `entryCount` 0 the
// read is of zero bytes and succeeds at any `directoryOffset` below 0x80000000,
// whatever lies there. For a trailer found in front of a certificate table the
// directory and every row's stream must lie inside its signed part
// (IsInsideSignedPayload), or this fails before the rows are used. Whatever `entries`
// held before is released first.
template <class File>
bool ReadPayloadDirectory(File& file, const PayloadTrailer& trailer, HeapBuffer& entries) {
  entries.Reset();
  uint32_t length;
  if (!PayloadDirectoryLength(trailer.entryCount, length)) return false;
  if (trailer.directoryOffset >= PayloadPositionLimit) return false;
  if (!IsInsideSignedPayload(trailer, trailer.directoryOffset, length)) return false;
  if (!entries.Allocate(length)) return false;
  if (!file.ReadAt(trailer.directoryOffset, length, entries.get())) {
    entries.Reset();
    return false;
  }
  for (uint32_t i = 0; trailer.signedEnd != 0 && i < trailer.entryCount; ++i) {
    PayloadRow row = PayloadRow::At(entries.get(), i);
    if (!IsInsideSignedPayload(trailer, row.streamOffset(), row.storedSize())) {
      entries.Reset();
      return false;
    }
  }
  return true;
}

// The checks made before a row's stream is read or anything is allocated for it
// (IsReadablePayloadEntry: false for a name that is not a plain file name and for a
// stream at 0x80000000 or beyond), and the read: the one read of its `storedSize` bytes
// into `stored`, which has room for them. On false `stored` holds nothing of use.
inline bool IsReadablePayloadEntry(const PayloadEntry& entry) {
  return IsSafeEntryName(entry.name) && entry.streamOffset < PayloadPositionLimit;
}

template <class File>
bool ReadPayloadStream(File& file, const PayloadEntry& entry, unsigned char* stored) {
  return IsReadablePayloadEntry(entry) && file.ReadAt(entry.streamOffset, entry.storedSize, stored);
}

// Tests the row's name, reads its stored stream with one read and decodes it
// (DecodeStoredStream: a zlib stream with one uncompress call, an .xz stream block by
// block with `decodeXzBlocks`) into a block of exactly `inflatedSize` bytes owned by
// `contents`. True only when the stream is complete, its checks match and it produced
// exactly `inflatedSize` bytes; bytes after a zlib stream's end inside `storedSize` are
// ignored, an .xz stream must fill `storedSize` exactly. A name that is not a plain file
// name is refused before anything of the stream is read or allocated. Whatever
// `contents` held before is released first, so on false it holds nothing, and the
// stored block is gone before this returns.
template <class File>
bool InflatePayloadEntry(File& file, const PayloadEntry& entry, HeapBuffer& contents,
                         XzBlocksDecoder decodeXzBlocks = DecodeXzBlocksInOrder) {
  contents.Reset();
  if (!IsReadablePayloadEntry(entry)) return false;
  HeapBuffer stored;
  if (!stored.Allocate(entry.storedSize)) return false;
  if (!ReadPayloadStream(file, entry, stored.get())) return false;
  if (!contents.Allocate(entry.inflatedSize)) return false;
  bool inflated = DecodeStoredStream(stored.get(), entry.storedSize, contents.get(),
                                     entry.inflatedSize, decodeXzBlocks);
  stored.Reset();
  if (!inflated) {
    contents.Reset();
    return false;
  }
  return true;
}

#endif  // STAGELIFT_FORMAT_PAYLOAD_READER_H_
