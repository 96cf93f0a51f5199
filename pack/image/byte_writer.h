// Little-endian fields written into a byte vector, for the code that builds resource
// sections and rewrites image headers, through format/little_endian.h. The reading
// side is format/byte_reader.h.
#ifndef STAGELIFT_PACK_BYTE_WRITER_H_
#define STAGELIFT_PACK_BYTE_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "format/little_endian.h"

// Overwrites the field at `offset`, which the caller has checked lies inside `bytes`.
inline void PutLe16(std::vector<unsigned char>& bytes, size_t offset, uint16_t value) {
  StoreU16(bytes.data() + offset, value);
}

inline void PutLe32(std::vector<unsigned char>& bytes, size_t offset, uint32_t value) {
  StoreU32(bytes.data() + offset, value);
}

// Overwrites fields at offsets that came from a file (header fields a parse found) rather
// than from the writer's own layout: a field that does not lie wholly inside `bytes` is
// not written, and ok() is false from then on.
class CheckedFieldWriter {
 public:
  explicit CheckedFieldWriter(std::vector<unsigned char>& bytes) : bytes_(bytes) {}

  void PutLe32(size_t offset, uint32_t value) {
    if (offset > bytes_.size() || bytes_.size() - offset < 4) {
      ok_ = false;
      return;
    }
    ::PutLe32(bytes_, offset, value);
  }

  bool ok() const { return ok_; }

 private:
  std::vector<unsigned char>& bytes_;
  bool ok_ = true;
};

// Appends the field at the end.
inline void AppendLe16(std::vector<unsigned char>& bytes, uint16_t value) {
  bytes.resize(bytes.size() + 2);
  StoreU16(bytes.data() + bytes.size() - 2, value);
}

inline void AppendLe32(std::vector<unsigned char>& bytes, uint32_t value) {
  bytes.resize(bytes.size() + 4);
  StoreU32(bytes.data() + bytes.size() - 4, value);
}

// Appends zero bytes up to the next multiple of `alignment` (a power of two).
inline void PadTo(std::vector<unsigned char>& bytes, size_t alignment) {
  while (bytes.size() % alignment != 0) bytes.push_back(0);
}

#endif  // STAGELIFT_PACK_BYTE_WRITER_H_
