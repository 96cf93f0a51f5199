// Unsigned little-endian fields read from and written to raw bytes, one byte at a time,
// so that nothing depends on the host's byte order or alignment. The one place where the
// launcher, the packer and the tests spell out a field's bytes; the caller has checked
// that the field lies inside its buffer (ByteReader and CheckedFieldWriter do that for
// fields at offsets taken from a file).
#ifndef STAGELIFT_FORMAT_LITTLE_ENDIAN_H_
#define STAGELIFT_FORMAT_LITTLE_ENDIAN_H_

#include <stdint.h>

inline uint16_t LoadU16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

inline uint32_t LoadU32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline void StoreU16(unsigned char* bytes, uint16_t value) {
  bytes[0] = static_cast<unsigned char>(value);
  bytes[1] = static_cast<unsigned char>(value >> 8);
}

inline void StoreU32(unsigned char* bytes, uint32_t value) {
  bytes[0] = static_cast<unsigned char>(value);
  bytes[1] = static_cast<unsigned char>(value >> 8);
  bytes[2] = static_cast<unsigned char>(value >> 16);
  bytes[3] = static_cast<unsigned char>(value >> 24);
}

#endif  // STAGELIFT_FORMAT_LITTLE_ENDIAN_H_
