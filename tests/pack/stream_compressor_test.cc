// CompressItems: a file cut into pieces gives one zlib stream that zlib inflates, at every
// level and wherever a piece's deflate data ends within its last byte; or one .xz stream
// of independent blocks in the form the launcher takes; the same bytes whatever the
// workers, written out in order while the later pieces are still to be read.
#include "container/stream_compressor.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <lzma.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <vector>

#include "container/x86_code.h"
#include "container/xz_encoder.h"
#include "support/bytes.h"
#include "test_data.h"

namespace {

constexpr size_t Piece = 64 * 1024;

struct Setting {
  Codec codec = Codec::Zlib;
  int level = 9;
  size_t pieceSize = Piece;
  unsigned workers = 0;
};

// Compresses `files` and cuts what the sink took into the streams by their sizes.
CompressStatus Compress(const std::vector<Bytes>& files, const Setting& run,
                        std::vector<Bytes>& streams, std::string& error) {
  std::vector<uint64_t> sizes;
  for (const Bytes& file : files) sizes.push_back(file.size());
  auto read = [&files](size_t item, uint64_t offset, size_t size, unsigned char* buffer,
                       std::string&) {
    memcpy(buffer, files[item].data() + offset, size);
    return true;
  };
  CompressOptions options;
  options.codec = run.codec;
  options.level = run.level;
  options.pieceSize = run.pieceSize;
  options.workers = run.workers;
  Bytes all;
  StreamSink write = [&all](const unsigned char* bytes, size_t size, std::string&) {
    all.insert(all.end(), bytes, bytes + size);
    return true;
  };
  std::vector<uint64_t> storedSizes;
  streams.clear();
  CompressStatus status = CompressItems(sizes, read, options, write, storedSizes, error);
  if (status != CompressStatus::Done) return status;
  EXPECT_EQ(storedSizes.size(), files.size());
  size_t at = 0;
  for (uint64_t size : storedSizes) {
    streams.emplace_back(all.begin() + at, all.begin() + at + size);
    at += size;
  }
  EXPECT_EQ(at, all.size());
  return status;
}

CompressStatus Compress(const std::vector<Bytes>& files, int level, size_t pieceSize,
                        unsigned workers, std::vector<Bytes>& streams, std::string& error) {
  Setting run;
  run.level = level;
  run.pieceSize = pieceSize;
  run.workers = workers;
  return Compress(files, run, streams, error);
}

Bytes Inflate(const Bytes& stream, size_t size, int& result) {
  Bytes contents(size + 1);
  uLongf length = static_cast<uLongf>(contents.size());
  result = uncompress(contents.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
  contents.resize(length);
  return contents;
}

// Files of no byte, one byte, one byte either side of the piece size, noise over a few
// pieces, zeros, and a mix over `mixedPieces` pieces and a bit.
std::vector<Bytes> FilesAroundThePieceSize(size_t mixedPieces) {
  return {{},
          {0x5a},
          Text(Piece - 1, 1),
          Text(Piece, 2),
          Text(Piece + 1, 3),
          Noise(3 * Piece + 5, 4),
          Bytes(2 * Piece + 9, 0),
          Mixed(mixedPieces * Piece + 4321)};
}

TEST(CompressItems, PiecesJoinIntoOneStreamZlibInflates) {
  // Sizes around the piece size and many pieces, of text (whose pieces end anywhere in
  // a byte), noise (stored blocks inside) and zeros, at each level.
  std::vector<Bytes> files = FilesAroundThePieceSize(37);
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
    ASSERT_EQ(Compress(files, level, Piece * 2, 0, streams, error), CompressStatus::Done) << error;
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
  // Pieces of one file and of several, at zlib's level 12 and xz's 9, with one worker
  // and with eight.
  const std::vector<Bytes> files = {Mixed(20 * Piece + 3), Text(3 * Piece, 7), {}};
  for (Codec codec : {Codec::Zlib, Codec::Xz}) {
    SCOPED_TRACE(CodecName(codec));
    Setting run;
    run.codec = codec;
    run.level = HighestLevel(codec);
    std::vector<Bytes> one, eight;
    std::string error;
    run.workers = 1;
    ASSERT_EQ(Compress(files, run, one, error), CompressStatus::Done) << error;
    run.workers = 8;
    ASSERT_EQ(Compress(files, run, eight, error), CompressStatus::Done) << error;
    EXPECT_EQ(one, eight);
  }
}

// What liblzma's single-call decoder makes of a whole .xz stream, which must be all of
// `stream`. False when it refuses it.
bool XzDecode(const Bytes& stream, size_t size, Bytes& contents) {
  contents.assign(size + 1, 0);
  uint64_t memoryLimit = UINT64_MAX;
  size_t in = 0, out = 0;
  lzma_ret result =
      lzma_stream_buffer_decode(&memoryLimit, 0, nullptr, stream.data(), &in, stream.size(),
                                contents.data(), &out, contents.size());
  contents.resize(out);
  return result == LZMA_OK && in == stream.size();
}

// The filters of one block as its header states them.
struct BlockFacts {
  bool x86 = false;
  uint32_t dictionary = 0;
};

// Checks `stream`, the packer's stream of a file of `size` bytes cut into blocks of
// `pieceSize`, against the form the launcher takes: a CRC64 stream of one block per
// piece, each header with both sizes, [LZMA2] or [x86 without a start offset, LZMA2],
// a dictionary within the block's cap, the index and the footer, nothing else. The
// facts of each block go to `blocks`.
void ExpectLauncherForm(const Bytes& stream, uint64_t size, size_t pieceSize,
                        std::vector<BlockFacts>& blocks) {
  blocks.clear();
  ASSERT_GE(stream.size(), 2u * LZMA_STREAM_HEADER_SIZE);
  lzma_stream_flags header, footer;
  ASSERT_EQ(lzma_stream_header_decode(&header, stream.data()), LZMA_OK);
  ASSERT_EQ(lzma_stream_footer_decode(&footer, stream.data() + stream.size() - 12), LZMA_OK);
  EXPECT_EQ(header.check, LZMA_CHECK_CRC64);
  ASSERT_EQ(lzma_stream_flags_compare(&header, &footer), LZMA_OK);
  ASSERT_LE(footer.backward_size + 24, stream.size());
  size_t indexAt = stream.size() - 12 - static_cast<size_t>(footer.backward_size);
  lzma_index* index = nullptr;
  uint64_t memoryLimit = UINT64_MAX;
  size_t position = indexAt;
  ASSERT_EQ(lzma_index_buffer_decode(&index, &memoryLimit, nullptr, stream.data(), &position,
                                     stream.size() - 12),
            LZMA_OK);
  EXPECT_EQ(position, stream.size() - 12);
  EXPECT_EQ(lzma_index_uncompressed_size(index), size);
  EXPECT_EQ(lzma_index_block_count(index), (size + pieceSize - 1) / pieceSize);
  // The blocks fill exactly the bytes between the stream header and the index.
  EXPECT_EQ(12 + lzma_index_total_size(index), indexAt);
  lzma_index_iter iter;
  lzma_index_iter_init(&iter, index);
  uint64_t start = 0;
  while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
    SCOPED_TRACE(iter.block.number_in_stream);
    EXPECT_EQ(iter.block.uncompressed_file_offset, start);
    uint64_t expected = std::min<uint64_t>(pieceSize, size - start);
    EXPECT_EQ(iter.block.uncompressed_size, expected);
    start += expected;
    const unsigned char* at = stream.data() + iter.block.compressed_file_offset;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 1;
    block.check = header.check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(at[0]);
    ASSERT_EQ(lzma_block_header_decode(&block, nullptr, at), LZMA_OK);
    // Both sizes in the header, and the ones the index gives.
    EXPECT_EQ(block.compressed_size, iter.block.unpadded_size - block.header_size - 8);
    EXPECT_EQ(block.uncompressed_size, expected);
    BlockFacts facts;
    size_t count = 0;
    while (filters[count].id != LZMA_VLI_UNKNOWN) ++count;
    facts.x86 = count == 2 && filters[0].id == LZMA_FILTER_X86;
    EXPECT_TRUE(count == 1 || facts.x86);
    EXPECT_EQ(filters[count - 1].id, LZMA_FILTER_LZMA2);
    if (facts.x86) {
      EXPECT_EQ(filters[0].options, nullptr);  // no start offset
    }
    facts.dictionary = static_cast<lzma_options_lzma*>(filters[count - 1].options)->dict_size;
    EXPECT_LE(facts.dictionary, XzDictionaryCap(static_cast<uint32_t>(expected)));
    for (size_t i = 0; i < count; ++i) free(filters[i].options);
    blocks.push_back(facts);
  }
  lzma_index_end(index, nullptr);
}

TEST(CompressItems, XzStreamsDecodeAndKeepTheLaunchersForm) {
  // Around the piece size, many pieces, noise (stored in LZMA2's uncompressed chunks),
  // and a file of no bytes (a stream of no blocks), at each level.
  std::vector<Bytes> files = FilesAroundThePieceSize(9);
  for (int level : {0, 6, 9}) {
    SCOPED_TRACE(level);
    Setting run;
    run.codec = Codec::Xz;
    run.level = level;
    std::vector<Bytes> streams;
    std::string error;
    ASSERT_EQ(Compress(files, run, streams, error), CompressStatus::Done) << error;
    ASSERT_EQ(streams.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(i);
      Bytes contents;
      EXPECT_TRUE(XzDecode(streams[i], files[i].size(), contents));
      EXPECT_EQ(contents, files[i]);
      std::vector<BlockFacts> blocks;
      ExpectLauncherForm(streams[i], files[i].size(), Piece, blocks);
    }
  }
}

// `size` bytes that begin as an x86-64 ELF file does and go on as code might.
Bytes ElfLike(size_t size) {
  Bytes bytes = Text(size, 9);
  const unsigned char header[20] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0,  0,
                                    0,    0,   0,   0,   0, 0, 2, 0, 62, 0};
  memcpy(bytes.data(), header, sizeof header);
  // Calls to nearby targets, whose relative addresses the x86 filter makes absolute.
  for (size_t at = 64; at + 5 <= size; at += 23) {
    uint32_t target = static_cast<uint32_t>(0x1000 + (at / 23 % 50) * 16 - at);
    bytes[at] = 0xE8;
    memcpy(&bytes[at + 1], &target, 4);
  }
  return bytes;
}

