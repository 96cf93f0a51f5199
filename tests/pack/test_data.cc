#include "test_data.h"

#include <string.h>

#include "format/heap_buffer.h"
#include "format/payload_format.h"
#include "format/payload_reader.h"
#include "model/memory_file.h"

Bytes Text(size_t size, unsigned seed) {
  static const char* const words[] = {"launcher ", "payload ",   "stream ",  "row ",
                                      "name ",     "directory ", "trailer ", "inflate\n"};
  Bytes bytes;
  unsigned state = seed;
  while (bytes.size() < size) {
    // Unsigned arithmetic wraps, so a seed gives the same text everywhere. The word is picked from
    // bits 16 to 18, as the lowest bits of such a generator repeat after a few steps.
    state = state * 1103515245u + 12345u;
    const char* word = words[(state >> 16) % 8];
    bytes.insert(bytes.end(), word, word + strlen(word));
  }
  // The loop adds whole words and may overshoot, so the last one is cut.
  bytes.resize(size);
  return bytes;
}

Bytes Mixed(size_t size) {
  // The half rounds down and the noise takes the rest: size 5 gives 2 bytes of text and 3 of
  // noise.
  Bytes bytes = Text(size / 2, 7);
  Bytes noise = Noise(size - bytes.size(), 3);
  bytes.insert(bytes.end(), noise.begin(), noise.end());
  return bytes;
}

bool ReadBackPayload(const Bytes& file, std::vector<std::pair<std::string, Bytes>>& rows,
                     std::string& error) {
  rows.clear();
  MemoryFile reader(file);
  PayloadTrailer trailer;
  if (!ReadPayloadTrailer(reader, trailer)) {
    error = "the trailer is refused";
    return false;
  }
  HeapBuffer directory;
  if (!ReadPayloadDirectory(reader, trailer, directory)) {
    error = "the directory is refused";
    return false;
  }
  for (uint32_t i = 0; i < trailer.entryCount; ++i) {
    PayloadEntry entry;
    DecodePayloadEntry(directory.get() + PayloadEntrySize * i, entry);
    HeapBuffer contents;
    if (!InflatePayloadEntry(reader, entry, contents)) {
      error = "row " + std::to_string(i) + " is refused";
      return false;
    }
    rows.emplace_back(entry.name, Bytes(contents.get(), contents.get() + entry.inflatedSize));
  }
  return true;
}
