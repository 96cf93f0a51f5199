#include "format/row_stream.h"

#include <lzma.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "format/little_endian.h"
#include "format/xz_decoder.h"

namespace {

uint32_t Smaller(uint64_t a, uint32_t b) { return a < b ? static_cast<uint32_t>(a) : b; }

}  // namespace

RowStreamDecoder::~RowStreamDecoder() {
  if (zlib_ != nullptr) {
    inflateEnd(static_cast<z_stream*>(zlib_));
    free(zlib_);
  }
  if (xz_ != nullptr) {
    lzma_end(static_cast<lzma_stream*>(xz_));
    free(xz_);
  }
  free(in_);
  free(out_);
}

bool RowStreamDecoder::Allocate() {
  if (in_ == nullptr) in_ = static_cast<unsigned char*>(malloc(RowPieceSize));
  if (out_ == nullptr) out_ = static_cast<unsigned char*>(malloc(RowPieceSize));
  return in_ != nullptr && out_ != nullptr;
}

void RowStreamDecoder::ReleaseDictionary() {
  if (xz_ == nullptr) return;
  lzma_end(static_cast<lzma_stream*>(xz_));
  free(xz_);
  xz_ = nullptr;
}

bool RowStreamDecoder::Flush(RowSink& sink, uint64_t position, uint32_t size) {
  return size == 0 || sink.Write(position, out_, size);
}

RowFault RowStreamDecoder::InflateZlib(StoredBytes& stored, uint32_t storedSize,
                                       uint32_t inflatedSize, RowSink& sink) {
  if (zlib_ == nullptr) {
    z_stream* made = static_cast<z_stream*>(calloc(1, sizeof(z_stream)));
    if (made == nullptr) return RowFault::Memory;
    if (inflateInit(made) != Z_OK) {
      free(made);
      return RowFault::Memory;
    }
    zlib_ = made;
  } else if (inflateReset(static_cast<z_stream*>(zlib_)) != Z_OK) {
    return RowFault::Damaged;
  }
  z_stream& z = *static_cast<z_stream*>(zlib_);
  // The loop of zlib's own one-call uncompress, its buffers fed a piece at a time, so
  // that a stream inflates here exactly when uncompress takes it: for an empty file a
  // one-byte scratch output, as uncompress gives itself, which is never written.
  unsigned char scratch[1];
  const bool empty = inflatedSize == 0;
  uint64_t outLeft = empty ? 1 : inflatedSize;
  uint32_t inLeft = storedSize, readAt = 0;
  uint64_t written = 0;
  z.next_in = in_;
  z.avail_in = 0;
  z.next_out = empty ? scratch : out_;
  z.avail_out = 0;
  int result;
  do {
    // A full piece is written once more is to come: the last one only after the stream's
    // end, so that a row found damaged at its end, or longer than it says, writes nothing
    // more.
    if (z.avail_out == 0 && outLeft != 0) {
      if (!empty) {
        uint32_t gathered = static_cast<uint32_t>(z.next_out - out_);
        if (!Flush(sink, written, gathered)) return RowFault::Write;
        written += gathered;
        z.next_out = out_;
      }
      z.avail_out = Smaller(outLeft, RowPieceSize);
      outLeft -= z.avail_out;
    }
    if (z.avail_in == 0 && inLeft != 0) {
      uint32_t piece = Smaller(inLeft, RowPieceSize);
      if (!stored.Read(readAt, piece, in_)) return RowFault::Damaged;
      readAt += piece;
      inLeft -= piece;
      z.next_in = in_;
      z.avail_in = piece;
    }
    result = inflate(&z, Z_NO_FLUSH);
  } while (result == Z_OK);
  if (result == Z_MEM_ERROR) return RowFault::Memory;
  if (result != Z_STREAM_END) return RowFault::Damaged;
  if (empty) return RowFault::None;
  uint32_t gathered = static_cast<uint32_t>(z.next_out - out_);
  if (written + gathered != inflatedSize) return RowFault::Damaged;
  return Flush(sink, written, gathered) ? RowFault::None : RowFault::Write;
}

