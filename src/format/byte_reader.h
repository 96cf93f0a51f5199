// A reader over a span of bytes that consumes fields from a position and says "not
// enough room left" instead of reading past the end. Every field of an executable's
// headers is read through one, so no offset or count taken from a file is used before
// it has been checked against the bytes that are really there.
#ifndef STAGELIFT_FORMAT_BYTE_READER_H_
#define STAGELIFT_FORMAT_BYTE_READER_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "format/little_endian.h"

class ByteReader {
 public:
  ByteReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}

  size_t position() const { return position_; }
  size_t remaining() const { return size_ - position_; }

  // Moves to `offset` from the start of the span. False when it lies past the end; the
  // position is then unchanged. The end itself is a valid position.
  bool Seek(size_t offset) {
    if (offset > size_) return false;
    position_ = offset;
    return true;
  }

  // Moves `count` bytes on. False, with the position unchanged, when fewer remain.
  bool Skip(size_t count) {
    if (count > remaining()) return false;
    position_ += count;
    return true;
  }

  // Little-endian unsigned fields. False, with the position unchanged and `value`
  // untouched, when the field does not fit in what remains.
  bool ReadU8(uint8_t& value) {
    if (remaining() < 1) return false;
    value = data_[position_++];
    return true;
  }

  bool ReadU16(uint16_t& value) {
    if (remaining() < 2) return false;
    value = LoadU16(data_ + position_);
    position_ += 2;
    return true;
  }

  bool ReadU32(uint32_t& value) {
    if (remaining() < 4) return false;
    value = LoadU32(data_ + position_);
    position_ += 4;
    return true;
  }

  // Copies `count` bytes out. False, with the position unchanged, when fewer remain.
  bool ReadBytes(void* out, size_t count) {
    if (count > remaining()) return false;
    memcpy(out, data_ + position_, count);
    position_ += count;
    return true;
  }

 private:
  const unsigned char* data_;
  size_t size_;
  size_t position_ = 0;
};

#endif  // STAGELIFT_FORMAT_BYTE_READER_H_
