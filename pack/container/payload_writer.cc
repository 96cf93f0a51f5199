#include "container/payload_writer.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "container/entry_names.h"
#include "container/payload_layout.h"
#include "container/solid_groups.h"
#include "container/x86_code.h"
#include "format/payload_format.h"
#include "io/text_encoding.h"

bool CheckStoredSize(const std::string& file, uint64_t size, std::string& error) {
  // The size goes into a 32-bit row field: 4294967295 still fits, 4294967296 does not.
  if (size <= 0xFFFFFFFFu) return true;
  error = "file " + file + " is 4 GiB or more; a stored file stays below 4 GiB";
  return false;
}

bool CheckLevel(Codec codec, int level, std::string& error) {
  int lowest = LowestLevel(codec), highest = HighestLevel(codec);
  if (level >= lowest && level <= highest) return true;
  error = "compression level " + std::to_string(level) + " is not between " +
          std::to_string(lowest) + " and " + std::to_string(highest);
  if (codec != Codec::Zlib) error += std::string(" (") + CodecName(codec) + ")";
  return false;
}

namespace {

// What the compressor is given: one item a file, or one a group.
struct StreamPlan {
  bool grouped = false;
  std::vector<SolidGroup> groups;
  std::vector<uint64_t> offsets;  // each file's place in its group's stream
  std::vector<bool> x86;          // whether each file holds x86 code
  std::vector<uint64_t> itemSizes;
};

// Plans the groups of `source`'s files and tells which hold x86 code. False with a
// message when a file's first bytes cannot be read.
bool PlanGroups(const PayloadSource& source, StreamPlan& plan, std::string& error) {
  plan.grouped = true;
  plan.groups = PlanSolidGroups(source.sizes);
  plan.offsets = MemberOffsets(plan.groups, source.sizes);
  plan.x86.assign(source.sizes.size(), false);
  unsigned char head[X86CodeHeadSize];
  for (size_t file = 0; file < source.sizes.size(); ++file) {
    size_t size = static_cast<size_t>(std::min<uint64_t>(source.sizes[file], sizeof head));
    if (size == 0) continue;
    if (!source.read(file, 0, size, head, error)) return false;
    plan.x86[file] = IsX86Code(head, size);
  }
  for (const SolidGroup& group : plan.groups) plan.itemSizes.push_back(group.size);
  return true;
}

// Reads `size` bytes at `offset` of group `item`'s stream: the members' bytes one after
// another, through the files' own reads.
bool ReadGroupRange(const PayloadSource& source, const StreamPlan& plan, size_t item,
                    uint64_t offset, size_t size, unsigned char* buffer, std::string& error) {
  const SolidGroup& group = plan.groups[item];
  auto first = plan.offsets.begin() + static_cast<std::ptrdiff_t>(group.firstFile);
  auto last = first + static_cast<std::ptrdiff_t>(group.fileCount);
  size_t file = static_cast<size_t>(std::upper_bound(first, last, offset) - plan.offsets.begin());
  file = file > group.firstFile ? file - 1 : group.firstFile;
  while (size != 0) {
    uint64_t within = offset - plan.offsets[file];
    if (within >= source.sizes[file]) {
      ++file;  // an empty file, or the end of this one
      continue;
    }
    size_t take = static_cast<size_t>(std::min<uint64_t>(size, source.sizes[file] - within));
    if (!source.read(file, within, take, buffer, error)) return false;
    buffer += take;
    offset += take;
    size -= take;
    ++file;
  }
  return true;
}

}  // namespace

