#include "container/payload_writer.h"

#include <string.h>

#include <new>

#include "format/payload_format.h"
#include "container/entry_names.h"
#include "container/payload_layout.h"
#include "io/text_encoding.h"

bool CheckStoredSize(const std::string& file, uint64_t size, std::string& error) {
  if (size <= 0xFFFFFFFFu) return true;
  error = "file " + file + " is 4 GiB or more; a stored file stays below 4 GiB";
  return false;
}

bool BuildPayloadParts(uint64_t imageLength, const PayloadSource& source,
                       const PayloadSettings& settings, PayloadParts& parts, std::string& error) {
  parts = PayloadParts();
  if (settings.level < LowestLevel || settings.level > HighestLevel) {
    error = "compression level " + std::to_string(settings.level) + " is not between " +
            std::to_string(LowestLevel) + " and " + std::to_string(HighestLevel);
    return false;
  }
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
  options.level = settings.level;
  options.workers = settings.workers;
  options.outputLimit = StreamRoom(imageLength, count);
  options.progress = settings.progress;
  CompressStatus status = CompressItems(source.sizes, source.read, options, parts.streams, error);
  if (status == CompressStatus::OverLimit) {
    error = "the launcher would pass 2 GiB (0x80000000 bytes), the most the launcher can read: " +
            error;
  }
  if (status != CompressStatus::Done) {
    parts = PayloadParts();
    return false;
  }

  std::vector<PackRow> rows;
  for (size_t i = 0; i < count; ++i) {
    rows.push_back({source.names[i], static_cast<uint32_t>(parts.streams[i].size()),
                    static_cast<uint32_t>(source.sizes[i])});
  }
  if (!EncodePayloadTail(static_cast<uint32_t>(imageLength), rows, parts.tail, error)) {
    parts = PayloadParts();
    return false;
  }
  return true;
}

bool BuildPayloadWithWorkers(uint32_t imageLength, const std::vector<PackItem>& items, int level,
                             unsigned workers, std::vector<unsigned char>& payload,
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
  PayloadSettings settings;
  settings.level = level;
  settings.workers = workers;
  PayloadParts parts;
  if (!BuildPayloadParts(imageLength, source, settings, parts, error)) return false;
  try {
    size_t length = parts.tail.size();
    for (const auto& stream : parts.streams) length += stream.size();
    payload.reserve(length);
    for (const auto& stream : parts.streams) {
      payload.insert(payload.end(), stream.begin(), stream.end());
    }
    payload.insert(payload.end(), parts.tail.begin(), parts.tail.end());
  } catch (const std::bad_alloc&) {
    payload.clear();
    error = "out of memory";
    return false;
  }
  return true;
}

bool BuildPayload(uint32_t imageLength, const std::vector<PackItem>& items, int level,
                  std::vector<unsigned char>& payload, std::string& error) {
  return BuildPayloadWithWorkers(imageLength, items, level, 0, payload, error);
}
