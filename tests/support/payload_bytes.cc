/*
 * Builds payload containers for tests in memory. The free functions encode single fields, rows and
 * trailers, and PayloadFileBuilder joins them: stream bytes go straight behind the image, while
 * rows collect in a buffer of their own until Finish writes them after the last stream, followed
 * by the trailer. Lengths that the format fixes are checked, but offsets and sizes are taken as
 * given, so a test can also describe a broken file.
 */
#include "support/payload_bytes.h"

#include <zlib.h>

#include <stdexcept>
#include <utility>

void AppendU32(Bytes& bytes, uint32_t value) {
  // Lowest byte first: 0x00000100 becomes 00 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<unsigned char>(value >> shift));
  }
}

Bytes TrailerBytes(uint32_t payloadStart, uint32_t entryCount, uint32_t directoryOffset,
                   const std::string& magic) {
  if (magic.size() != 4) throw std::invalid_argument("a magic is four bytes");
  Bytes bytes;
  AppendU32(bytes, payloadStart);
  AppendU32(bytes, entryCount);
  AppendU32(bytes, directoryOffset);
  bytes.insert(bytes.end(), magic.begin(), magic.end());
  return bytes;
}

Bytes NameField(const std::string& name) {
  if (name.size() > 64) throw std::invalid_argument("a name field is 64 bytes: " + name);
  // Exactly 64 bytes are accepted, and such a name has no terminating zero.
  Bytes field(name.begin(), name.end());
  field.resize(64, 0);
  return field;
}

Bytes RowBytes(uint32_t streamOffset, uint32_t storedSize, uint32_t inflatedSize,
               const Bytes& nameField) {
  if (nameField.size() != 64) throw std::invalid_argument("a name field is 64 bytes");
  Bytes row;
  AppendU32(row, streamOffset);
  AppendU32(row, storedSize);
  AppendU32(row, inflatedSize);
  row.insert(row.end(), nameField.begin(), nameField.end());
  return row;
}

Bytes RowBytes(uint32_t streamOffset, uint32_t storedSize, uint32_t inflatedSize,
               const std::string& name) {
  return RowBytes(streamOffset, storedSize, inflatedSize, NameField(name));
}

namespace {

Bytes Deflate(const Bytes& data, int windowBits) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The single deflate call below must finish the stream, so the buffer needs room for all of it
  // from the start.
  Bytes out(deflateBound(&stream, data.size()) + 32);
  stream.next_in = const_cast<unsigned char*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  return out;
}

}  // namespace

// In zlib, adding 16 to the window bits selects the gzip wrapper, and a negative value leaves out
// header and checksum.
Bytes GzipCompress(const Bytes& data) { return Deflate(data, 15 + 16); }
Bytes RawDeflate(const Bytes& data) { return Deflate(data, -15); }

// `bytes_` is declared before `imageLength_` and so is initialized first; the length is read from
// the member, after the move.
PayloadFileBuilder::PayloadFileBuilder(Bytes image)
    : bytes_(std::move(image)), imageLength_(static_cast<uint32_t>(bytes_.size())) {}

uint32_t PayloadFileBuilder::Append(const Bytes& bytes) {
  uint32_t offset = static_cast<uint32_t>(bytes_.size());
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return offset;
}

// The row is not compared with the appended bytes, so it may overlap another stream or point past
// the end.
void PayloadFileBuilder::AddRow(uint32_t streamOffset, uint32_t storedSize, uint32_t inflatedSize,
                                const Bytes& nameField) {
  Bytes row = RowBytes(streamOffset, storedSize, inflatedSize, nameField);
  rows_.insert(rows_.end(), row.begin(), row.end());
  ++rowCount_;
}

uint32_t PayloadFileBuilder::AddFile(const std::string& name, const Bytes& stored,
                                     uint32_t inflatedSize) {
  uint32_t offset = Append(stored);
  AddRow(offset, static_cast<uint32_t>(stored.size()), inflatedSize, NameField(name));
  return offset;
}

Bytes PayloadFileBuilder::Finish() const { return Finish(imageLength_); }

// Works on a copy, so the builder stays usable and can be finished again with another
// `payloadStart`.
Bytes PayloadFileBuilder::Finish(uint32_t payloadStart) const {
  Bytes file = bytes_;
  uint32_t directory = static_cast<uint32_t>(file.size());
  file.insert(file.end(), rows_.begin(), rows_.end());
  Bytes trailer = TrailerBytes(payloadStart, rowCount_, directory);
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

SamplePayload MakeSamplePayload() {
  SamplePayload sample;
  Bytes image = BytesOf("MZ");
  // With the two bytes of "MZ" this makes 256.
  Bytes rest = Noise(254, 7);
  image.insert(image.end(), rest.begin(), rest.end());
  PayloadFileBuilder builder(image);
  std::string text;
  for (int line = 0; line < 40; ++line)
    text += "Read me first, line " + std::to_string(line) + "\r\n";
  sample.names = {"readme.txt", "setup.exe"};
  sample.contents = {BytesOf(text), Noise(3000, 11)};
  for (size_t i = 0; i < sample.names.size(); ++i) {
    Bytes stored = ZlibCompress(sample.contents[i]);
    sample.streamOffsets.push_back(
        builder.AddFile(sample.names[i], stored, static_cast<uint32_t>(sample.contents[i].size())));
    sample.storedSizes.push_back(static_cast<uint32_t>(stored.size()));
    // The gap keeps the second stream from starting where the first ends, so a reader has to
    // follow the row's offset.
    if (i == 0) builder.Append(Noise(37, 13));
  }
  // This offset moves with each append, so it is taken after the last one.
  sample.directoryOffset = builder.directoryOffset();
  sample.file = builder.Finish();
  return sample;
}
