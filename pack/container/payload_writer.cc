#include "container/payload_writer.h"

#include <string.h>

#include <map>
#include <new>

#include "bootstrap/payload_format.h"
#include "container/payload_layout.h"
#include "container/stream_compressor.h"
#include "io/text_encoding.h"

bool FindDuplicateName(const std::vector<std::string>& names, size_t& first, size_t& second) {
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    auto inserted = seen.emplace(FoldNameCase(names[i]), i);
    if (!inserted.second) {
      first = inserted.first->second;
      second = i;
      return true;
    }
  }
  return false;
}

uint64_t StreamSizeBound(uint64_t size) {
  uint64_t blocks = size == 0 ? 1 : (size + StreamBlockSize - 1) / StreamBlockSize;
  // zlib's bound for raw deflate of one block is at most length + length/4096 +
  // length/16384 + length/2^25 + 7; each block may add a sync flush marker of up to 6
  // bytes; the stream adds its 2-byte header and 4-byte checksum.
  return size + (size >> 12) + (size >> 14) + (size >> 25) + blocks * (7 + 6) + 6;
}

uint32_t AlignmentPadding(uint64_t imageLength, uint64_t storedTotal, size_t entryCount) {
  uint64_t length = imageLength + storedTotal +
                    static_cast<uint64_t>(entryCount) * PayloadEntrySize + PayloadTrailerSize;
  return static_cast<uint32_t>((PayloadFileAlignment - length % PayloadFileAlignment) %
                               PayloadFileAlignment);
}

uint64_t TrailerPosition(uint64_t imageLength, uint64_t storedTotal, size_t entryCount) {
  return imageLength + storedTotal + AlignmentPadding(imageLength, storedTotal, entryCount) +
         static_cast<uint64_t>(entryCount) * PayloadEntrySize;
}

uint64_t StreamRoom(uint64_t imageLength, size_t entryCount) {
  // The trailer's position is a multiple of 8 below 0x80000000, so at most 0x7FFFFFF8.
  return PayloadPositionLimit - PayloadFileAlignment - imageLength -
         static_cast<uint64_t>(entryCount) * PayloadEntrySize;
}

std::string PositionLimitMessage(uint64_t trailerPosition) {
  return "the launcher would be " + std::to_string(trailerPosition + PayloadTrailerSize) +
         " bytes long, but every position in it, the trailer's included, must stay below "
         "2 GiB (0x80000000): the launcher reads its payload with 32-bit signed positions";
}

bool EncodePayloadTail(uint32_t imageLength, const std::vector<PackRow>& rows,
                       std::vector<unsigned char>& tail, std::string& error) {
  tail.clear();
  uint64_t stored = 0;
  for (const PackRow& row : rows) {
    if (!CheckEntryName(row.name, error)) return false;
    stored += row.storedSize;
  }
  uint64_t trailerPosition = TrailerPosition(imageLength, stored, rows.size());
  if (trailerPosition >= PayloadPositionLimit) {
    error = PositionLimitMessage(trailerPosition);
    return false;
  }
  uint32_t padding = AlignmentPadding(imageLength, stored, rows.size());
  tail.assign(rows.size() * PayloadEntrySize + padding + PayloadTrailerSize, 0);
  uint32_t offset = imageLength;
  unsigned char* out = tail.data();
  for (const PackRow& row : rows) {
    PayloadEntry entry;
    entry.streamOffset = offset;
    entry.storedSize = row.storedSize;
    entry.inflatedSize = row.inflatedSize;
    memset(entry.name, 0, sizeof entry.name);
    memcpy(entry.name, row.name.data(), row.name.size());
    EncodePayloadEntry(entry, out);
    out += PayloadEntrySize;
    offset += row.storedSize;
  }
  PayloadTrailer trailer;
  trailer.payloadStart = imageLength;
  trailer.entryCount = static_cast<uint32_t>(rows.size());
  trailer.directoryOffset = offset;
  trailer.magic = PayloadMagic;
  EncodePayloadTrailer(trailer, out + padding);
  return true;
}

bool BuildPayloadWithWorkers(uint32_t imageLength, const std::vector<PackItem>& items, int level,
                             unsigned workers, std::vector<unsigned char>& payload,
                             std::string& error) {
  payload.clear();
  if (level < 0 || level > 9) {
    error = "compression level " + std::to_string(level) + " is not between 0 and 9";
    return false;
  }
  std::vector<std::string> names;
  std::vector<uint64_t> sizes;
  for (const PackItem& item : items) {
    if (!CheckEntryName(item.name, error)) return false;
    if (item.contents.size() > 0xFFFFFFFFu) {
      error = "file " + Quoted(item.name) + " is 4 GiB or more; a stored file is below 4 GiB";
      return false;
    }
    names.push_back(item.name);
    sizes.push_back(item.contents.size());
  }
  size_t first, second;
  if (FindDuplicateName(names, first, second)) {
    error = "names " + Quoted(names[first]) + " and " + Quoted(names[second]) +
            " differ at most in letter case; Windows file names ignore case, so the later "
            "file would overwrite the earlier";
    return false;
  }
  uint64_t leastPosition =
      TrailerPosition(imageLength, MinimumStreamSize * items.size(), items.size());
  if (leastPosition >= PayloadPositionLimit) {
    error = PositionLimitMessage(leastPosition);
    return false;
  }

  CompressOptions options;
  options.level = level;
  options.workers = workers;
  options.outputLimit = StreamRoom(imageLength, items.size());
  std::vector<std::vector<unsigned char>> streams;
  auto read = [&items](size_t item, uint64_t offset, size_t size, unsigned char* buffer,
                       std::string&) {
    memcpy(buffer, items[item].contents.data() + offset, size);
    return true;
  };
  CompressStatus status = CompressItems(sizes, read, options, streams, error);
  if (status == CompressStatus::OverLimit) {
    error = "the payload would pass 2 GiB: " + error;
    return false;
  }
  if (status != CompressStatus::Done) return false;

  std::vector<PackRow> rows;
  size_t streamBytes = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    rows.push_back(
        {items[i].name, static_cast<uint32_t>(streams[i].size()), static_cast<uint32_t>(sizes[i])});
    streamBytes += streams[i].size();
  }
  std::vector<unsigned char> tail;
  if (!EncodePayloadTail(imageLength, rows, tail, error)) return false;
  try {
    payload.reserve(streamBytes + tail.size());
    for (const auto& stream : streams) payload.insert(payload.end(), stream.begin(), stream.end());
    payload.insert(payload.end(), tail.begin(), tail.end());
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
