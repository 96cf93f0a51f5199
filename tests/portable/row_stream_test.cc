#include "format/row_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/heap_buffer.h"
#include "format/payload_reader.h"
#include "model/memory_file.h"
#include "support/bytes.h"
#include "support/payload_bytes.h"
#include "support/xz_bytes.h"

namespace {

// A file in memory that the streamed reader writes into, with every write kept.
class MemorySink final : public RowSink {
 public:
  bool Write(uint64_t position, const unsigned char* bytes, uint32_t size) override {
    writes.emplace_back(position, size);
    if (refuseAfter != 0 && ++accepted > refuseAfter) return false;
    EXPECT_GE(size, 1u);
    EXPECT_LE(size, RowPieceSize);
    if (contents.size() < position + size) contents.resize(position + size);
    std::copy(bytes, bytes + size, contents.begin() + static_cast<ptrdiff_t>(position));
    return true;
  }

  Bytes contents;
  std::vector<std::pair<uint64_t, uint32_t>> writes;
  size_t refuseAfter = 0;  // refuses every write after this many; 0: none
  size_t accepted = 0;
};

// Text that compresses, with some noise, in `size` bytes.
Bytes Sample(size_t size, unsigned seed) {
  Bytes data = Noise(size / 3, seed);
  for (size_t i = data.size(); i < size; ++i) {
    data.push_back(static_cast<unsigned char>("streamed rows, piece by piece "[i % 30]));
  }
  return data;
}

PayloadEntry EntryOf(uint32_t streamOffset, uint32_t storedSize, uint32_t inflatedSize,
                     const char* name = "data.bin") {
  PayloadEntry entry{};
  entry.streamOffset = streamOffset;
  entry.storedSize = storedSize;
  entry.inflatedSize = inflatedSize;
  Bytes field = NameField(name);
  std::copy(field.begin(), field.end(), entry.name);
  return entry;
}

// Whether the streamed reader and the whole-row reader agree on `entry` of `file`:
// both accept it with the same bytes, or both refuse it. `streamed` says which it was.
void ExpectSameAsWholeRow(const Bytes& file, const PayloadEntry& entry, bool& streamed) {
  MemoryFile whole(file);
  HeapBuffer contents;
  bool accepted = InflatePayloadEntry(whole, entry, contents);

  MemoryFile pieces(file);
  RowStreamDecoder decoder;
  ASSERT_TRUE(decoder.Allocate());
  MemorySink sink;
  RowFault fault = StreamPayloadEntry(pieces, entry, decoder, sink);
  streamed = fault == RowFault::None;
  EXPECT_EQ(streamed, accepted);
  EXPECT_NE(fault, RowFault::Write);
  if (accepted && streamed) {
    Bytes expected(contents.get(), contents.get() + entry.inflatedSize);
    EXPECT_EQ(sink.contents.size(), expected.size());
    EXPECT_TRUE(sink.contents == expected);
  }
}

struct Row {
  const char* what;
  uint32_t storedSize;  // 0: the stream's own
  int64_t inflatedDelta;
  bool accepted;
};

TEST(RowStream, ZlibRowsAsTheWholeRowReaderTakesThem) {
  // Streams smaller than a piece, of several pieces, empty; cut, padded, too long or short
  // for the row, and damaged: each accepted or refused as the whole-row reader does.
  const Bytes big = Sample(3 * RowPieceSize + 12345, 1);
  const Bytes small = Sample(5000, 2);
  struct Stream {
    const char* what;
    Bytes stored;
    size_t size;
  };
  Bytes bigStored = ZlibCompress(big, 1);
  Bytes noiseStored = ZlibCompress(Noise(RowPieceSize + 7, 3), 0);  // stored blocks
  Bytes flipped = ZlibCompress(small);
  flipped[flipped.size() / 2] ^= 0x20;
  Bytes adler = ZlibCompress(small);
  adler.back() ^= 1;
  Bytes oneByte = ZlibCompress(BytesOf("x"));
  const Stream streams[] = {
      {"several pieces", bigStored, big.size()},
      {"stored blocks beyond a piece", noiseStored, RowPieceSize + 7},
      {"small", ZlibCompress(small), small.size()},
      {"empty", ZlibCompress({}), 0},
      {"one byte", oneByte, 1},
      {"damaged in the middle", flipped, small.size()},
      {"wrong Adler-32", adler, small.size()},
      {"gzip", GzipCompress(small), small.size()},
      {"raw deflate", RawDeflate(small), small.size()},
  };
  for (const Stream& s : streams) {
    for (const Row& r : std::vector<Row>{{"as stored", 0, 0, true},
                                         {"one byte more inflated", 0, 1, false},
                                         {"one byte fewer inflated", 0, -1, false},
                                         {"stored one byte short", 1, 0, false},
                                         {"bytes after the stream", 2, 0, true}}) {
      SCOPED_TRACE(std::string(s.what) + ", " + r.what);
      if (r.inflatedDelta < 0 && s.size == 0) continue;
      PayloadFileBuilder builder(BytesOf("MZ image"));
      Bytes stored = s.stored;
      uint32_t storedSize = static_cast<uint32_t>(stored.size());
      if (r.storedSize == 1) --storedSize;
      if (r.storedSize == 2) {
        Bytes extra = Noise(40, 9);
        stored.insert(stored.end(), extra.begin(), extra.end());
        storedSize += 40;
      }
      uint32_t at = builder.Append(stored);
      Bytes file = builder.Finish();
      PayloadEntry entry = EntryOf(at, storedSize, static_cast<uint32_t>(s.size + r.inflatedDelta));
      bool streamed;
      ExpectSameAsWholeRow(file, entry, streamed);
    }
  }
}

TEST(RowStream, EmptyRowTakesWhatUncompressTakes) {
  // For a row of 0 bytes zlib's one call inflates into a byte of its own: a stream of one
  // byte passes, one of two does not. The streamed reader agrees and writes nothing.
  for (const char* text : {"", "x", "xy"}) {
    SCOPED_TRACE(text);
    PayloadFileBuilder builder(BytesOf("MZ image"));
    Bytes stored = ZlibCompress(BytesOf(text));
    uint32_t at = builder.Append(stored);
    Bytes file = builder.Finish();
    bool streamed;
    ExpectSameAsWholeRow(file, EntryOf(at, static_cast<uint32_t>(stored.size()), 0), streamed);
    EXPECT_EQ(streamed, std::string(text).size() <= 1);
  }
}

TEST(RowStream, RefusesWhatTheOneReadRefuses) {
  // Bytes after a zlib stream are not needed, but a row whose stored bytes run past the
  // end of the file is refused, as the one read of the whole stream fails; so are unsafe
  // names and positions from 0x80000000 up, before anything is read.
  const Bytes text = Sample(2000, 4);
  const Bytes stored = ZlibCompress(text);
  PayloadFileBuilder builder(BytesOf("MZ image"));
  uint32_t at = builder.Append(stored);
  Bytes file = builder.Finish();
  const uint32_t size = static_cast<uint32_t>(text.size());
  const uint32_t fileSize = static_cast<uint32_t>(file.size());
  const struct {
    const char* what;
    PayloadEntry entry;
  } cases[] = {
      {"up to the end of the file", EntryOf(at, fileSize - at, size)},
      {"one byte past the end", EntryOf(at, fileSize - at + 1, size)},
      {"an unsafe name", EntryOf(at, static_cast<uint32_t>(stored.size()), size, "a\\b")},
      {"at 0x80000000", EntryOf(0x80000000u, static_cast<uint32_t>(stored.size()), size)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool streamed;
    ExpectSameAsWholeRow(file, c.entry, streamed);
  }
  MemoryFile untouched(file);
  RowStreamDecoder decoder;
  ASSERT_TRUE(decoder.Allocate());
  MemorySink sink;
  EXPECT_EQ(StreamPayloadEntry(untouched, cases[2].entry, decoder, sink), RowFault::Damaged);
  EXPECT_EQ(untouched.reads(), 0);
}

TEST(RowStream, XzRowsAsTheWholeRowReaderTakesThem) {
  // Blocks smaller and larger than a piece, with and without the x86 filter, and the same
  // streams with a byte changed anywhere in them: the same verdicts and bytes.
  const Bytes data = Sample(2 * RowPieceSize + 777, 5);
  std::vector<Bytes> streams = {
      XzCompress(data, XzOptions{RowPieceSize + RowPieceSize / 2, false, 0, 0x04, 0, 6}),
      XzCompress(data, XzOptions{50000, true, 0, 0x04, 0, 1}),
      XzCompress(Bytes(), XzOptions{}),
  };
  for (size_t s = 0; s < streams.size(); ++s) {
    const Bytes& good = streams[s];
    const uint32_t size = s == 2 ? 0 : static_cast<uint32_t>(data.size());
    // Every byte of a small stream's framing, then a sweep through the data.
    std::vector<size_t> changed = {good.size()};  // none
    for (size_t i = 0; i < good.size(); i += (i < 200 || i + 200 > good.size()) ? 1 : 997) {
      changed.push_back(i);
    }
    for (size_t i : changed) {
      SCOPED_TRACE("stream " + std::to_string(s) + ", byte " + std::to_string(i));
      Bytes stored = good;
      if (i < stored.size()) stored[i] ^= 0x41;
      PayloadFileBuilder builder(BytesOf("MZ image"));
      uint32_t at = builder.Append(stored);
      Bytes file = builder.Finish();
      bool streamed;
      ExpectSameAsWholeRow(file, EntryOf(at, static_cast<uint32_t>(stored.size()), size), streamed);
      if (i == good.size()) {
        EXPECT_TRUE(streamed);
      }
      if (HasFatalFailure()) return;
    }
  }
}

TEST(RowStream, XzBlocksWriteOnlyTheirOwnPart) {
  // Each block, decoded alone, writes its own bytes at its own place, in order, in pieces
  // of at most RowPieceSize, and nothing else.
  const Bytes data = Sample(3 * RowPieceSize, 6);
  const Bytes stored = XzCompress(data, XzOptions{RowPieceSize + 1000, false, 0, 0x04, 0, 1});
  MemoryStoredBytes bytes(stored.data(), static_cast<uint32_t>(stored.size()));
  StoredRow row;
  XzFault xzFault;
  ASSERT_EQ(PrepareStoredRow(bytes, static_cast<uint32_t>(stored.size()),
                             static_cast<uint32_t>(data.size()), row, xzFault),
            RowFault::None);
  ASSERT_EQ(row.codec, StoredCodec::Xz);
  XzBlockWalk walk(row.stream);
  XzBlock block;
  XzFault fault;
  RowStreamDecoder decoder;
  ASSERT_TRUE(decoder.Allocate());
  int blocks = 0;
  while (walk.Next(block, fault)) {
    ++blocks;
    MemorySink sink;
    ASSERT_EQ(decoder.DecodeXzBlock(row.stream, block, sink), RowFault::None);
    uint64_t next = block.uncompressedOffset;
    for (const auto& write : sink.writes) {
      EXPECT_EQ(write.first, next);
      next += write.second;
    }
    EXPECT_EQ(next, uint64_t{block.uncompressedOffset} + block.uncompressedSize);
    EXPECT_TRUE(std::equal(data.begin() + block.uncompressedOffset,
                           data.begin() + block.uncompressedOffset + block.uncompressedSize,
                           sink.contents.begin() + block.uncompressedOffset));
  }
  EXPECT_EQ(fault, XzFault::None);
  EXPECT_EQ(blocks, 3);
}

TEST(RowStream, StopsWhereTheSinkRefuses) {
  // A sink that refuses (a full disk, or the work is to stop) ends the row with Write,
  // after no more pieces.
  const Bytes data = Sample(3 * RowPieceSize, 7);
  const struct {
    const char* what;
    Bytes stored;
  } cases[] = {
      {"zlib", ZlibCompress(data, 1)},
      {"xz", XzCompress(data, XzOptions{2 * RowPieceSize, false, 0, 0x04, 0, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PayloadFileBuilder builder(BytesOf("MZ image"));
    uint32_t at = builder.Append(c.stored);
    Bytes file = builder.Finish();
    MemoryFile memory(file);
    RowStreamDecoder decoder;
    ASSERT_TRUE(decoder.Allocate());
    MemorySink sink;
    sink.refuseAfter = 1;
    PayloadEntry entry =
        EntryOf(at, static_cast<uint32_t>(c.stored.size()), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(StreamPayloadEntry(memory, entry, decoder, sink), RowFault::Write);
    EXPECT_EQ(sink.writes.size(), 2u);
  }
}

TEST(RowStream, OneDecoderForRowsOfBothCodecs) {
  // One thread's decoder takes row after row, zlib and .xz of other dictionary sizes,
  // and a damaged row between them leaves the next one whole.
  RowStreamDecoder decoder;
  ASSERT_TRUE(decoder.Allocate());
  for (int round = 0; round < 2; ++round) {
    for (size_t size : {size_t{1000}, size_t{70000}, size_t{300000}}) {
      SCOPED_TRACE(size);
      const Bytes data = Sample(size, static_cast<unsigned>(size));
      for (bool xz : {false, true}) {
        Bytes stored = xz ? XzCompress(data, XzOptions{size / 2 + 1, false, 0, 0x04, 0, 1})
                          : ZlibCompress(data);
        Bytes damaged = stored;
        damaged[damaged.size() - 13] ^= 0x10;
        for (const Bytes* s : {&damaged, &stored}) {
          MemoryStoredBytes bytes(s->data(), static_cast<uint32_t>(s->size()));
          StoredRow row;
          XzFault xzFault;
          MemorySink sink;
          RowFault fault = PrepareStoredRow(bytes, static_cast<uint32_t>(s->size()),
                                            static_cast<uint32_t>(size), row, xzFault);
          if (fault == RowFault::None) {
            fault = StreamStoredRow(bytes, row, decoder, sink);
            xzFault = decoder.xzFault();
          }
          EXPECT_EQ(fault, s == &stored ? RowFault::None : RowFault::Damaged);
          if (s == &stored) {
            EXPECT_TRUE(sink.contents == data);
          }
          if (xz) {
            EXPECT_EQ(xzFault != XzFault::None, s == &damaged);
          }
        }
      }
    }
    decoder.ReleaseDictionary();
  }
}

TEST(RowStream, ReadsAStreamAcrossTheTwoGibMark) {
  // A stream may start below 0x80000000 and run across it; its pieces are read as the
  // one read of the whole stream would read them.
  for (bool xz : {false, true}) {
    SCOPED_TRACE(xz ? "xz" : "zlib");
    const Bytes text = Sample(3000, 8);
    const Bytes stored =
        xz ? XzCompress(text, XzOptions{1000, false, 0, 0x04, 0, 6}) : ZlibCompress(text);
    const uint32_t base = 0x7FFFF000u;
    const uint32_t at = 0x80000000u - static_cast<uint32_t>(stored.size()) + 10;
    Bytes tail(0x80000000u - base + 10, 0);
    std::copy(stored.begin(), stored.end(), tail.begin() + (at - base));
    MemoryFile file(tail);
    file.PlaceAt(base);
    RowStreamDecoder decoder;
    ASSERT_TRUE(decoder.Allocate());
    MemorySink sink;
    PayloadEntry entry =
        EntryOf(at, static_cast<uint32_t>(stored.size()), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(StreamPayloadEntry(file, entry, decoder, sink), RowFault::None);
    EXPECT_TRUE(sink.contents == text);
  }
}

}  // namespace
