#include "format/payload_groups.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "format/launcher_features.h"
#include "format/payload_group_reader.h"
#include "format/xz_decoder.h"
#include "model/memory_file.h"
#include "support/bytes.h"
#include "support/payload_bytes.h"
#include "support/xz_bytes.h"

namespace {

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Text with some noise, so that blocks have something to do.
Bytes Sample(size_t size, unsigned seed) {
  Bytes data = Noise(size / 3, seed);
  for (size_t i = data.size(); i < size; ++i) {
    data.push_back(static_cast<unsigned char>("solid groups "[(i + seed) % 13]));
  }
  return data;
}

XzOptions SmallBlocks(size_t blockSize) {
  XzOptions options;
  options.blockSize = blockSize;
  return options;
}

// A directory held in memory, its rows written byte by byte.
struct Directory {
  Bytes rows;
  std::vector<bool> xzFlags;
  uint32_t count = 0;

  void Add(uint32_t offset, uint32_t stored, uint32_t inflated, bool xz) {
    Bytes row = RowBytes(offset, stored, inflated, "f" + std::to_string(count) + ".bin");
    rows.insert(rows.end(), row.begin(), row.end());
    xzFlags.push_back(xz);
    ++count;
  }
  // The flags as the functions take them.
  const bool* xz() {
    flags_.reset(new bool[count]);
    for (uint32_t i = 0; i < count; ++i) flags_[i] = xzFlags[i];
    return flags_.get();
  }

