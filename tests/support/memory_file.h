// MemoryFile: the payload reader's file model over bytes in memory, with DiskFile's
// rules (a read from 0x80000000 up fails; a read past the end fails). Used by the
// native tests and the fuzzer.
#ifndef STAGELIFT_TESTS_SUPPORT_MEMORY_FILE_H_
#define STAGELIFT_TESTS_SUPPORT_MEMORY_FILE_H_

#include <stdint.h>
#include <string.h>

#include <vector>

class MemoryFile {
 public:
  MemoryFile(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  explicit MemoryFile(const std::vector<unsigned char>& bytes)
      : data_(bytes.data()), size_(bytes.size()) {}

  // A length that pretends to be larger than the bytes held, to model files of
  // 2 or 4 GiB without holding them; reads beyond the real bytes fail.
  void PretendSize(uint64_t size) { pretendSize_ = size; }

  bool GetSize(uint32_t& size) const {
    uint64_t length = pretendSize_ != 0 ? pretendSize_ : size_;
    size = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
    return true;
  }

  bool ReadAt(uint32_t offset, uint32_t size, void* buffer) {
    ++reads_;
    if (offset >= 0x80000000u) return false;
    if (offset > size_) return false;
    size_t available = size_ - offset;
    size_t count = size < available ? size : available;
    if (count != 0) memcpy(buffer, data_ + offset, count);
    return count == size;
  }

  // How many reads were asked for, failed ones included.
  int reads() const { return reads_; }

 private:
  const unsigned char* data_;
  size_t size_;
  uint64_t pretendSize_ = 0;
  int reads_ = 0;
};

#endif  // STAGELIFT_TESTS_SUPPORT_MEMORY_FILE_H_