TEST(CompressItems, XzPutsTheX86FilterOnCodeOnly) {
  // A file whose first bytes are an x86 ELF header gets it in every block, even those
  // far from its header; text gets LZMA2 alone.
  const std::vector<Bytes> files = {ElfLike(3 * Piece), Text(2 * Piece, 3)};
  Setting run;
  run.codec = Codec::Xz;
  run.level = 6;
  std::vector<Bytes> streams;
  std::string error;
  ASSERT_EQ(Compress(files, run, streams, error), CompressStatus::Done) << error;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<BlockFacts> blocks;
    ExpectLauncherForm(streams[i], files[i].size(), Piece, blocks);
    ASSERT_EQ(blocks.size(), files[i].size() / Piece);
    for (const BlockFacts& block : blocks) EXPECT_EQ(block.x86, i == 0);
  }
}

TEST(CompressItems, XzCapsTheDictionaryAtTheBlock) {
  // Level 9's 64 MiB dictionary becomes the block's size, rounded up to a size LZMA2
  // can state: 96 KiB for a last block of 65 KiB, 64 KiB for a whole one.
  const std::vector<Bytes> files = {Text(Piece + 1024 + 1, 5)};
  Setting run;
  run.codec = Codec::Xz;
  run.pieceSize = Piece + 1024 + 1 - 2;  // a last block of two bytes: 4 KiB, the least
  std::vector<Bytes> streams;
  std::string error;
  ASSERT_EQ(Compress(files, run, streams, error), CompressStatus::Done) << error;
  std::vector<BlockFacts> blocks;
  ExpectLauncherForm(streams[0], files[0].size(), run.pieceSize, blocks);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].dictionary, 96u * 1024);
  EXPECT_EQ(blocks[1].dictionary, 4096u);
}

