// The packer's groups: which files share a stream, which blocks get the x86 filter, and
// what BuildPayload writes for them, read back through the launcher's reader of groups.
#include "container/solid_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/payload_writer.h"
#include "format/payload_group_reader.h"
#include "format/payload_groups.h"
#include "format/payload_reader.h"
#include "format/xz_decoder.h"
#include "model/memory_file.h"
#include "support/bytes.h"
#include "test_data.h"

namespace {

std::string Plan(const std::vector<uint64_t>& sizes) {
  std::string plan;
  for (const SolidGroup& group : PlanSolidGroups(sizes)) {
    plan += (plan.empty() ? "" : " ") + std::to_string(group.firstFile) + "+" +
            std::to_string(group.fileCount);
  }
  return plan;
}

TEST(SolidGroups, ConsecutiveFilesUpToTheGroupLimit) {
  // Files go together in their order while their sizes add up to at most 0xFFFFFFFF
  // bytes; empty files join whatever group they stand in.
  const uint64_t most = SolidGroupLimit;
  static const struct {
    const char* what;
    std::vector<uint64_t> sizes;
    const char* plan;
  } cases[] = {
      {"no files", {}, ""},
      {"one empty file", {0}, "0+1"},
      {"small files and empty ones", {5, 0, 7, 0}, "0+4"},
      {"exactly the limit", {most - 10, 10, 0}, "0+3"},
      {"one byte past it", {most - 10, 11, 3}, "0+1 1+2"},
      {"files of the limit each", {most, most, 1}, "0+1 1+1 2+1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Plan(c.sizes), c.plan);
  }
  std::vector<uint64_t> sizes = {4, 0, 6, 9};
  std::vector<SolidGroup> groups = PlanSolidGroups(sizes);
  EXPECT_EQ(MemberOffsets(groups, sizes), (std::vector<uint64_t>{0, 4, 4, 10}));
}

TEST(SolidGroups, BlocksComeInFoursBeyondOne) {
  // Up to SolidBlockSize one block; beyond it a multiple of four blocks, none larger than
  // SolidBlockSize, equal within a byte.
  const uint64_t block = SolidBlockSize;
  static const struct {
    uint64_t size;
    uint64_t blocks;
  } cases[] = {{0, 1},         {1, 1},
               {block, 1},     {block + 1, 4},
               {4 * block, 4}, {4 * block + 1, 8},
               {200000000, 8}, {9 * block - 5, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    size_t size = SolidBlockSizeFor(c.size);
    EXPECT_LE(size, SolidBlockSize);
    uint64_t blocks = c.size == 0 ? 1 : (c.size + size - 1) / size;
    EXPECT_EQ(blocks, c.blocks);
    if (blocks > 1) {
      EXPECT_LT(blocks * size - c.size, blocks);
    }
  }
}

TEST(SolidGroups, BlocksMostlyOfCodeGetTheX86Filter) {
  // Files: 100 bytes of code, 50 of text, 0 of code, 100 of text, 30 of code.
  std::vector<uint64_t> sizes = {100, 50, 0, 100, 30};
  std::vector<bool> x86 = {true, false, true, false, true};
  std::vector<SolidGroup> groups = PlanSolidGroups(sizes);
  std::vector<uint64_t> offsets = MemberOffsets(groups, sizes);
  static const struct {
    uint64_t start;
    size_t length;
    bool x86;
  } cases[] = {
      {0, 100, true},   {0, 200, true},  {0, 201, false}, {100, 50, false}, {50, 100, true},
      {51, 100, false}, {250, 30, true}, {220, 60, true}, {219, 60, false}, {150, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.length));
    EXPECT_EQ(SolidBlockTakesX86(groups[0], sizes, offsets, x86, c.start, c.length), c.x86);
  }
}

std::vector<PackItem> Items() {
  return {{"alpha.dll", Text(70000, 1)},
          {"empty.txt", {}},
          {"one", {0x5a}},
          {"noise.bin", Noise(262145, 9)},
          {"Installer.exe", Mixed(790753)},
          {"last.txt", Text(65536, 2)}};
}

Bytes Build(const std::vector<PackItem>& items, bool solid, unsigned workers) {
  PayloadSettings settings;
  settings.codec = Codec::Xz;
  settings.solid = solid;
  settings.workers = workers;
  Bytes payload = Bytes(512, 0x4D);
  Bytes tail;
  std::string error;
  EXPECT_TRUE(BuildPayloadWithSettings(512, items, settings, tail, error)) << error;
  payload.insert(payload.end(), tail.begin(), tail.end());
  return payload;
}

TEST(SolidGroups, BuildPayloadStoresTheFilesAsOneGroup) {
  // With xz the files share one stream: every row names it, it decodes to the files one
  // after another, and each member decodes alone to its file. The same bytes come out
  // whatever the number of workers; --no-solid gives every file a stream of its own.
  const std::vector<PackItem> items = Items();
  Bytes file = Build(items, true, 1);
  EXPECT_EQ(Build(items, true, 3), file);
  EXPECT_EQ(Build(items, true, 0), file);
  MemoryFile memory(file);
  PayloadTrailer trailer;
  HeapBuffer directory;
  ASSERT_TRUE(ReadPayloadTrailer(memory, trailer));
  ASSERT_TRUE(ReadPayloadDirectory(memory, trailer, directory));
  ASSERT_EQ(trailer.entryCount, items.size());
  HeapBuffer codecs;
  ASSERT_TRUE(ReadRowCodecs(memory, directory.get(), trailer.entryCount, codecs));
  const bool* xz = reinterpret_cast<const bool*>(codecs.get());
  PayloadGroup group =
      PayloadGroupAt(directory.get(), trailer.entryCount, xz, 0, PayloadMeaning::Groups);
  EXPECT_EQ(group.rowCount, items.size());
  PayloadGroupCheck check =
      CheckPayloadGroups(directory.get(), trailer.entryCount, xz, PayloadMeaning::Groups);
  EXPECT_EQ(check.fault, PayloadGroupFault::None);
  HeapBuffer stored;
  XzStream stream;
  ASSERT_EQ(ReadPayloadGroupStream(memory, directory.get(), group, stored, stream), XzFault::None);
  for (uint32_t row = 0; row < trailer.entryCount; ++row) {
    SCOPED_TRACE(items[row].name);
    const Bytes& contents = items[row].contents;
    Bytes member(contents.size() + 1);
    EXPECT_EQ(XzStreamCursor(stream).Read(PayloadMemberOffset(directory.get(), group, row),
                                          static_cast<uint32_t>(contents.size()), member.data()),
              XzFault::None);
    member.pop_back();
    EXPECT_EQ(member, contents);
  }

  Bytes apart = Build(items, false, 0);
  MemoryFile apartMemory(apart);
  ASSERT_TRUE(ReadPayloadTrailer(apartMemory, trailer));
  ASSERT_TRUE(ReadPayloadDirectory(apartMemory, trailer, directory));
  for (uint32_t row = 0; row < trailer.entryCount; ++row) {
    PayloadEntry entry;
    PayloadRow::At(directory.get(), row).Decode(entry);
    HeapBuffer contents;
    ASSERT_TRUE(InflatePayloadEntry(apartMemory, entry, contents));
    EXPECT_EQ(Bytes(contents.get(), contents.get() + entry.inflatedSize), items[row].contents);
    if (row > 0) {
      EXPECT_NE(entry.streamOffset, PayloadRow::At(directory.get(), row - 1).streamOffset());
    }
  }
  EXPECT_LT(file.size(), apart.size());
}

}  // namespace