RowFault RowStreamDecoder::DecodeXzBlock(const XzStream& stream, const XzBlock& block,
                                         RowSink& sink) {
  xzFault_ = XzFault::None;
  auto fail = [this](XzFault fault) {
    xzFault_ = fault;
    return fault == XzFault::Memory ? RowFault::Memory : RowFault::Damaged;
  };
  if (xz_ == nullptr) {
    xz_ = calloc(1, sizeof(lzma_stream));
    if (xz_ == nullptr) return fail(XzFault::Memory);
  }
  lzma_stream& xz = *static_cast<lzma_stream*>(xz_);
  // x86 with its start offset when the block names one, then LZMA2.
  XzBlockFilterChain chain(block);
  // On a decoder already made, liblzma keeps its dictionary when the size is the same.
  lzma_ret result = lzma_raw_decoder(&xz, chain.filters);
  if (result == LZMA_MEM_ERROR) return fail(XzFault::Memory);
  if (result != LZMA_OK) return fail(XzFault::Data);

  // Pieces fed until the data's end; the same outcome as decoding the block in one call
  // (DecodeXzBlock, xz_decoder.h), which ends where the decoder cannot go on.
  uint32_t inLeft = block.compressedSize, readAt = block.dataOffset;
  uint32_t outLeft = block.uncompressedSize;
  uint64_t position = block.uncompressedOffset;
  uint64_t check = 0;
  xz.next_in = in_;
  xz.avail_in = 0;
  xz.next_out = out_;
  xz.avail_out = 0;
  for (;;) {
    if (xz.avail_in == 0 && inLeft != 0) {
      uint32_t piece = Smaller(inLeft, RowPieceSize);
      if (!ReadXzStreamBytes(stream, readAt, piece, in_)) return fail(XzFault::Data);
      readAt += piece;
      inLeft -= piece;
      xz.next_in = in_;
      xz.avail_in = piece;
    }
    if (xz.avail_out == 0 && outLeft != 0) {
      uint32_t gathered = static_cast<uint32_t>(xz.next_out - out_);
      check = lzma_crc64(out_, gathered, check);
      if (!Flush(sink, position, gathered)) return RowFault::Write;
      position += gathered;
      xz.next_out = out_;
      xz.avail_out = Smaller(outLeft, RowPieceSize);
      outLeft -= static_cast<uint32_t>(xz.avail_out);
    }
    size_t inBefore = xz.avail_in, outBefore = xz.avail_out;
    result = lzma_code(&xz, LZMA_RUN);
    if (result == LZMA_STREAM_END) break;
    if (result == LZMA_MEM_ERROR) return fail(XzFault::Memory);
    if (result != LZMA_OK && result != LZMA_BUF_ERROR) return fail(XzFault::Data);
    if (xz.avail_in != inBefore || xz.avail_out != outBefore) continue;
    // Stuck with everything it could be given, as the one call ends: input left over
    // means the block holds more than its size; input used up with room left, that its
    // data ends early; both used up, whichever one more byte of output tells.
    bool inputUsed = xz.avail_in == 0 && inLeft == 0;
    bool outputFull = xz.avail_out == 0 && outLeft == 0;
    if (!inputUsed && outputFull) return fail(XzFault::DataSize);
    if (!inputUsed || !outputFull) return fail(XzFault::Data);
    unsigned char probe[1];
    xz.next_out = probe;
    xz.avail_out = 1;
    lzma_ret probed = lzma_code(&xz, LZMA_RUN);
    if (probed == LZMA_MEM_ERROR) return fail(XzFault::Memory);
    return fail(xz.avail_out == 0 ? XzFault::DataSize : XzFault::Data);
  }
  // The data's end marker came before its last stored byte, or before its last byte.
  if (xz.avail_in != 0 || inLeft != 0 || xz.avail_out != 0 || outLeft != 0) {
    return fail(XzFault::DataSize);
  }
  uint32_t gathered = static_cast<uint32_t>(xz.next_out - out_);
  check = lzma_crc64(out_, gathered, check);
  unsigned char stored[XzCheckSize];
  if (!ReadXzStreamBytes(stream, block.checkOffset, XzCheckSize, stored)) {
    return fail(XzFault::Check);
  }
  uint64_t expected = LoadU32(stored) | static_cast<uint64_t>(LoadU32(stored + 4)) << 32;
  if (check != expected) return fail(XzFault::Check);
  return Flush(sink, position, gathered) ? RowFault::None : RowFault::Write;
}

RowFault PrepareStoredRow(StoredBytes& stored, uint32_t storedSize, uint32_t inflatedSize,
                          StoredRow& row, XzFault& xzFault) {
  xzFault = XzFault::None;
  row = StoredRow();
  row.storedSize = storedSize;
  row.inflatedSize = inflatedSize;
  unsigned char first[XzMagicSize];
  uint32_t size = storedSize < XzMagicSize ? storedSize : XzMagicSize;
  if (!stored.Read(0, size, first)) return RowFault::Damaged;
  row.codec = StoredStreamCodec(first, size);
  if (row.codec == StoredCodec::Zlib) return RowFault::None;
  xzFault = CheckXzStream(stored, storedSize, inflatedSize, row.stream);
  if (xzFault == XzFault::None) return RowFault::None;
  return xzFault == XzFault::Memory ? RowFault::Memory : RowFault::Damaged;
}

RowFault StreamStoredRow(StoredBytes& stored, const StoredRow& row, RowStreamDecoder& decoder,
                         RowSink& sink) {
  if (row.codec == StoredCodec::Zlib) {
    return decoder.InflateZlib(stored, row.storedSize, row.inflatedSize, sink);
  }
  XzBlockWalk walk(row.stream);
  XzBlock block;
  XzFault fault;
  while (walk.Next(block, fault)) {
    RowFault result = decoder.DecodeXzBlock(row.stream, block, sink);
    if (result != RowFault::None) return result;
  }
  decoder.SetXzFault(fault);
  return fault == XzFault::None ? RowFault::None : RowFault::Damaged;
}
