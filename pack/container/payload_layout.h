// The writer's side of the container: the rules a stored name must keep, the positions
// of the streams and the directory, and the bytes of the directory and the trailer.
// Shared by BuildPayload and stagelift-pack.
#ifndef STAGELIFT_PACK_PAYLOAD_LAYOUT_H_
#define STAGELIFT_PACK_PAYLOAD_LAYOUT_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "container/payload_writer.h"
#include "container/stream_compressor.h"

// Whether `name` may be stored: valid UTF-8 (no overlong form, surrogate, sequence cut
// short or code point above U+10FFFF) of at most 63 bytes that IsSafeEntryNameText
// accepts, with no NUL inside. False with the reason in `error` ("name \"CON\": ...").
bool CheckEntryName(const std::string& name, std::string& error);

// Names the launcher's reader takes but Windows cannot create as given, so the launch
// would fail on the user's machine or the file would get another name: characters that
// Windows does not allow in file names, and a trailing space or dot, which it drops.
// For a name that CheckEntryName accepts (not empty). False with the reason in `error`.
bool CheckWindowsFileName(const std::string& name, std::string& error);

// Looks for two names that are equal when letter case is ignored as FoldNameCase
// (text_encoding.h) ignores it, since Windows file names ignore case and the later file
// would overwrite the earlier. True when found:
// `first` < `second` are the indexes of the earliest such pair (by `second`).
bool FindDuplicateName(const std::vector<std::string>& names, size_t& first, size_t& second);

// The least and the most bytes a stream of a file of `size` bytes can take.
constexpr uint64_t MinimumStreamSize = 8;
uint64_t StreamSizeBound(uint64_t size);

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

// A row as the writer knows it before encoding.
struct PackRow {
  std::string name;
  uint32_t storedSize;
  uint32_t inflatedSize;
};

// Places the streams in row order directly after the image, then the directory, then
// the padding and the trailer, and encodes the directory, the padding and the trailer
// into `tail`. False with
// a message when a position, the trailer's included, would reach 0x80000000, or when a
// name breaks the rules; `tail` then holds nothing of use.
bool EncodePayloadTail(uint32_t imageLength, const std::vector<PackRow>& rows,
                       std::vector<unsigned char>& tail, std::string& error);

// BuildPayload with a chosen number of workers (0: one per core).
bool BuildPayloadWithWorkers(uint32_t imageLength, const std::vector<PackItem>& items, int level,
                             unsigned workers, std::vector<unsigned char>& payload,
                             std::string& error);

// The message for a payload whose last position would be `trailerPosition`.
std::string PositionLimitMessage(uint64_t trailerPosition);

#endif  // STAGELIFT_PACK_PAYLOAD_LAYOUT_H_
