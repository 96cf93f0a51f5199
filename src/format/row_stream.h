// Streaming a row: its stored stream read and its file written a piece at a time, so that
// a file of any size a row can state (up to 4 GiB - 1 bytes) is extracted in memory that
// does not grow with it. A zlib row is inflated with zlib's streaming inflate; an .xz row
// is decoded block by block (each block may go to another thread), each block itself in
// pieces, written at its place in the file at 64-bit positions.
//
// The rules are those of the whole-row reader (InflatePayloadEntry, payload_reader.h),
// which stays as the account the tests and the fuzzer hold this one against: the same
// rows are accepted with the same bytes, and the same rows refused. A refused row may
// have had some of its bytes written before its fault was found; the caller deletes what
// was written.
//
// Portable: the launcher's threads, the packer's extract and verify, and the fuzzer share
// it. Nothing here allocates anything of a row's size.
#ifndef STAGELIFT_FORMAT_ROW_STREAM_H_
#define STAGELIFT_FORMAT_ROW_STREAM_H_

#include <stdint.h>

#include "format/payload_format.h"
#include "format/payload_reader.h"
#include "format/stored_bytes.h"
#include "format/xz_stream.h"

// The most stored bytes read, and decoded bytes written, at once.
constexpr uint32_t RowPieceSize = 256 * 1024;

// Where a row's decoded bytes go: the one place its file is written.
class RowSink {
 public:
  // Writes the `size` bytes at `bytes` (1 to RowPieceSize of them) at `position` of the
  // row's file. False when they could not be written, or when the work is to stop: the
  // decoding then ends with RowFault::Write, and the sink knows which of the two it was.
  virtual bool Write(uint64_t position, const unsigned char* bytes, uint32_t size) = 0;

 protected:
  ~RowSink() = default;
};

// How streaming a row (or a block of one) ended.
enum class RowFault {
  None,
  Damaged,  // the row's reader refuses it: its name, its place, its stream
  Memory,   // no memory for a decoder's state or dictionary
  Write,    // the sink refused a piece
};

// A row located and told apart, ready to stream: its sizes, its codec and an .xz row's
// framing, which CheckXzStream found sound (its source is the StoredBytes the row was
// prepared with, which must outlive it).
struct StoredRow {
  StoredCodec codec = StoredCodec::Zlib;
  uint32_t storedSize = 0;
  uint32_t inflatedSize = 0;
  XzStream stream;
};

// The working memory of one thread that streams rows: a piece of stored bytes and a piece
// of decoded bytes (RowPieceSize each), zlib's inflate state with its 32 KiB window once
// a zlib row was inflated, and liblzma's raw decoder with the dictionary of the last
// block it decoded (a block's dictionary as its header states it, no larger than the
// block: xz_stream.h), kept for the next block and freed with the decoder or by
// ReleaseDictionary. Never copied; one thread uses it at a time.
//
// Memory: 2 x RowPieceSize + about 45 KiB for zlib + the dictionary + about 30 KiB of
// LZMA2 state.
class RowStreamDecoder {
 public:
  RowStreamDecoder() = default;
  ~RowStreamDecoder();

  RowStreamDecoder(const RowStreamDecoder&) = delete;
  RowStreamDecoder& operator=(const RowStreamDecoder&) = delete;

  // Obtains the two pieces. False without memory; nothing else may be called then.
  bool Allocate();

  // Inflates the zlib stream of `storedSize` bytes read through `stored` into a file of
  // `inflatedSize` bytes written to `sink` from position 0, in order. None only when the
  // stream is complete, its checksum matches and it produced exactly `inflatedSize` bytes
  // (bytes after its end inside `storedSize` are not read). Damaged when it is not (or a
  // read fails), Memory without memory for zlib's state, Write when the sink refused.
  RowFault InflateZlib(StoredBytes& stored, uint32_t storedSize, uint32_t inflatedSize,
                       RowSink& sink);