bool BuildPayloadParts(uint64_t imageLength, const PayloadSource& source,
                       const PayloadSettings& settings, const StreamSink& write,
                       std::string& error) {
  if (!CheckLevel(settings.codec, settings.level, error)) return false;
  NameRefusal refusal;
  if (!CheckPayloadNames(source.names, refusal)) {
    error = refusal.message;
    return false;
  }
  for (size_t i = 0; i < source.sizes.size(); ++i) {
    if (!CheckStoredSize(Quoted(source.names[i]), source.sizes[i], error)) return false;
  }
  size_t count = source.names.size();
  if (!CheckPayloadRoom(imageLength, count, error)) return false;

  CompressOptions options;
  options.codec = settings.codec;
  options.level = settings.level;
  options.workers = settings.workers;
  options.outputLimit = StreamRoom(imageLength, count);
  options.progress = settings.progress;
  StreamPlan plan;
  ReadItemRange read = source.read;
  if (settings.codec == Codec::Xz && settings.solid) {
    try {
      if (!PlanGroups(source, plan, error)) return false;
    } catch (const std::bad_alloc&) {
      error = "out of memory";
      return false;
    }
    for (const SolidGroup& group : plan.groups) {
      options.pieceSizes.push_back(SolidBlockSizeFor(group.size));
    }
    options.pieceX86 = [&source, &plan](size_t item, uint64_t start, size_t length) {
      return SolidBlockTakesX86(plan.groups[item], source.sizes, plan.offsets, plan.x86, start,
                                length);
    };
    read = [&source, &plan](size_t item, uint64_t offset, size_t size, unsigned char* buffer,
                            std::string& message) {
      return ReadGroupRange(source, plan, item, offset, size, buffer, message);
    };
  }
  std::vector<uint64_t> storedSizes;
  CompressStatus status = CompressItems(plan.grouped ? plan.itemSizes : source.sizes, read, options,
                                        write, storedSizes, error);
  if (status == CompressStatus::OverLimit) {
    // The file whose stream passed the limit: the last one that has stored bytes; in
    // groups, the last file of the group whose stream did.
    size_t at = storedSizes.size();
    while (at != 0 && storedSizes[at - 1] == 0) --at;
    if (plan.grouped && at != 0 && at - 1 < plan.groups.size()) {
      const SolidGroup& group = plan.groups[at - 1];
      at = group.firstFile + group.fileCount;
    }
    std::string file = at != 0 && at - 1 < count ? Quoted(source.names[at - 1]) : "a file";
    error = "file " + file +
            " does not fit: with its stored bytes the launcher would pass 2 GiB (0x80000000 "
            "bytes), the most the launcher can read (" +
            error +
            "); a stored file may inflate to 4 GiB - 1 bytes, as long as the launcher with "
            "every stored byte stays below 2 GiB";
  }
  if (status != CompressStatus::Done) return false;

  std::vector<PackRow> rows;
  std::vector<unsigned char> tail;
  try {
    for (size_t i = 0; i < count; ++i) {
      // Below 2 GiB each, as the limit above keeps them.
      rows.push_back({source.names[i], plan.grouped ? 0 : static_cast<uint32_t>(storedSizes[i]),
                      static_cast<uint32_t>(source.sizes[i])});
    }
    for (size_t g = 0; plan.grouped && g < plan.groups.size(); ++g) {
      const SolidGroup& group = plan.groups[g];
      for (size_t i = group.firstFile; i < group.firstFile + group.fileCount; ++i) {
        rows[i].storedSize = static_cast<uint32_t>(storedSizes[g]);
        rows[i].sharesStream = i != group.firstFile;
      }
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  return EncodePayloadTail(static_cast<uint32_t>(imageLength), rows, tail, error) &&
         write(tail.data(), tail.size(), error);
}

bool BuildPayloadWithSettings(uint32_t imageLength, const std::vector<PackItem>& items,
                              const PayloadSettings& settings, std::vector<unsigned char>& payload,
                              std::string& error) {
  payload.clear();
  PayloadSource source;
  for (const PackItem& item : items) {
    source.names.push_back(item.name);
    source.sizes.push_back(item.contents.size());
  }
  source.read = [&items](size_t item, uint64_t offset, size_t size, unsigned char* buffer,
                         std::string&) {
    memcpy(buffer, items[item].contents.data() + offset, size);
    return true;
  };
  StreamSink append = [&payload](const unsigned char* bytes, size_t size, std::string& message) {
    try {
      payload.insert(payload.end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
      message = "out of memory";
      return false;
    }
    return true;
  };
  if (!BuildPayloadParts(imageLength, source, settings, append, error)) {
    payload.clear();
    return false;
  }
  return true;
}

bool BuildPayloadWithWorkers(uint32_t imageLength, const std::vector<PackItem>& items, int level,
                             unsigned workers, std::vector<unsigned char>& payload,
                             std::string& error) {
  PayloadSettings settings;
  settings.level = level;
  settings.workers = workers;
  return BuildPayloadWithSettings(imageLength, items, settings, payload, error);
}

bool BuildPayload(uint32_t imageLength, const std::vector<PackItem>& items, int level,
                  std::vector<unsigned char>& payload, std::string& error) {
  return BuildPayloadWithWorkers(imageLength, items, level, 0, payload, error);
}