TEST(IsX86Code, TellsCodeByItsFirstBytes) {
  auto elf = [](unsigned char data, uint16_t machine) {
    Bytes head(64, 0);
    memcpy(head.data(),
           "\x7F"
           "ELF",
           4);
    head[4] = 1;
    head[5] = data;
    head[18] = static_cast<unsigned char>(machine);
    head[19] = static_cast<unsigned char>(machine >> 8);
    return head;
  };
  auto coff = [](uint16_t machine) {
    Bytes head(64, 0);
    head[0] = static_cast<unsigned char>(machine);
    head[1] = static_cast<unsigned char>(machine >> 8);
    return head;
  };
  Bytes archive(64, 0);
  memcpy(archive.data(), "!<arch>\n", 8);
  Bytes cutElf = elf(1, 62);
  cutElf.resize(19);
  static const struct {
    const char* what;
    Bytes head;
    bool code;
  } cases[] = {
      {"ELF for i386", elf(1, 3), true},
      {"ELF for x86-64", elf(1, 62), true},
      {"ELF for ARM", elf(1, 40), false},
      {"ELF for AArch64", elf(1, 183), false},
      {"big-endian ELF", elf(2, 62), false},
      {"ELF cut before its machine", cutElf, false},
      {"COFF object for i386", coff(0x14C), true},
      {"COFF object for x86-64", coff(0x8664), true},
      {"COFF object for ARM64", coff(0xAA64), false},
      {"two bytes like a COFF machine", Bytes{0x4C, 0x01}, false},
      {"ar archive", archive, true},
      {"text", Text(300, 1), false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsX86Code(c.head.data(), c.head.size()), c.code);
  }
}

