// MemoryFile: the payload reader's file model over bytes in memory, with DiskFile's
// rules: a read from 0x80000000 up fails; a read that runs past the end fails, the
// bytes up to the end delivered; a read of 0 bytes below 0x80000000 succeeds wherever
// it starts, past the end too (the seek goes there, the read moves nothing). Used by
// the native tests and the fuzzer.
#ifndef STAGELIFT_TESTS_MODEL_MEMORY_FILE_H_
#define STAGELIFT_TESTS_MODEL_MEMORY_FILE_H_

#include <stdint.h>
#include <string.h>

#include <utility>
#include <vector>

class MemoryFile {
 public:
  MemoryFile(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  explicit MemoryFile(const std::vector<unsigned char>& bytes)
      : data_(bytes.data()), size_(bytes.size()) {}

  // A length that pretends to be larger than the bytes held, to model files of
  // 2 or 4 GiB without holding them; reads beyond the real bytes fail.
  void PretendSize(uint64_t size) { pretendSize_ = size; }

  // Places the bytes held at file position `base`, as the end of a longer file
  // whose first `base` bytes are zero, so that positions near 2 GiB can be read
  // for real. The length becomes base + the bytes held.
  void PlaceAt(uint64_t base) { base_ = base; }

  // Makes GetSize fail, as when the system cannot tell a file's length.
  void FailGetSize() { failGetSize_ = true; }

  bool GetSize(uint32_t& size) const {
    if (failGetSize_) return false;
    uint64_t length = Length();
    size = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
    return true;
  }

  bool ReadAt(uint32_t offset, uint32_t size, void* buffer) {
    ++reads_;
    log_.emplace_back(offset, size);
    if (offset >= 0x80000000u) return false;
    if (size == 0) return true;
    uint64_t end = static_cast<uint64_t>(offset) + size;
    uint64_t held = base_ + size_;
    uint64_t available = end < held ? end : held;
    if (available > offset) {
      unsigned char* out = static_cast<unsigned char*>(buffer);
      uint64_t position = offset;
      uint64_t zerosEnd = available < base_ ? available : base_;
      if (position < zerosEnd) {
        memset(out, 0, zerosEnd - position);
        out += zerosEnd - position;
        position = zerosEnd;
      }
      if (position < available) memcpy(out, data_ + (position - base_), available - position);
    }
    return available == end;
  }

  // How many reads were asked for, failed ones included.
  int reads() const { return reads_; }
  // Every read asked for, as (offset, size), in order.
  const std::vector<std::pair<uint32_t, uint32_t>>& readLog() const { return log_; }

 private:
  uint64_t Length() const { return pretendSize_ != 0 ? pretendSize_ : base_ + size_; }

  const unsigned char* data_;
  size_t size_;
  uint64_t base_ = 0;
  uint64_t pretendSize_ = 0;
  bool failGetSize_ = false;
  int reads_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> log_;
};

#endif  // STAGELIFT_TESTS_MODEL_MEMORY_FILE_H_
