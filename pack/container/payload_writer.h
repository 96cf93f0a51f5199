// Building a payload: the bytes a launcher image is followed by.
//
// stagelift-pack, the tests and the launcher's end-to-end tests make their payloads
// through BuildPayloadParts, so every payload they produce keeps the writer's
// obligations of the container (format/payload_format.h): names the reader takes,
// every position below 0x80000000, the directory and the trailer last.
#ifndef STAGELIFT_PACK_PAYLOAD_WRITER_H_
#define STAGELIFT_PACK_PAYLOAD_WRITER_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "container/stream_compressor.h"

// What a payload is made of: the stored name and the length of each file, in row order,
// and how the workers read the files' bytes.
struct PayloadSource {
  std::vector<std::string> names;
  std::vector<uint64_t> sizes;
  ReadItemRange read;
};

struct PayloadSettings {
  Codec codec = Codec::Zlib;
  int level = DefaultLevel;  // LowestLevel(codec) to HighestLevel(codec)
  unsigned workers = 0;      // 0: one per core
  // xz: the files in groups (container/solid_groups.h), which only a launcher with
  // LauncherFeatureSolidGroups reads; false stores one stream per file. Ignored for zlib.
  bool solid = true;
  CompressProgress progress;  // may be empty
};

// Whether a file of `size` bytes can be stored: below 4 GiB. False with a message that
// names it as `file` in `error`.
bool CheckStoredSize(const std::string& file, uint64_t size, std::string& error);

// Whether `level` is one of `codec`'s levels. False with a message naming the codec's
// range in `error`.
bool CheckLevel(Codec codec, int level, std::string& error);

// Checks the level, the names (CheckPayloadNames), each file's size and the room behind
// an image of `imageLength` bytes; then compresses every file (CompressItems, stopping
// once the streams could no longer fit below 0x80000000) and hands the payload to
// `write` in the order its parts follow the image: one stream per file or group, each piece as
// soon as it and the pieces before it are done, then, in one last call, the tail (the
// directory, padding and trailer for a payload that starts at `imageLength`). So the memory it
// takes does not grow with the files. The same source, codec and level always give the same bytes,
// whatever the number of workers. False with a message in `error` on the first fault; `write` may
// then have taken part of the payload, which is of no use.
bool BuildPayloadParts(uint64_t imageLength, const PayloadSource& source,
                       const PayloadSettings& settings, const StreamSink& write,
                       std::string& error);

struct PackItem {
  std::string name;
  std::vector<unsigned char> contents;
};

// BuildPayloadParts over files held in memory, with the default settings but for
// `level` (0-12) and `workers` (0: one per core), joined into the one buffer `payload`:
// the streams, the directory, 0 to 7 zero bytes that make the whole file's length a
// multiple of 8 (as stagelift-pack writes it), the trailer (payloadStart = imageLength).
// Names must be 1 to 63 characters, hold no '\\', '/', ':' or NUL, be neither "." nor
// ".." nor a reserved device name; two names that differ only in letter case
// (FindDuplicateName) count as duplicates, since Windows file names ignore case. On
// false `payload` holds nothing of use.
bool BuildPayloadWithWorkers(uint32_t imageLength, const std::vector<PackItem>& items, int level,
                             unsigned workers, std::vector<unsigned char>& payload,
                             std::string& error);

// BuildPayloadParts over files held in memory with `settings` as they are, joined into
// `payload` as BuildPayloadWithWorkers joins it.
bool BuildPayloadWithSettings(uint32_t imageLength, const std::vector<PackItem>& items,
                              const PayloadSettings& settings, std::vector<unsigned char>& payload,
                              std::string& error);

// BuildPayloadWithWorkers with one worker per core.
bool BuildPayload(uint32_t imageLength, const std::vector<PackItem>& items, int level,
                  std::vector<unsigned char>& payload, std::string& error);

#endif  // STAGELIFT_PACK_PAYLOAD_WRITER_H_
