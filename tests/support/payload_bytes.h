// Byte helpers for tests of the payload container: trailers, rows and whole launcher
// files written byte by byte here, apart from the launcher's own encoder, so that a
// test reads the layout as the packing tool's contract states it.
#ifndef STAGELIFT_TESTS_SUPPORT_PAYLOAD_BYTES_H_
#define STAGELIFT_TESTS_SUPPORT_PAYLOAD_BYTES_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "support/bytes.h"

void AppendU32(Bytes& bytes, uint32_t value);

// The 16 trailer bytes; `magic` is the four bytes of the last field.
Bytes TrailerBytes(uint32_t payloadStart, uint32_t entryCount, uint32_t directoryOffset,
                   const std::string& magic = "LnPk");

// A 64-byte name field: `name`, then zero bytes. `name` may hold its own NULs and
// bytes behind them; it must not be longer than 64 bytes.
Bytes NameField(const std::string& name);

// One 76-byte row.
Bytes RowBytes(uint32_t streamOffset, uint32_t storedSize, uint32_t inflatedSize,
               const Bytes& nameField);
Bytes RowBytes(uint32_t streamOffset, uint32_t storedSize, uint32_t inflatedSize,
               const std::string& name);

// A gzip stream (RFC 1952) and raw deflate data (RFC 1951) of `data`.
Bytes GzipCompress(const Bytes& data);
Bytes RawDeflate(const Bytes& data);

// Lays out a launcher file the way the packing tool does: the image, then whatever
// streams and unlisted stretches are appended in order, then the directory and the
// trailer. Rows may name any stretch.
class PayloadFileBuilder {
 public:
  explicit PayloadFileBuilder(Bytes image);

  // Appends bytes behind what is there and returns their offset.
  uint32_t Append(const Bytes& bytes);
  void AddRow(uint32_t streamOffset, uint32_t storedSize, uint32_t inflatedSize,
              const Bytes& nameField);
  // Appends `stored` and a row naming it.
  uint32_t AddFile(const std::string& name, const Bytes& stored, uint32_t inflatedSize);

  uint32_t imageLength() const { return imageLength_; }
  // The offset the directory will get: the current end.
  uint32_t directoryOffset() const { return static_cast<uint32_t>(bytes_.size()); }

  // The whole file: what was appended, the rows and a trailer whose payloadStart is
  // the image's length.
  Bytes Finish() const;
  Bytes Finish(uint32_t payloadStart) const;

 private:
  Bytes bytes_;
  Bytes rows_;
  uint32_t rowCount_ = 0;
  uint32_t imageLength_;
};

// A small good launcher file: a 256-byte image, "readme.txt" (text), 37 unlisted
// bytes, "setup.exe" (noise), the directory and the trailer.
struct SamplePayload {
  Bytes file;
  std::vector<std::string> names;
  std::vector<Bytes> contents;
  std::vector<uint32_t> streamOffsets;
  std::vector<uint32_t> storedSizes;
  uint32_t directoryOffset;
};
SamplePayload MakeSamplePayload();

#endif  // STAGELIFT_TESTS_SUPPORT_PAYLOAD_BYTES_H_