 private:
  std::unique_ptr<bool[]> flags_;
};

std::string Spans(const unsigned char* directory, uint32_t count, const bool* xz,
                  PayloadMeaning meaning) {
  std::string spans;
  for (uint32_t first = 0; first < count;) {
    PayloadGroup group = PayloadGroupAt(directory, count, xz, first, meaning);
    spans += (spans.empty() ? "" : " ") + std::to_string(group.rowCount) + ":" +
             std::to_string(group.inflatedSize);
    first += group.rowCount;
  }
  return spans;
}

TEST(PayloadGroups, RunsOfXzRowsWithOneStreamAreGroups) {
  // Consecutive xz rows with one streamOffset and storedSize form a group; zlib rows that
  // share a stream stay copies, and so does everything under the older meaning.
  Directory d;
  d.Add(100, 50, 10, false);  // zlib
  d.Add(150, 60, 5, true);    // a group of three, its middle member empty
  d.Add(150, 60, 0, true);
  d.Add(150, 60, 7, true);
  d.Add(210, 40, 9, true);  // an ordinary xz row
  d.Add(250, 30, 4, true);  // a group of two right behind it
  d.Add(250, 30, 6, true);
  d.Add(280, 20, 11, false);  // two zlib copies of one stream
  d.Add(280, 20, 11, false);
  const bool* xz = d.xz();
  EXPECT_EQ(Spans(d.rows.data(), d.count, xz, PayloadMeaning::Groups),
            "1:10 3:12 1:9 2:10 1:11 1:11");
  EXPECT_EQ(Spans(d.rows.data(), d.count, xz, PayloadMeaning::Copies),
            "1:10 1:5 1:0 1:7 1:9 1:4 1:6 1:11 1:11");
  PayloadGroup group = PayloadGroupOf(d.rows.data(), d.count, xz, 3, PayloadMeaning::Groups);
  EXPECT_EQ(group.firstRow, 1u);
  EXPECT_EQ(group.rowCount, 3u);
  EXPECT_EQ(PayloadMemberOffset(d.rows.data(), group, 1), 0u);
  EXPECT_EQ(PayloadMemberOffset(d.rows.data(), group, 2), 5u);
  EXPECT_EQ(PayloadMemberOffset(d.rows.data(), group, 3), 5u);
  EXPECT_EQ(PayloadGroupOf(d.rows.data(), d.count, xz, 8, PayloadMeaning::Groups).firstRow, 8u);
  PayloadGroupCheck check = CheckPayloadGroups(d.rows.data(), d.count, xz, PayloadMeaning::Groups);
  EXPECT_TRUE(check.checked);
  EXPECT_EQ(check.fault, PayloadGroupFault::None);
}

TEST(PayloadGroups, MeaningFollowsTheFeatureBit) {
  EXPECT_EQ(PayloadMeaningOf(0), PayloadMeaning::Copies);
  EXPECT_EQ(PayloadMeaningOf(LauncherFeatureXz | LauncherFeatureDeploymentOptions),
            PayloadMeaning::Copies);
  EXPECT_EQ(PayloadMeaningOf(LauncherFeatureXz | LauncherFeatureSolidGroups),
            PayloadMeaning::Groups);
}

TEST(PayloadGroups, RefusesTheDamagedForms) {
  // Each directory breaks one rule, at the row named; under the older meaning it is a
  // directory of copies, which the grouping rules do not judge.
  struct Row {
    uint32_t offset, stored, inflated;
    bool xz;
  };
  static const struct {
    const char* what;
    std::vector<Row> rows;
    PayloadGroupFault fault;
    uint32_t row, other;
  } cases[] = {
      {"one stream, a zlib row between its rows",
       {{100, 50, 1, true}, {300, 8, 1, false}, {100, 50, 1, true}},
       PayloadGroupFault::Scattered,
       2,
       0},
      {"one stream, another xz stream between its rows",
       {{100, 50, 1, true}, {100, 50, 1, true}, {150, 50, 1, true}, {100, 50, 1, true}},
       PayloadGroupFault::Scattered,
       3,
       1},
      {"one start, two stored sizes, side by side",
       {{100, 50, 1, true}, {100, 51, 1, true}},
       PayloadGroupFault::StoredSizeDiffers,
       1,
       0},
      {"one start, two stored sizes, apart",
       {{100, 50, 1, true}, {200, 50, 1, true}, {100, 40, 1, true}},
       PayloadGroupFault::StoredSizeDiffers,
       2,
       0},
      {"members past 0xFFFFFFFF bytes",
       {{100, 50, 0xFFFFFFF0u, true}, {100, 50, 0x10, true}, {100, 50, 0, true}},
       PayloadGroupFault::TooLarge,
       1,
       0},
      {"the first fault in row order wins",
       {{100, 50, 1, true},
        {200, 50, 1, true},
        {200, 50, 1, true},
        {100, 50, 1, true},
        {200, 60, 1, true}},
       PayloadGroupFault::Scattered,
       3,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Directory d;
    for (const Row& row : c.rows) d.Add(row.offset, row.stored, row.inflated, row.xz);
    const bool* xz = d.xz();
    PayloadGroupCheck check =
        CheckPayloadGroups(d.rows.data(), d.count, xz, PayloadMeaning::Groups);
    EXPECT_TRUE(check.checked);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.row, c.row);
    EXPECT_EQ(check.other, c.other);
    EXPECT_STRNE(PayloadGroupFaultText(check.fault), "");
    check = CheckPayloadGroups(d.rows.data(), d.count, xz, PayloadMeaning::Copies);
    EXPECT_TRUE(check.checked);
    EXPECT_EQ(check.fault, PayloadGroupFault::None);
  }
}

TEST(PayloadGroups, ReadsAGroupsStreamAgainstItsMembersSum) {
  // The stream decodes to the members one after another; members that add up to more or
  // less than the stream holds are a damaged payload.
  std::vector<Bytes> members = {Sample(3000, 1), Bytes(), Sample(5000, 2), Sample(1, 3)};
  Bytes stream = XzCompress(Join(members), SmallBlocks(2048));
  struct Case {
    const char* what;
    int delta;  // added to the last member's length
    XzFault fault;
  };
  static const Case cases[] = {
      {"exact", 0, XzFault::None},
      {"one byte short", -1, XzFault::InflatedSize},
      {"one byte over", 1, XzFault::InflatedSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PayloadFileBuilder builder(Bytes(64, 0x4D));
    uint32_t at = builder.Append(stream);
    for (size_t i = 0; i < members.size(); ++i) {
      uint32_t size = static_cast<uint32_t>(members[i].size());
      if (i + 1 == members.size()) size = static_cast<uint32_t>(static_cast<int>(size) + c.delta);
      builder.AddRow(at, static_cast<uint32_t>(stream.size()), size,
                     NameField("m" + std::to_string(i)));
    }
    Bytes file = builder.Finish();
    MemoryFile memory(file);
    PayloadTrailer trailer;
    HeapBuffer directory;
    ASSERT_TRUE(ReadPayloadTrailer(memory, trailer));
    ASSERT_TRUE(ReadPayloadDirectory(memory, trailer, directory));
    HeapBuffer codecs, shared;
    ASSERT_TRUE(ReadRowCodecs(memory, directory.get(), trailer.entryCount, codecs));
    int reads = memory.reads();
    ASSERT_TRUE(ReadGroupedRowCodecs(memory, directory.get(), trailer.entryCount, shared));
    EXPECT_EQ(memory.reads(), reads + 1);  // one stream's start, shared by every row
    const bool* xz = reinterpret_cast<const bool*>(codecs.get());
    EXPECT_EQ(memcmp(xz, shared.get(), trailer.entryCount), 0);
    PayloadGroup group =
        PayloadGroupAt(directory.get(), trailer.entryCount, xz, 0, PayloadMeaning::Groups);
    EXPECT_EQ(group.rowCount, members.size());
    HeapBuffer stored;
    XzStream found;
    EXPECT_EQ(ReadPayloadGroupStream(memory, directory.get(), group, stored, found), c.fault);
    if (c.fault != XzFault::None) {
      EXPECT_EQ(stored.get(), nullptr);
      continue;
    }
    Bytes decoded(group.inflatedSize);
    EXPECT_EQ(DecodeXzBlocksInOrder(found, decoded.data()), XzFault::None);
    EXPECT_EQ(decoded, Join(members));
  }
}

TEST(PayloadGroups, RangesDecodeOnlyTheirBlocks) {
  // Any stretch of a stream decodes to the same bytes as the whole stream holds there,
  // through the blocks it lies in; a damaged block elsewhere is never touched.
  Bytes data = Sample(10000, 4);
  Bytes stream = XzCompress(data, SmallBlocks(1000));
  XzStream found;
  ASSERT_EQ(CheckXzStream(stream.data(), static_cast<uint32_t>(stream.size()),
                          static_cast<uint32_t>(data.size()), found),
            XzFault::None);
  static const struct {
    uint32_t offset, size;
  } ranges[] = {{0, 0},      {0, 1},      {0, 1000}, {999, 2},   {1000, 1000},
                {500, 3000}, {2500, 500}, {9999, 1}, {0, 10000}, {4321, 0}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.size));
    Bytes out(r.size + 1, 0xEE);
    EXPECT_EQ(XzStreamCursor(found).Read(r.offset, r.size, out.data()), XzFault::None);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + r.size),
              Bytes(data.begin() + r.offset, data.begin() + r.offset + r.size));
    EXPECT_EQ(out[r.size], 0xEE);
  }
  // The first block's CRC64 made wrong: ranges behind it still decode, one in it fails.
  XzBlockWalk walk(found);
  XzBlock first;
  XzFault fault;
  ASSERT_TRUE(walk.Next(first, fault));
  Bytes damaged = stream;
  damaged[first.checkOffset] ^= 1;
  ASSERT_EQ(CheckXzStream(damaged.data(), static_cast<uint32_t>(damaged.size()),
                          static_cast<uint32_t>(data.size()), found),
            XzFault::None);
  Bytes out(2000);
  EXPECT_EQ(XzStreamCursor(found).Read(1000, 2000, out.data()), XzFault::None);
  EXPECT_EQ(XzStreamCursor(found).Read(999, 2, out.data()), XzFault::Check);
}