  // Decodes `block` of `stream` (from XzBlockWalk) into its place in the file, positions
  // block.uncompressedOffset on, in order, and checks its CRC64. None when its data ends
  // exactly at its compressed size, produced exactly its uncompressed size and the check
  // matches; otherwise Damaged (xzFault() says why: Data, DataSize or Check), Memory (the
  // dictionary could not be had) or Write. Writes nothing outside the block's part of
  // the file, so blocks of one file may be decoded at once on several threads.
  RowFault DecodeXzBlock(const XzStream& stream, const XzBlock& block, RowSink& sink);

  // The .xz fault of the last DecodeXzBlock or StreamStoredRow that was Damaged or
  // Memory, else None.
  XzFault xzFault() const { return xzFault_; }
  void SetXzFault(XzFault fault) { xzFault_ = fault; }

  // Frees the dictionary now.
  void ReleaseDictionary();

 private:
  // Writes the decoded bytes gathered in the output piece at `position`.
  bool Flush(RowSink& sink, uint64_t position, uint32_t size);

  unsigned char* in_ = nullptr;
  unsigned char* out_ = nullptr;
  void* zlib_ = nullptr;  // a z_stream, made on first use
  void* xz_ = nullptr;    // an lzma_stream, made on first use
  XzFault xzFault_ = XzFault::None;
};

// Whether the row's `storedSize` bytes lie inside `file`, as the one read of the whole
// stream that the whole-row reader makes needs them to: the streamed reader need not
// read a zlib stream's bytes after its end, and still refuses what that read refuses.
template <class File>
bool IsStoredStreamInFile(File& file, const PayloadEntry& entry) {
  uint32_t length;
  return file.GetSize(length) &&
         static_cast<uint64_t>(entry.streamOffset) + entry.storedSize <= length;
}

// Tells the stream's codec (StoredStreamCodec, from its first bytes) and, for an .xz row,
// checks its framing through `stored` (CheckXzStream). None with `row` ready; Damaged
// or Memory otherwise, with the .xz fault in `xzFault`.
RowFault PrepareStoredRow(StoredBytes& stored, uint32_t storedSize, uint32_t inflatedSize,
                          StoredRow& row, XzFault& xzFault);

// The checks the whole-row reader makes before a stream is read (IsReadablePayloadEntry,
// and that the stream lies inside the file), then PrepareStoredRow through `stored`,
// which reads `file` at the row's stream.
template <class File>
RowFault PreparePayloadEntry(File& file, const PayloadEntry& entry, StoredBytes& stored,
                             StoredRow& row, XzFault& xzFault) {
  xzFault = XzFault::None;
  if (!IsReadablePayloadEntry(entry) || !IsStoredStreamInFile(file, entry)) {
    return RowFault::Damaged;
  }
  return PrepareStoredRow(stored, entry.storedSize, entry.inflatedSize, row, xzFault);
}

// Streams the whole of a prepared row to `sink` on the calling thread: a zlib row with
// InflateZlib, an .xz row's blocks in order with DecodeXzBlock, stopping at the first
// fault.
RowFault StreamStoredRow(StoredBytes& stored, const StoredRow& row, RowStreamDecoder& decoder,
                         RowSink& sink);

// The row `entry` of `file` streamed whole to `sink` on the calling thread: the streamed
// counterpart of InflatePayloadEntry, accepting and refusing the same rows. After a
// fault other than None, `sink` may have had bytes of the row; decoder.xzFault() says
// what was wrong with an .xz row.
template <class File>
RowFault StreamPayloadEntry(File& file, const PayloadEntry& entry, RowStreamDecoder& decoder,
                            RowSink& sink) {
  FileStoredBytes<File> stored(file, entry.streamOffset);
  StoredRow row;
  XzFault xzFault;
  RowFault fault = PreparePayloadEntry(file, entry, stored, row, xzFault);
  decoder.SetXzFault(xzFault);
  if (fault != RowFault::None) return fault;
  return StreamStoredRow(stored, row, decoder, sink);
}

#endif  // STAGELIFT_FORMAT_ROW_STREAM_H_
