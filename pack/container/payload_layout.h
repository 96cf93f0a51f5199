// The writer's side of the container's layout: the positions of the streams and the
// directory, and the bytes of the directory and the trailer.
#ifndef STAGELIFT_PACK_PAYLOAD_LAYOUT_H_
#define STAGELIFT_PACK_PAYLOAD_LAYOUT_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The least bytes a zlib stream takes: header, an empty final block, checksum.
constexpr uint64_t MinimumStreamSize = 8;

// The zero bytes between the directory and the trailer that make the whole file
// (image, streams totalling `storedTotal` bytes, `entryCount` rows, trailer) a
// multiple of PayloadFileAlignment long: 0 to 7.
uint32_t AlignmentPadding(uint64_t imageLength, uint64_t storedTotal, size_t entryCount);

// The trailer's position for an image of `imageLength` bytes followed by streams whose
// lengths add up to `storedTotal`, `entryCount` rows and the padding; every other
// position lies below it. A payload is possible only when it is below
// PayloadPositionLimit.
uint64_t TrailerPosition(uint64_t imageLength, uint64_t storedTotal, size_t entryCount);

// The most bytes the streams may take together after an image of `imageLength` bytes
// with `entryCount` rows; only for a payload whose least position is possible.
uint64_t StreamRoom(uint64_t imageLength, size_t entryCount);

// The message for a payload whose last position would be `trailerPosition`.
std::string PositionLimitMessage(uint64_t trailerPosition);

// Whether `entryCount` files can follow an image of `imageLength` bytes at all: true when
// the trailer stays below PayloadPositionLimit with every stream as small as a stream
// can be. False with PositionLimitMessage in `error`.
bool CheckPayloadRoom(uint64_t imageLength, size_t entryCount, std::string& error);

// A row as the writer knows it before encoding.
struct PackRow {
  std::string name;
  uint32_t storedSize;
  uint32_t inflatedSize;
  // A member of a group after its first: the row names the stream of the row before it,
  // whose storedSize it repeats, and adds no stream of its own.
  bool sharesStream = false;
};

// Places the streams in row order directly after the image (a row that shares the
// stream of the row before it gets that stream's place), then the directory, then
// the padding and the trailer, and encodes the directory, the padding and the trailer
// into `tail`. False with a message when a position, the trailer's included, would reach
// 0x80000000, or when a name breaks the rules; `tail` then holds nothing of use.
bool EncodePayloadTail(uint32_t imageLength, const std::vector<PackRow>& rows,
                       std::vector<unsigned char>& tail, std::string& error);

#endif  // STAGELIFT_PACK_PAYLOAD_LAYOUT_H_
