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

TEST(XzThreads, RowsSideBySideStopAtTheFirstFaultyRow) {
  // zlib and .xz rows in one batch: on four threads every row comes out; a faulty row
  // (its framing, a block's check, a zlib row's checksum) leaves the rows before it
  // decoded and none from it on.
  const Bytes text = TheSample().data;
  XzOptions small;
  small.blockSize = 4096;
  const Bytes xzText = XzCompress(Bytes(text.begin(), text.begin() + 50000), small);
  const Bytes zlibText = ZlibCompress(Bytes(text.begin(), text.begin() + 30000));
  Bytes badCheck = xzText;
  badCheck[XzIndexOffset(badCheck) - 1] ^= 1;
  Bytes badFrame = xzText;
  badFrame[6 + 1] ^= 1;
  Bytes badZlib = zlibText;
  badZlib.back() ^= 1;
  const struct {
    const char* what;
    int faulty;  // the faulty row, -1 for none
    Bytes middle;
  } cases[] = {
      {"all good", -1, xzText},
      {"a block's check", 2, badCheck},
      {"the framing", 2, badFrame},
      {"a zlib checksum", 2, badZlib},
  };
  ScopedProcessorCountForTesting processors(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes* stored[5] = {&xzText, &zlibText, &c.middle, &TheSample().stream, &zlibText};
    const uint32_t sizes[5] = {50000, 30000, c.middle == badZlib ? 30000u : 50000u,
                               static_cast<uint32_t>(text.size()), 30000};
    std::vector<Bytes> contents(5);
    DecodeRow rows[5];
    for (int i = 0; i < 5; ++i) {
      contents[i].assign(sizes[i], 0);
      rows[i].stored = stored[i]->data();
      rows[i].storedSize = static_cast<uint32_t>(stored[i]->size());
      rows[i].contents = contents[i].data();
      rows[i].inflatedSize = sizes[i];
    }
    DecodeRowsSideBySide(rows, 5);
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      bool expected = c.faulty < 0 || i < c.faulty;
      EXPECT_EQ(rows[i].decoded, expected);
      if (expected) {
        EXPECT_TRUE(contents[i] == Bytes(text.begin(), text.begin() + sizes[i]));
      }
      if (i == c.faulty) {
        EXPECT_NE(rows[i].fault, XzFault::None);
      }
    }
  }
}

}  // namespace
