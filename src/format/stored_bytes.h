// Where a row's stored stream is read from, piece by piece: from bytes in memory, or
// from the launcher file it lies in (any file class with the payload reader's ReadAt and
// GetSize, payload_reader.h). The .xz framing (xz_stream.h) and the streamed row decoder
// (row_stream.h) read every byte of a stream through one, so that neither ever needs the
// whole stream in memory.
#ifndef STAGELIFT_FORMAT_STORED_BYTES_H_
#define STAGELIFT_FORMAT_STORED_BYTES_H_

#include <stdint.h>
#include <string.h>

#include "format/payload_format.h"

class StoredBytes {
 public:
  // Copies the `size` bytes at `offset` from the stream's start into `bytes`. True only
  // when all of them arrived. Callers ask only for bytes inside the stream's stored size.
  virtual bool Read(uint32_t offset, uint32_t size, unsigned char* bytes) = 0;

 protected:
  ~StoredBytes() = default;
};

// A stream held in memory; `stored` must outlive it.
class MemoryStoredBytes final : public StoredBytes {
 public:
  MemoryStoredBytes(const unsigned char* stored, uint32_t storedSize)
      : stored_(stored), storedSize_(storedSize) {}

  bool Read(uint32_t offset, uint32_t size, unsigned char* bytes) override {
    if (offset > storedSize_ || size > storedSize_ - offset) return false;
    if (size != 0) memcpy(bytes, stored_ + offset, size);
    return true;
  }

 private:
  const unsigned char* stored_;
  uint32_t storedSize_;
};

// The stream at `streamOffset` of a launcher file. A read that would start at
// 0x80000000 or beyond, which the file classes refuse, is made from 0x7FFFFFFF
// instead, so that a stream reaching into the last bytes of a file of 2 GiB reads as
// the one read of the whole stream would (the file ends within a trailer's length past
// that position, so such a read is short). Calls of Read must not overlap in time;
// the file must outlive it.
template <class File>
class FileStoredBytes final : public StoredBytes {
 public:
  FileStoredBytes(File& file, uint32_t streamOffset) : file_(file), streamOffset_(streamOffset) {}

  bool Read(uint32_t offset, uint32_t size, unsigned char* bytes) override {
    uint64_t at = static_cast<uint64_t>(streamOffset_) + offset;
    if (at < PayloadPositionLimit) return file_.ReadAt(static_cast<uint32_t>(at), size, bytes);
    constexpr uint32_t Start = PayloadPositionLimit - 1;
    uint64_t skip = at - Start;
    unsigned char edge[PayloadTrailerSize * 2];
    if (skip + size > sizeof edge) return false;
    if (!file_.ReadAt(Start, static_cast<uint32_t>(skip + size), edge)) return false;
    memcpy(bytes, edge + skip, size);
    return true;
  }

 private:
  File& file_;
  uint32_t streamOffset_;
};

#endif  // STAGELIFT_FORMAT_STORED_BYTES_H_
