#include "container/payload_writer.h"

#include <string.h>

#include <new>

#include "container/entry_names.h"
#include "container/payload_layout.h"
#include "format/payload_format.h"
#include "io/text_encoding.h"

bool CheckStoredSize(const std::string& file, uint64_t size, std::string& error) {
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
  std::vector<uint64_t> storedSizes;
  CompressStatus status =
      CompressItems(source.sizes, source.read, options, write, storedSizes, error);
  if (status == CompressStatus::OverLimit) {
    // The file whose stream passed the limit: the last one that has stored bytes.
    size_t at = storedSizes.size();
    while (at != 0 && storedSizes[at - 1] == 0) --at;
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
      rows.push_back({source.names[i], static_cast<uint32_t>(storedSizes[i]),
                      static_cast<uint32_t>(source.sizes[i])});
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
