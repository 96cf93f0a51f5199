#include "bootstrap/xz_threads.h"

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/xz_bytes.h"

namespace {

// 25 blocks of 8 KiB and a short last one, x86-filtered, with text that compresses.
struct Sample {
  Bytes data;
  Bytes stream;
};

const Sample& TheSample() {
  static const Sample sample = [] {
    Sample s;
    s.data = Noise(40000, 61);
    for (size_t i = s.data.size(); i < 25 * 8192 + 1000; ++i) {
      s.data.push_back("side by side "[i % 13]);
    }
    XzOptions options;
    options.blockSize = 8192;
    options.x86 = true;
    s.stream = XzCompress(s.data, options);
    return s;
  }();
  return sample;
}

XzFault DecodeSideBySide(const Bytes& stream, Bytes& contents) {
  contents.assign(TheSample().data.size(), 0);
  return DecodeXzStoredStream(stream.data(), static_cast<uint32_t>(stream.size()), contents.data(),
                              static_cast<uint32_t>(contents.size()), DecodeXzBlocksSideBySide);
}

TEST(XzThreads, CountFollowsProcessorsAndBlocks) {
  static const struct {
    uint32_t processors;
    uint32_t blocks;
    uint32_t threads;
  } cases[] = {
      {1, 26, 1},  {2, 26, 2}, {4, 26, 4}, {8, 26, 8}, {9, 26, 8},
      {64, 26, 8}, {4, 1, 1},  {4, 3, 3},  {4, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.processors << " processors, " << c.blocks << " blocks");
    ScopedProcessorCountForTesting processors(c.processors);
    EXPECT_EQ(XzDecodeThreadCount(c.blocks), c.threads);
  }
  EXPECT_GE(XzDecodeThreadCount(1000), 1u) << "the machine's own count";
}

TEST(XzThreads, EveryThreadCountDecodesTheSameBytes) {
  // Each block lands in its own place whichever thread takes it.
  for (uint32_t processors : {1u, 2u, 3u, 4u, 8u}) {
    SCOPED_TRACE(processors);
    ScopedProcessorCountForTesting count(processors);
    Bytes contents;
    ASSERT_EQ(DecodeSideBySide(TheSample().stream, contents), XzFault::None);
    EXPECT_TRUE(contents == TheSample().data);
  }
}

TEST(XzThreads, AFaultInAnyBlockFailsTheRow) {
  // A block's CRC64 broken, first, in the middle or last, fails the whole row on four
  // threads; so do the last block's damaged data and a damaged frame.
  const Bytes& good = TheSample().stream;
  XzStream stream;
  ASSERT_EQ(CheckXzStream(good.data(), static_cast<uint32_t>(good.size()),
                          static_cast<uint32_t>(TheSample().data.size()), stream),
            XzFault::None);
  std::vector<XzBlock> blocks;
  XzBlockWalk walk(stream);
  XzBlock block;
  XzFault fault;
  while (walk.Next(block, fault)) blocks.push_back(block);
  ASSERT_EQ(blocks.size(), 26u);
  const struct {
    const char* what;
    size_t at;
  } cases[] = {
      {"the first block's check", blocks[0].checkOffset},
      {"a middle block's check", blocks[13].checkOffset + 3},
      {"the last block's check", blocks[25].checkOffset + 7},
      {"the last block's data", blocks[25].dataOffset + blocks[25].compressedSize / 2},
      {"a block header", blocks[7].headerOffset + 1},
  };
  ScopedProcessorCountForTesting processors(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = good;
    damaged[c.at] ^= 0x20;
    Bytes contents;
    EXPECT_NE(DecodeSideBySide(damaged, contents), XzFault::None);
  }
}

}  // namespace