TEST(PayloadGroups, CursorDecodesEachBlockOnceForMembersInOrder) {
  // Members read in order decode every block once, however many members share it; a
  // member read again from behind walks from the start; a stretch past the end is refused.
  Bytes data = Sample(10000, 5);
  Bytes stream = XzCompress(data, SmallBlocks(1000));
  XzStream found;
  ASSERT_EQ(CheckXzStream(stream.data(), static_cast<uint32_t>(stream.size()),
                          static_cast<uint32_t>(data.size()), found),
            XzFault::None);
  XzStreamCursor cursor(found);
  static const uint32_t members[] = {0, 300, 0, 700, 1, 2999, 5000, 1000};
  uint64_t offset = 0;
  for (uint32_t size : members) {
    SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(size));
    Bytes out(size);
    EXPECT_EQ(cursor.Read(offset, size, out.data()), XzFault::None);
    EXPECT_EQ(out, Bytes(data.begin() + offset, data.begin() + offset + size));
    offset += size;
  }
  EXPECT_EQ(offset, data.size());
  EXPECT_EQ(cursor.decodedBlocks(), 10u);
  Bytes out(10);
  EXPECT_EQ(cursor.Read(4995, 10, out.data()), XzFault::None);
  EXPECT_EQ(out, Bytes(data.begin() + 4995, data.begin() + 5005));
  EXPECT_EQ(cursor.decodedBlocks(), 12u);
  EXPECT_EQ(cursor.Read(9995, 6, out.data()), XzFault::InflatedSize);

  XzStreamCursor alone(found);
  EXPECT_EQ(alone.Read(2500, 10, out.data()), XzFault::None);
  EXPECT_EQ(alone.decodedBlocks(), 1u);
}

}  // namespace
