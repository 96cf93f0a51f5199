/*
 * Converts hex text and strings to byte vectors, compresses with zlib and generates repeatable
 * noise, so that tests can build their inputs in memory.
 */
#include "support/bytes.h"

#include <zlib.h>

#include <stdexcept>

Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::string digits;
  for (char c : text) {
    if (c == ' ') continue;
    digits += c;
    if (digits.size() == 2) {
      bytes.push_back(static_cast<unsigned char>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  if (!digits.empty()) throw std::invalid_argument("odd number of hex digits: " + text);
  return bytes;
}

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes ZlibCompress(const Bytes& data, int level) {
  // `size` goes in as the buffer's capacity and comes back as the stream's length.
  uLongf size = compressBound(data.size());
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), data.size(), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

Bytes Noise(size_t size, unsigned seed) {
  Bytes bytes(size);
  unsigned state = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    // The generator's low bits repeat after short cycles, so bits 16 to 23 are taken.
    b = static_cast<unsigned char>(state >> 16);
  }
  return bytes;
}
