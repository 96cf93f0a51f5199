#include "container/payload_layout.h"

#include <string.h>

#include "container/entry_names.h"
#include "format/payload_format.h"

uint32_t AlignmentPadding(uint64_t imageLength, uint64_t storedTotal, size_t entryCount) {
  uint64_t length = imageLength + storedTotal +
                    static_cast<uint64_t>(entryCount) * PayloadEntrySize + PayloadTrailerSize;
  // The outer remainder turns a full step into none: a length of 101 gives 8 - 5 = 3, while 104
  // gives 8 - 0 = 8 and then 0.
  return static_cast<uint32_t>((PayloadFileAlignment - length % PayloadFileAlignment) %
                               PayloadFileAlignment);
}

uint64_t TrailerPosition(uint64_t imageLength, uint64_t storedTotal, size_t entryCount) {
  return imageLength + storedTotal + AlignmentPadding(imageLength, storedTotal, entryCount) +
         static_cast<uint64_t>(entryCount) * PayloadEntrySize;
}

// Streams that fill the room exactly need no padding. One byte more would need 7 bytes of padding
// and put the trailer at 0x80000000, which is refused.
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
    if (!row.sharesStream) stored += row.storedSize;
  }
  uint64_t trailerPosition = TrailerPosition(imageLength, stored, rows.size());
  if (trailerPosition >= PayloadPositionLimit) {
    error = PositionLimitMessage(trailerPosition);
    return false;
  }
  uint32_t padding = AlignmentPadding(imageLength, stored, rows.size());
  tail.assign(rows.size() * PayloadEntrySize + padding + PayloadTrailerSize, 0);
  uint32_t offset = imageLength;
  uint32_t previous = imageLength;
  unsigned char* out = tail.data();
  for (const PackRow& row : rows) {
    if (!row.sharesStream) {
      previous = offset;
      offset += row.storedSize;
    }
    PayloadEntry entry;
    entry.streamOffset = previous;
    entry.storedSize = row.storedSize;
    entry.inflatedSize = row.inflatedSize;
    memset(entry.name, 0, sizeof entry.name);
    memcpy(entry.name, row.name.data(), row.name.size());
    EncodePayloadEntry(entry, out);
    out += PayloadEntrySize;
  }
  PayloadTrailer trailer;
  trailer.payloadStart = imageLength;
  trailer.entryCount = static_cast<uint32_t>(rows.size());
  trailer.directoryOffset = offset;
  trailer.magic = PayloadMagic;
  EncodePayloadTrailer(trailer, out + padding);
  return true;
}

bool CheckPayloadRoom(uint64_t imageLength, size_t entryCount, std::string& error) {
  uint64_t leastPosition = TrailerPosition(imageLength, MinimumStreamSize * entryCount, entryCount);
  if (leastPosition < PayloadPositionLimit) return true;
  error = PositionLimitMessage(leastPosition);
  return false;
}
