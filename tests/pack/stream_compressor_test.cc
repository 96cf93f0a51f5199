// CompressItems: a file cut into pieces gives one zlib stream that zlib inflates, at every
// level and wherever a piece's deflate data ends within its last byte.
#include "container/stream_compressor.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/bytes.h"
#include "test_data.h"

namespace {

constexpr size_t Piece = 64 * 1024;

CompressStatus Compress(const std::vector<Bytes>& files, int level, size_t pieceSize,
                        unsigned workers, std::vector<Bytes>& streams, std::string& error) {
  std::vector<uint64_t> sizes;
  for (const Bytes& file : files) sizes.push_back(file.size());
  auto read = [&files](size_t item, uint64_t offset, size_t size, unsigned char* buffer,
                       std::string&) {
    memcpy(buffer, files[item].data() + offset, size);
    return true;
  };
  CompressOptions options;
  options.level = level;
  options.pieceSize = pieceSize;
  options.workers = workers;
  return CompressItems(sizes, read, options, streams, error);
}

Bytes Inflate(const Bytes& stream, size_t size, int& result) {
  Bytes contents(size + 1);
  uLongf length = static_cast<uLongf>(contents.size());
  result = uncompress(contents.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
  contents.resize(length);
  return contents;
}

TEST(CompressItems, PiecesJoinIntoOneStreamZlibInflates) {
  // Sizes around the piece size and many pieces, of text (whose pieces end anywhere in
  // a byte), noise (stored blocks inside) and zeros, at each level.
  std::vector<Bytes> files = {{},
                              {0x5a},
                              Text(Piece - 1, 1),
                              Text(Piece, 2),
                              Text(Piece + 1, 3),
                              Noise(3 * Piece + 5, 4),
                              Bytes(2 * Piece + 9, 0),
                              Mixed(37 * Piece + 4321)};
  for (int level : {0, 1, 6, 9, 12}) {
    SCOPED_TRACE(level);
    std::vector<Bytes> streams;
    std::string error;
    ASSERT_EQ(Compress(files, level, Piece, 0, streams, error), CompressStatus::Done) << error;
    ASSERT_EQ(streams.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(i);
      int result;
      EXPECT_EQ(Inflate(streams[i], files[i].size(), result), files[i]);
      EXPECT_EQ(result, Z_OK);
    }
  }
}

TEST(CompressItems, AFileOfOnePieceGetsLibdeflatesOwnStream) {
  // Header, deflate data and checksum are exactly what libdeflate's zlib wrapper writes.
  const std::vector<Bytes> files = {Text(100000, 5), {}, Noise(5000, 6)};
  for (int level : {0, 1, 9, 12}) {
    SCOPED_TRACE(level);
    std::vector<Bytes> streams;
    std::string error;
    ASSERT_EQ(Compress(files, level, Piece * 2, 0, streams, error), CompressStatus::Done)
        << error;
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    ASSERT_NE(compressor, nullptr);
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(i);
      Bytes expected(libdeflate_zlib_compress_bound(compressor, files[i].size()));
      unsigned char nothing = 0;
      size_t length =
          libdeflate_zlib_compress(compressor, files[i].empty() ? &nothing : files[i].data(),
                                   files[i].size(), expected.data(), expected.size());
      expected.resize(length);
      EXPECT_EQ(streams[i], expected);
    }
    libdeflate_free_compressor(compressor);
  }
}

TEST(CompressItems, SameBytesWhateverTheNumberOfWorkers) {
  // Pieces of one file and of several, at level 12, with one worker and with eight.
  const std::vector<Bytes> files = {Mixed(20 * Piece + 3), Text(3 * Piece, 7), {}};
  std::vector<Bytes> one, eight;
  std::string error;
  ASSERT_EQ(Compress(files, 12, Piece, 1, one, error), CompressStatus::Done) << error;
  ASSERT_EQ(Compress(files, 12, Piece, 8, eight, error), CompressStatus::Done) << error;
  EXPECT_EQ(one, eight);
}

}  // namespace
