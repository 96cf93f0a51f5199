// Byte helpers for tests: hex literals and zlib streams.
#ifndef STAGELIFT_TESTS_SUPPORT_BYTES_H_
#define STAGELIFT_TESTS_SUPPORT_BYTES_H_

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// "78 da 03 00" -> the four bytes; blanks are ignored.
Bytes Hex(const std::string& text);
Bytes BytesOf(const std::string& text);
// A zlib stream of `data` at `level`.
Bytes ZlibCompress(const Bytes& data, int level = 9);
// A pseudo-random, poorly compressible block of `size` bytes, the same for each seed.
Bytes Noise(size_t size, unsigned seed);

#endif  // STAGELIFT_TESTS_SUPPORT_BYTES_H_
