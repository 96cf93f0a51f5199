/*
 * Tests the .xz reader against streams built in memory, both good ones and ones damaged on
 * purpose. The compressor from the support code makes a stream, a test may edit its bytes or swap
 * its index, and then two paths judge it: CheckXzStream for the framing alone and
 * DecodeXzStoredStream for framing and data together. XzBlockWalk runs over the XzStream that a
 * successful check fills in, so the check has to come first. Edits under a CRC32 are sealed again
 * when the test is about some other field, so that the fault found is the one named and not a
 * checksum. Further tests pin the dictionary arithmetic and the choice of codec by leading bytes.
 */
#include "format/xz_stream.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "format/little_endian.h"
#include "format/xz_decoder.h"
#include "support/bytes.h"
#include "support/xz_bytes.h"

namespace {

// Text that compresses, with some noise, in `size` bytes.
Bytes Sample(size_t size, unsigned seed) {
  // The first quarter is noise and the rest repeats one phrase. For a size below 4 the division
  // gives zero and there is no noise at all, so Sample(1, 7) is the single letter 's'.
  Bytes data = Noise(size / 4, seed);
  // Starting at data.size() keeps the total at exactly `size`. The phrase is 20 characters long,
  // so i % 20 stays within it and its terminating zero is not copied.
  for (size_t i = data.size(); i < size; ++i) {
    data.push_back(static_cast<unsigned char>("stagelift xz blocks "[i % 20]));
  }
  return data;
}

// Sets only the block size and the x86 filter. Everything else keeps the defaults of XzOptions,
// which tests then change one field at a time.
XzOptions Blocks(size_t blockSize, bool x86 = false) {
  XzOptions options;
  options.blockSize = blockSize;
  options.x86 = x86;
  return options;
}

// The first block as the reader sees it, in a sound stream of `inflatedSize` bytes.
XzBlock FirstBlock(const Bytes& stream, size_t inflatedSize) {
  XzStream found;
  XzBlock block{};
  XzFault fault = XzFault::None;
  // Uses EXPECT and not ASSERT because gtest's fatal assertions return without a value and so
  // compile only in functions returning void. After a failure the code runs on, which is why
  // `block` and `fault` start with set values.
  EXPECT_EQ(CheckXzStream(stream.data(), static_cast<uint32_t>(stream.size()),
                          static_cast<uint32_t>(inflatedSize), found),
            XzFault::None);
  XzBlockWalk walk(found);
  EXPECT_TRUE(walk.Next(block, fault));
  return block;
}

// The stream with its index replaced by one of `records` (unpadded and uncompressed
// sizes), its footer written to match.
Bytes WithIndex(const Bytes& stream, const std::vector<std::pair<uint64_t, uint64_t>>& records) {
  // A null allocator makes liblzma use its default one. The index has to be released with
  // lzma_index_end, and only after the last size has been read from it.
  lzma_index* index = lzma_index_init(nullptr);
  for (const auto& record : records) {
    EXPECT_EQ(lzma_index_append(index, nullptr, record.first, record.second), LZMA_OK);
  }
  // Keeps the stream header and the blocks byte for byte and drops the old index and footer. Only
  // what the index says about the blocks changes, not the blocks.
  Bytes out(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(XzIndexOffset(stream)));
  size_t position = out.size();
  // Room for the new index and the footer, which has the same 12-byte size as the stream header.
  // The encoder below moves `position` past the index it writes, and that is where the footer then
  // goes.
  out.resize(position + lzma_index_size(index) + LZMA_STREAM_HEADER_SIZE);
  EXPECT_EQ(lzma_index_buffer_encode(index, out.data(), &position, out.size()), LZMA_OK);
  lzma_stream_flags flags = {};
  // The footer repeats the check type of the stream header, so this helper fits only streams
  // written with CRC64. With another type the reader would meet differing flags before it got to
  // the index under test.
  flags.check = LZMA_CHECK_CRC64;
  // The footer tells the reader how far back the index starts. It must be the size of the new
  // index, which can differ from the old one when records are dropped or their numbers take more
  // bytes.
  flags.backward_size = lzma_index_size(index);
  lzma_index_end(index, nullptr);
  EXPECT_EQ(lzma_stream_footer_encode(&flags, out.data() + position), LZMA_OK);
  return out;
}

// For tests that want just the verdict on the framing; the stream description is thrown away.
XzFault Check(const Bytes& stream, size_t inflatedSize) {
  XzStream found;
  return CheckXzStream(stream.data(), static_cast<uint32_t>(stream.size()),
                       static_cast<uint32_t>(inflatedSize), found);
}

TEST(XzCodec, ToldByTheFirstBytes) {
  // The .xz magic, and only all six of its bytes, make a stream an .xz one.
  Bytes xz = XzCompress(Sample(100, 1));
  Bytes zlib = ZlibCompress(Sample(100, 1));
  EXPECT_EQ(StoredStreamCodec(xz.data(), xz.size()), StoredCodec::Xz);
  EXPECT_EQ(StoredStreamCodec(xz.data(), XzMagicSize), StoredCodec::Xz);
  // One byte short of the magic is not enough to call it .xz. Zlib is the answer for whatever
  // lacks the full magic, even for no bytes at all with a null pointer, as below.
  EXPECT_EQ(StoredStreamCodec(xz.data(), XzMagicSize - 1), StoredCodec::Zlib);
  EXPECT_EQ(StoredStreamCodec(zlib.data(), zlib.size()), StoredCodec::Zlib);
  EXPECT_EQ(StoredStreamCodec(nullptr, 0), StoredCodec::Zlib);
  Bytes nearly = xz;
  // The last byte of the magic is zero, so this leaves the first five right and breaks only the
  // sixth.
  nearly[5] = 1;
  EXPECT_EQ(StoredStreamCodec(nearly.data(), nearly.size()), StoredCodec::Zlib);
}

TEST(XzDictionary, CapIsTheNextSizeLzma2CanState) {
  // LZMA2 can state sizes of the form 2^n and 2^n + 2^(n-1), from 4096 up, and lastly 4 GiB - 1.
  // So 4097 goes up to 4096 + 2048 = 6144, and 6145 to 8192. Past 3 GiB (0xC0000000) the next
  // power of two would not fit in 32 bits, and the cap is 0xFFFFFFFF.
  static const struct {
    uint32_t blockSize;
    uint32_t cap;
  } cases[] = {
      {0, 4096},
      {1, 4096},
      {4096, 4096},
      {4097, 6144},
      {6144, 6144},
      {6145, 8192},
      {8u << 20, 8u << 20},
      {(8u << 20) + 1, 12u << 20},
      {0xC0000000u, 0xC0000000u},
      {0xC0000001u, 0xFFFFFFFFu},
      {0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blockSize);
    EXPECT_EQ(XzDictionaryCap(c.blockSize), c.cap);
  }
  // The property byte holds the size as 2 or 3, by its lowest bit, shifted left by half the
  // property plus 11: 0 gives 2 << 11 = 4096, 1 gives 3 << 11 = 6144, and 39 gives 3 << 30.
  // Property 40 is a special case, since 2 << 31 overflows 32 bits.
  EXPECT_EQ(XzDictionarySize(0), 4096u);
  EXPECT_EQ(XzDictionarySize(1), 6144u);
  EXPECT_EQ(XzDictionarySize(39), 0xC0000000u);
  EXPECT_EQ(XzDictionarySize(40), 0xFFFFFFFFu);
}

TEST(XzStream, AcceptsAndDecodesWhatThePackerWrites) {
  // One block, several (the last one shorter), the x86 filter, incompressible data, a
  // block of exactly the dictionary cap, and an empty file (no blocks at all).
  static const struct {
    const char* what;
    size_t size;
    XzOptions options;
    uint32_t blocks;
  } cases[] = {
      {"one block", 50000, Blocks(1 << 20), 1}, {"three blocks", 20000, Blocks(8192), 3},
      {"x86", 30000, Blocks(16384, true), 2},   {"a block of the cap", 12288, Blocks(6144), 2},
      {"one byte", 1, Blocks(4096), 1},         {"empty", 0, Blocks(4096), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes data = Sample(c.size, 7);
    Bytes stream = XzCompress(data, c.options);
    XzStream found;
    ASSERT_EQ(CheckXzStream(stream.data(), static_cast<uint32_t>(stream.size()),
                            static_cast<uint32_t>(data.size()), found),
              XzFault::None);
    EXPECT_EQ(found.blockCount, c.blocks);
    XzBlockWalk walk(found);
    XzBlock block;
    XzFault fault;
    // The blocks must lie end to end in the output, so each offset is the sum of the sizes before
    // it. For 20000 bytes in blocks of 8192 the offsets are 0, 8192 and 16384, and the last block
    // holds 3616.
    uint32_t expectedOffset = 0;
    while (walk.Next(block, fault)) {
      EXPECT_EQ(block.uncompressedOffset, expectedOffset);
      EXPECT_EQ(block.x86, c.options.x86);
      EXPECT_LE(block.dictionarySize, XzDictionaryCap(block.uncompressedSize));
      expectedOffset += block.uncompressedSize;
    }
    // Next returns false both at the end and on a fault, and only `fault` tells them apart.
    // Nothing sets it beforehand here, so Next has to write None on a plain end too, even for the
    // empty stream where the first call ends the walk.
    EXPECT_EQ(fault, XzFault::None);
    EXPECT_EQ(expectedOffset, data.size());
    // One byte more than the contents, filled with a marker, to catch a write past the end. It
    // also gives the empty case a real buffer to point to.
    Bytes contents(data.size() + 1, 0xEE);
    EXPECT_EQ(DecodeXzStoredStream(stream.data(), static_cast<uint32_t>(stream.size()),
                                   contents.data(), static_cast<uint32_t>(data.size())),
              XzFault::None);
    EXPECT_EQ(Bytes(contents.begin(), contents.end() - 1), data);
    EXPECT_EQ(contents.back(), 0xEE) << "nothing written past the row's size";
  }
}

TEST(XzStream, ReadsEveryFormOfBlockHeaderThatOtherWritersUse) {
  // Headers with both sizes, one or none (the index holds them), dictionary claims above
  // the block (up to 4 GiB - 1), below it, and the x86 filter with a start offset: each
  // stream is read, its blocks decoded with a dictionary no larger than the block, and
  // the contents come out exactly.
  const Bytes data = Sample(20000, 3);
  // Each case starts from blocks of 12000 bytes, which split the 20000 bytes of data into 12000
  // and 8000, and changes only what its name says.
  const auto with = [](std::function<void(XzOptions&)> edit) {
    XzOptions options = Blocks(12000);
    edit(options);
    return options;
  };
  // The expected dictionary is the smaller of the claim and the block: a 64 MiB claim comes down
  // to 12000 for the first block and 8000 for the last. The claim of 4096 is below both and
  // stands.
  const struct {
    const char* what;
    XzOptions options;
    uint32_t firstDictionary, lastDictionary;
  } cases[] = {
      {"both sizes", Blocks(12000), 12000, 8000},
      {"no sizes",
       with([](XzOptions& o) { o.statesCompressedSize = o.statesUncompressedSize = false; }), 12000,
       8000},
      {"the compressed size alone", with([](XzOptions& o) { o.statesUncompressedSize = false; }),
       12000, 8000},
      {"the uncompressed size alone", with([](XzOptions& o) { o.statesCompressedSize = false; }),
       12000, 8000},
      {"a 64 MiB claim", with([](XzOptions& o) { o.claimedDictionary = 64u << 20; }), 12000, 8000},
      {"a claim of 4 GiB - 1, no sizes", with([](XzOptions& o) {
         o.claimedDictionary = 0xFFFFFFFFu;
         o.statesCompressedSize = o.statesUncompressedSize = false;
       }),
       12000, 8000},
      {"a claim below the block", with([](XzOptions& o) { o.dictionarySize = 4096; }), 4096, 4096},
      {"x86 with a start offset", with([](XzOptions& o) {
         o.x86 = true;
         o.x86StartOffset = 0x401000;
       }),
       12000, 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = XzCompress(data, c.options);
    XzStream found;
    ASSERT_EQ(CheckXzStream(stream.data(), static_cast<uint32_t>(stream.size()), 20000, found),
              XzFault::None);
    XzBlockWalk walk(found);
    XzBlock first{}, last{};
    XzFault fault;
    ASSERT_TRUE(walk.Next(first, fault));
    ASSERT_TRUE(walk.Next(last, fault));
    // A third call must find the end. It is handed `last` again, whose dictionary size is compared
    // below, so the expectations hold only if Next leaves those values as they were when there is
    // no block.
    EXPECT_FALSE(walk.Next(last, fault));
    EXPECT_EQ(fault, XzFault::None);
    EXPECT_EQ(first.uncompressedSize, 12000u);
    EXPECT_EQ(first.dictionarySize, c.firstDictionary);
    EXPECT_EQ(last.dictionarySize, c.lastDictionary);
    EXPECT_EQ(first.x86StartOffset, c.options.x86StartOffset);
    Bytes contents(data.size());
    EXPECT_EQ(DecodeXzStoredStream(stream.data(), static_cast<uint32_t>(stream.size()),
                                   contents.data(), 20000),
              XzFault::None);
    EXPECT_EQ(contents, data);
  }
}

TEST(XzDictionary, DecodingDictionaryIsTheClaimButNoMoreThanTheBlock) {
  // The claim is cut to the block's size but never below 4096: a claim of 4 GiB - 1 for 100 bytes
  // gives 4096. The block's size is not rounded up to a size LZMA2 can state, so 12000 stays
  // 12000.
  static const struct {
    uint32_t claim, blockSize, dictionary;
  } cases[] = {
      {4096, 0, 4096},
      {0xFFFFFFFFu, 0, 4096},
      {0xFFFFFFFFu, 100, 4096},
      {64u << 20, 12000, 12000},
      {4096, 1 << 20, 4096},
      {8u << 20, 8u << 20, 8u << 20},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {0xC0000000u, 0xFFFFFFFFu, 0xC0000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blockSize);
    EXPECT_EQ(XzDecodingDictionary(c.claim, c.blockSize), c.dictionary);
  }
}

TEST(XzStream, IndexIsTheAuthorityOnTheSizes) {
  // Block headers without sizes take them from the index, so an index that is wrong
  // shows in the framing where it can and in the decoding where only the data tells;
  // a header that states a size must state the index's.
  const Bytes data = Sample(20000, 5);
  XzOptions sizeless = Blocks(12000);
  // Headers without sizes let the tests change the index without a clash with the block header, so
  // the reader has to find the error elsewhere.
  sizeless.statesCompressedSize = sizeless.statesUncompressedSize = false;
  const Bytes bare = XzCompress(data, sizeless);
  const Bytes stated = XzCompress(data, Blocks(12000));
  XzStream found;
  ASSERT_EQ(CheckXzStream(bare.data(), static_cast<uint32_t>(bare.size()), 20000, found),
            XzFault::None);
  XzBlockWalk walk(found);
  XzBlock first{}, last{};
  XzFault walked;
  ASSERT_TRUE(walk.Next(first, walked) && walk.Next(last, walked));
  // The index records the size of header, data and check without the padding between data and
  // check. These are the true values that the cases below shift by small amounts.
  const uint64_t unpadded0 = first.headerSize + first.compressedSize + XzCheckSize;
  const uint64_t unpadded1 = last.headerSize + last.compressedSize + XzCheckSize;
  // The header that states sizes may have another length than the bare one, so its own size is
  // needed to seal it again.
  const XzBlock statedFirst = FirstBlock(stated, 20000);
  const size_t block0 = XzStreamHeaderSize;
  // The header's compressed size is the first number after its two bytes; the
  // uncompressed size the second. Flipping a number's lowest bit keeps it well-formed.
  const auto flipStated = [&](Bytes& s, int which) {
    size_t at = block0 + 2;
    // A number's bytes have the high bit set except in the last. The inner loop stops on that last
    // byte and the step after it reaches the next number.
    for (int skip = 0; skip < which; ++skip) {
      while (s[at] & 0x80) ++at;
      ++at;
    }
    // The first byte holds the lowest seven bits. 12000 is stored as E0 5D, so the flip makes it
    // E1 5D, which is 12001 in the same two bytes.
    s[at] ^= 1;
    ResealCrc32(s, block0, statedFirst.headerSize);
  };
  using Edit = std::function<void(Bytes&)>;
  // In the last three cases the records still add up to the size asked for (11999 + 8000 = 19999,
  // 12000 + 8001 = 20001, 12001 + 7999 = 20000). The framing therefore passes, and only decoding
  // shows that a block yields another number of bytes than its record says.
  const struct {
    const char* what;
    Bytes stream;
    Edit edit;
    size_t inflatedSize;
    XzFault framing, decoding;
  } cases[] = {
      {"a stated compressed size not the index's", stated, [&](Bytes& s) { flipStated(s, 0); },
       20000, XzFault::IndexDisagrees, XzFault::IndexDisagrees},
      {"a stated uncompressed size not the index's", stated, [&](Bytes& s) { flipStated(s, 1); },
       20000, XzFault::IndexDisagrees, XzFault::IndexDisagrees},
      {"a record too small for its header and check",
       WithIndex(bare, {{first.headerSize + XzCheckSize, 12000}, {unpadded1, 8000}}), nullptr,
       20000, XzFault::IndexDisagrees, XzFault::IndexDisagrees},
      {"a record four bytes longer than its block (the check taken for padding)",
       WithIndex(bare, {{unpadded0 + 4, 12000}, {unpadded1, 8000}}), nullptr, 20000,
       XzFault::BlockPadding, XzFault::BlockPadding},
      {"the last record four bytes longer",
       WithIndex(bare, {{unpadded0, 12000}, {unpadded1 + 4, 8000}}), nullptr, 20000,
       XzFault::StoredSize, XzFault::StoredSize},
      {"the last record four bytes shorter (data taken for padding)",
       WithIndex(bare, {{unpadded0, 12000}, {unpadded1 - 4, 8000}}), nullptr, 20000,
       XzFault::BlockPadding, XzFault::BlockPadding},
      {"one record for two blocks", WithIndex(bare, {{unpadded0, 12000}}), nullptr, 12000,
       XzFault::StoredSize, XzFault::StoredSize},
      {"a block's uncompressed size one short, the row's too",
       WithIndex(bare, {{unpadded0, 11999}, {unpadded1, 8000}}), nullptr, 19999, XzFault::None,
       XzFault::DataSize},
      {"a block's uncompressed size one long, the row's too",
       WithIndex(bare, {{unpadded0, 12000}, {unpadded1, 8001}}), nullptr, 20001, XzFault::None,
       XzFault::DataSize},
      {"the sizes moved from one block to the other",
       WithIndex(bare, {{unpadded0, 12001}, {unpadded1, 7999}}), nullptr, 20000, XzFault::None,
       XzFault::DataSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = c.stream;
    // A case with a null edit has an empty std::function, which tests false; its stream is already
    // wrong as built.
    if (c.edit) c.edit(stream);
    EXPECT_EQ(Check(stream, c.inflatedSize), c.framing)
        << XzFaultText(Check(stream, c.inflatedSize));
    Bytes contents(c.inflatedSize);
    XzFault decoded = DecodeXzStoredStream(stream.data(), static_cast<uint32_t>(stream.size()),
                                           contents.data(), static_cast<uint32_t>(c.inflatedSize));
    EXPECT_EQ(decoded, c.decoding) << XzFaultText(decoded);
  }
}

TEST(XzStream, RefusesEveryRuleBroken) {
  // Each case breaks one rule of a good stream of two blocks (the first with padding
  // after its data) and names the fault the reader must find; a changed header keeps
  // its own CRC32 where the case is about another field.
  const Bytes data = Sample(20000, 5);
  const Bytes good = XzCompress(data, Blocks(12000));
  const size_t block0 = XzStreamHeaderSize;
  const XzBlock first = FirstBlock(good, 20000);
  // A block header's length is a multiple of four, so the padding depends on the compressed size
  // alone. If that were a multiple of four too, the padding case below would change the first byte
  // of the CRC64 instead.
  ASSERT_NE(first.compressedSize % 4, 0u) << "the sample has no padding to break";
  const size_t index = XzIndexOffset(good);
  // The 12 bytes taken off are the stream footer, so the index runs from `index` up to `footer`.
  const size_t indexSize = good.size() - 12 - index;
  const size_t footer = good.size() - 12;
  using Edit = std::function<void(Bytes&)>;
  // Static, so that the edits with an empty capture list can call it as well.
  static const auto reseal = [](Bytes& s, size_t offset, size_t size) {
    ResealCrc32(s, offset, size);
  };
  XzOptions crc32;
  crc32.check = 0x01;
  XzOptions none;
  none.check = 0x00;
  const struct {
    const char* what;
    Bytes stream;
    Edit edit;
    size_t inflatedSize;
    XzFault fault;
  } cases[] = {
      {"another magic", good, [](Bytes& s) { s[1] = '8'; }, 20000, XzFault::StreamHeader},
      {"a reserved flag", good,
       [](Bytes& s) {
         s[6] = 1;
         // The size given to reseal includes the checksum: two bytes of flags and the four of
         // their CRC32. Block headers and the index are passed in the same way, with their full
         // length.
         reseal(s, 6, 6);
       },
       20000, XzFault::StreamHeader},
      {"the header's CRC32", good, [](Bytes& s) { s[8] ^= 1; }, 20000, XzFault::StreamHeaderCrc},
      {"a CRC32 check", XzCompress(data, crc32), nullptr, 20000, XzFault::CheckType},
      {"no check", XzCompress(data, none), nullptr, 20000, XzFault::CheckType},
      {"shorter than a stream", Bytes(good.begin(), good.begin() + 31), nullptr, 20000,
       XzFault::Truncated},
      {"cut short", Bytes(good.begin(), good.end() - 1), nullptr, 20000, XzFault::StreamFooter},
      {"bytes after the footer", good, [](Bytes& s) { s.push_back('x'); }, 20000,
       XzFault::StreamFooter},
      {"stream padding", good, [](Bytes& s) { s.resize(s.size() + 4, 0); }, 20000,
       XzFault::StreamPadding},
      {"a second stream", good,
       [&](Bytes& s) {
         // The footer at the end is now that of the added stream, and its index covers 100 bytes,
         // while the first block header states 12000. The stream is refused although 20100 is the
         // right total for both contents.
         Bytes more = XzCompress(Sample(100, 9));
         s.insert(s.end(), more.begin(), more.end());
       },
       20100, XzFault::IndexDisagrees},
      {"the footer's CRC32", good, [&](Bytes& s) { s[footer] ^= 1; }, 20000,
       XzFault::StreamFooterCrc},
      {"the footer's flags", good,
       [&](Bytes& s) {
         // The second flag byte names the check, and 0x01 is CRC32 where the stream header says
         // CRC64. The footer's checksum stands at its front and covers the six bytes after it, the
         // index size and the flags, so it is computed here by hand and not with reseal.
         s[footer + 9] = 0x01;
         StoreU32(s.data() + footer, Crc32Of(s.data() + footer + 4, 6));
       },
       20000, XzFault::FlagsDiffer},
      {"an index larger than the stream", good,
       [&](Bytes& s) {
         // The field holds the index size in four-byte words, less one, so 0x10000 claims 262148
         // bytes, far more than this stream has. By the same rule the cut index below subtracts 2:
         // an index of 16 bytes is stored as 3, and one word less as 2.
         StoreU32(s.data() + footer + 4, 0x10000);
         StoreU32(s.data() + footer, Crc32Of(s.data() + footer + 4, 6));
       },
       20000, XzFault::Index},
      {"a cut index", good,
       [&](Bytes& s) {
         // The footer names an index one word shorter than the real one.
         StoreU32(s.data() + footer + 4, static_cast<uint32_t>(indexSize / 4 - 2));
         StoreU32(s.data() + footer, Crc32Of(s.data() + footer + 4, 6));
       },
       20000, XzFault::Index},
      {"the index's CRC32", good, [&](Bytes& s) { s[footer - 1] ^= 1; }, 20000, XzFault::IndexCrc},
      {"an index record's size", good,
       [&](Bytes& s) {
         // The first record's uncompressed size, 12000, is two bytes after the unpadded
         // size's; one less disagrees with the block header.
         size_t at = index + 2;
         while (s[at] & 0x80) ++at;
         ++at;
         // 12000 is stored as E0 5D, so taking one from the first byte gives DF 5D, or 11999, with
         // no borrow from the second byte.
         s[at] = static_cast<unsigned char>(s[at] - 1);
         reseal(s, index, indexSize);
       },
       20000, XzFault::IndexDisagrees},
      {"a row one byte longer", good, nullptr, 20001, XzFault::InflatedSize},
      {"a row one byte shorter", good, nullptr, 19999, XzFault::InflatedSize},
      {"a block header's CRC32", good, [&](Bytes& s) { s[block0 + first.headerSize - 1] ^= 1; },
       20000, XzFault::BlockHeaderCrc},
      {"a block flag reserved", good,
       [&](Bytes& s) {
         s[block0 + 1] |= 0x04;
         reseal(s, block0, first.headerSize);
       },
       20000, XzFault::BlockHeader},
      {"a block header where the index is", good, [&](Bytes& s) { s[block0] = 0; }, 20000,
       XzFault::BlockHeader},
      {"a delta filter", good,
       [&](Bytes& s) {
         // The filter flags follow the flags and the two sizes: LZMA2's id 0x21.
         for (size_t at = block0 + 2; at < block0 + first.headerSize; ++at) {
           // The sizes before the filter vary in length, so the filter is searched for by its id
           // and the 1 that gives the length of its properties. Only the id changes, which leaves
           // the header's layout intact.
           if (s[at] == 0x21 && s[at + 1] == 0x01) {
             s[at] = 0x03;
             break;
           }
         }
         reseal(s, block0, first.headerSize);
       },
       20000, XzFault::Filters},
      {"a property past 40", good,
       [&](Bytes& s) {
         for (size_t at = block0 + 2; at < block0 + first.headerSize; ++at) {
           if (s[at] == 0x21 && s[at + 1] == 0x01) {
             // The byte after the id and the length is the dictionary property. 40 is the largest
             // that has a meaning, so 41 is the first to be refused.
             s[at + 2] = 41;
             break;
           }
         }
         reseal(s, block0, first.headerSize);
       },
       20000, XzFault::Filters},
      {"header padding not zero", good,
       [&](Bytes& s) {
         // The header ends with its four-byte CRC32, so five from the end is the last byte of
         // padding.
         s[block0 + first.headerSize - 5] = 1;
         reseal(s, block0, first.headerSize);
       },
       20000, XzFault::BlockHeader},
      {"block padding not zero", good,
       [&](Bytes& s) { s[block0 + first.headerSize + first.compressedSize] = 1; }, 20000,
       XzFault::BlockPadding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = c.stream;
    if (c.edit) c.edit(stream);
    EXPECT_EQ(Check(stream, c.inflatedSize), c.fault) << XzFaultText(Check(stream, c.inflatedSize));
    Bytes contents(c.inflatedSize);
    // The decoder must refuse a badly framed stream with the very fault the check gives, so
    // callers may rely on either one.
    EXPECT_EQ(DecodeXzStoredStream(stream.data(), static_cast<uint32_t>(stream.size()),
                                   contents.data(), static_cast<uint32_t>(c.inflatedSize)),
              c.fault);
  }
}

TEST(XzStream, DecodingChecksEveryBlock) {
  // The framing is sound, but a block's data or its CRC64 is not: the decoder finds it.
  const Bytes data = Sample(30000, 5);
  const Bytes good = XzCompress(data, Blocks(10000));
  XzStream found;
  ASSERT_EQ(CheckXzStream(good.data(), static_cast<uint32_t>(good.size()), 30000, found),
            XzFault::None);
  XzBlockWalk walk(found);
  XzBlock blocks[3];
  XzFault fault;
  for (XzBlock& block : blocks) ASSERT_TRUE(walk.Next(block, fault));
  // The walk's end is checked with blocks[0] as the target, and its checkOffset is used below, so
  // this too needs Next to leave the block alone at the end.
  EXPECT_FALSE(walk.Next(blocks[0], fault));
  EXPECT_EQ(fault, XzFault::None);
  const XzBlock& last = blocks[2];
  const struct {
    const char* what;
    // Offsets count from the start of the whole stream, so they index the copy directly.
    // checkOffset + 7 is the last byte of the eight-byte CRC64, which shows that the comparison
    // covers its full width.
    size_t at;
    XzFault fault;
  } cases[] = {
      {"the first block's CRC64", blocks[0].checkOffset, XzFault::Check},
      {"the last block's CRC64", last.checkOffset + 7, XzFault::Check},
      {"the last block's data", last.dataOffset + last.compressedSize / 2, XzFault::Data},
      {"the last block's first chunk", last.dataOffset, XzFault::Data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = good;
    // An exclusive or with a value that is not zero changes the byte whatever it held, so each
    // case does damage the stream.
    stream[c.at] ^= 0x55;
    Bytes contents(data.size());
    XzFault result = DecodeXzStoredStream(stream.data(), static_cast<uint32_t>(stream.size()),
                                          contents.data(), 30000);
    // Damaged LZMA2 data may still decode, to other bytes; the CRC64 catches those.
    if (c.fault == XzFault::Data) {
      // Which of the three faults comes up depends on how the damaged bytes happen to decode: they
      // may be malformed, give the wrong number of bytes, or give the right number with other
      // contents.
      EXPECT_TRUE(result == XzFault::Data || result == XzFault::DataSize ||
                  result == XzFault::Check)
          << XzFaultText(result);
    } else {
      // With the data intact, a damaged CRC64 can show up in one way only, so the fault is
      // compared exactly.
      EXPECT_EQ(result, c.fault) << XzFaultText(result);
    }
  }
}

}  // namespace