TEST(CompressItems, WritesEarlyPiecesBeforeTheLastAreRead) {
  // A file of 40 pieces on two workers: its first bytes are written while most of it is
  // still unread, so the pieces waiting in memory stay few, whatever the file's size.
  const std::vector<Bytes> files = {Mixed(40 * Piece)};
  for (Codec codec : {Codec::Zlib, Codec::Xz}) {
    SCOPED_TRACE(CodecName(codec));
    std::atomic<unsigned> reads{0};
    unsigned readsAtFirstWrite = 0;
    auto read = [&](size_t item, uint64_t offset, size_t size, unsigned char* buffer,
                    std::string&) {
      ++reads;
      memcpy(buffer, files[item].data() + offset, size);
      return true;
    };
    StreamSink write = [&](const unsigned char*, size_t, std::string&) {
      if (readsAtFirstWrite == 0) readsAtFirstWrite = reads.load();
      return true;
    };
    CompressOptions options;
    options.codec = codec;
    options.level = 1;
    options.pieceSize = Piece;
    options.workers = 2;
    std::vector<uint64_t> storedSizes;
    std::string error;
    ASSERT_EQ(CompressItems({files[0].size()}, read, options, write, storedSizes, error),
              CompressStatus::Done)
        << error;
    // xz reads each file's head once more, to choose its filters.
    EXPECT_LE(readsAtFirstWrite, 2u * 3 + 1);
  }
}

bool NoRoomForTwo(unsigned compressingNow) { return compressingNow > 1; }
bool NoRoomAtAll(unsigned) { return true; }

TEST(CompressItems, AWorkerShortOfMemoryLeavesItsPieceToTheOthers) {
  // Memory for one piece at a time: eight workers end as one and write what one would
  // have; with room for none, it fails as out of memory.
  const std::vector<Bytes> files = {Mixed(12 * Piece + 7), Text(Piece, 2), {}};
  for (Codec codec : {Codec::Zlib, Codec::Xz}) {
    SCOPED_TRACE(CodecName(codec));
    Setting run;
    run.codec = codec;
    run.level = 1;
    std::vector<Bytes> alone, crowded;
    std::string error;
    run.workers = 1;
    ASSERT_EQ(Compress(files, run, alone, error), CompressStatus::Done) << error;
    run.workers = 8;
    {
      ScopedMemoryProbeForTesting probe(NoRoomForTwo);
      ASSERT_EQ(Compress(files, run, crowded, error), CompressStatus::Done) << error;
    }
    EXPECT_EQ(crowded, alone);
    ScopedMemoryProbeForTesting probe(NoRoomAtAll);
    EXPECT_EQ(Compress(files, run, crowded, error), CompressStatus::ResourceFailed);
    EXPECT_EQ(error, "out of memory");
  }
}

TEST(CompressItems, StopsWhenTheSinkRefuses) {
  // A full disk: the sink's message comes back, and no more is written after it.
  const std::vector<Bytes> files = {Mixed(10 * Piece), Text(Piece, 2)};
  for (Codec codec : {Codec::Zlib, Codec::Xz}) {
    SCOPED_TRACE(CodecName(codec));
    unsigned calls = 0;
    StreamSink write = [&calls](const unsigned char*, size_t, std::string& error) {
      if (++calls < 3) return true;
      error = "disk full";
      return false;
    };
    auto read = [&files](size_t item, uint64_t offset, size_t size, unsigned char* buffer,
                         std::string&) {
      memcpy(buffer, files[item].data() + offset, size);
      return true;
    };
    CompressOptions options;
    options.codec = codec;
    options.level = 1;
    options.pieceSize = Piece;
    std::vector<uint64_t> storedSizes;
    std::string error;
    EXPECT_EQ(
        CompressItems({files[0].size(), files[1].size()}, read, options, write, storedSizes, error),
        CompressStatus::WriteFailed);
    EXPECT_EQ(error, "disk full");
    EXPECT_EQ(calls, 3u);
    EXPECT_TRUE(storedSizes.empty());
  }
}

}  // namespace
