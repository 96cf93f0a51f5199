// Composition of terminated strings into fixed buffers. A composed path that were cut
// short would name another file, so these never truncate: text that does not fit in
// full is a failure, and the buffer then holds the empty string.
#ifndef STAGELIFT_FS_COMPOSE_H_
#define STAGELIFT_FS_COMPOSE_H_

#include <stddef.h>
#include <string.h>

// The platform's MAX_PATH: at most 259 characters and the terminator.
constexpr size_t PathBufferSize = 260;

// Writes the concatenation of up to four terminated strings into `buffer` of
// `capacity` bytes, terminated. False when it would need more than `capacity` bytes
// (terminator included); `buffer` then holds "" (when `capacity` is not 0).
inline bool ComposeText(char* buffer, size_t capacity, const char* a, const char* b = "",
                        const char* c = "", const char* d = "") {
  const char* parts[] = {a, b, c, d};
  size_t length = 0;
  for (const char* part : parts) {
    size_t n = strlen(part);
    if (n >= capacity - length) {
      if (capacity != 0) buffer[0] = '\0';
      return false;
    }
    memcpy(buffer + length, part, n);
    length += n;
  }
  buffer[length] = '\0';
  return true;
}

#endif  // STAGELIFT_FS_COMPOSE_H_
