// Fuzzes the packer's xz writer against the launcher's reader: arbitrary bytes as the
// files to pack, cut into blocks of a size the input chooses, through CompressItems
// with xz, then read back by the shared framing (CheckXzStream) and decoder
// (DecodeStoredStream). Every stream the packer writes must be one the launcher takes,
// and must decode to exactly the file; the x86 filter, chosen by the file's first bytes,
// changes nothing of that. The same files with one worker and with three give the same
// bytes.
//
// The input: one byte, whose low 2 bits choose the block size (4 KiB to 32 KiB), bit 2
// the level (0 or 1: the fast presets, so that the fuzzer runs quickly) and bits 3 to 5
// the number of files (1 to 8); then the files' bytes, cut into equal parts, the last
// taking the rest.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "container/stream_compressor.h"
#include "format/stored_stream.h"
#include "format/xz_stream.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Traps, naming the line, when an invariant does not hold.
#define Check(condition) CheckAt(condition, __LINE__, #condition)
void CheckAt(bool condition, int line, const char* text) {
  if (condition) return;
  fprintf(stderr, "xz_writer_fuzzer.cc:%d: %s does not hold\n", line, text);
  __builtin_trap();
}

// The streams of `files`, one after another, and each one's length.
Bytes Pack(const std::vector<Bytes>& files, const CompressOptions& options,
           std::vector<uint64_t>& storedSizes) {
  std::vector<uint64_t> sizes;
  for (const Bytes& file : files) sizes.push_back(file.size());
  auto read = [&files](size_t item, uint64_t offset, size_t size, unsigned char* buffer,
                       std::string&) {
    memcpy(buffer, files[item].data() + offset, size);
    return true;
  };
  Bytes all;
  StreamSink write = [&all](const unsigned char* bytes, size_t size, std::string&) {
    all.insert(all.end(), bytes, bytes + size);
    return true;
  };
  std::string error;
  Check(CompressItems(sizes, read, options, write, storedSizes, error) == CompressStatus::Done);
  Check(storedSizes.size() == files.size());
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CompressOptions options;
  options.codec = Codec::Xz;
  options.pieceSize = size_t{4096} << (data[0] & 3);
  options.level = (data[0] >> 2) & 1;
  size_t count = ((data[0] >> 3) & 7) + 1;
  const uint8_t* rest = data + 1;
  size_t left = size - 1;
  std::vector<Bytes> files;
  for (size_t i = 0; i < count; ++i) {
    size_t length = i + 1 == count ? left : left / count;
    files.emplace_back(rest, rest + length);
    rest += length;
    left -= length;
  }

  options.workers = 1;
  std::vector<uint64_t> storedSizes;
  Bytes streams = Pack(files, options, storedSizes);
  size_t at = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const unsigned char* stored = streams.data() + at;
    uint32_t storedSize = static_cast<uint32_t>(storedSizes[i]);
    uint32_t inflatedSize = static_cast<uint32_t>(files[i].size());
    Check(StoredStreamCodec(stored, storedSize) == StoredCodec::Xz);
    XzStream stream;
    Check(CheckXzStream(stored, storedSize, inflatedSize, stream) == XzFault::None);
    Bytes contents(inflatedSize + 1);
    Check(DecodeStoredStream(stored, storedSize, contents.data(), inflatedSize));
    Check(inflatedSize == 0 || memcmp(contents.data(), files[i].data(), inflatedSize) == 0);
    at += storedSize;
  }
  Check(at == streams.size());

  options.workers = 3;
  std::vector<uint64_t> again;
  Check(Pack(files, options, again) == streams);
  Check(again == storedSizes);
  return 0;
}
