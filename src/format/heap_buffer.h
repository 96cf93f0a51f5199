// HeapBuffer owns one block from the runtime heap and frees it when it goes away.
// It keeps no length: whoever fills it knows how large it asked for. It is never
// copied, so a block is freed exactly once, on every way out of its scope.
#ifndef STAGELIFT_FORMAT_HEAP_BUFFER_H_
#define STAGELIFT_FORMAT_HEAP_BUFFER_H_

#include <stddef.h>
#include <stdlib.h>

class HeapBuffer {
 public:
  HeapBuffer() = default;
  ~HeapBuffer() { free(block_); }

  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;

  // Releases any block held and obtains a new one of `size` bytes. A request for
  // 0 bytes still gives a valid, non-null block. False when the heap refuses; the
  // buffer then holds nothing.
  bool Allocate(size_t size) {
    Reset();
    block_ = static_cast<unsigned char*>(malloc(size != 0 ? size : 1));
    return block_ != nullptr;
  }

  // Frees the block now; the buffer holds nothing afterwards.
  void Reset() {
    free(block_);
    block_ = nullptr;
  }

  unsigned char* get() const { return block_; }

 private:
  unsigned char* block_ = nullptr;
};

#endif  // STAGELIFT_FORMAT_HEAP_BUFFER_H_
