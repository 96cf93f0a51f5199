// stagelift-pack driven as a program: what it writes reads back through the launcher's
// reader, list and verify report on it, and every refusal leaves the directory as it was.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "container/payload_layout.h"
#include "container/payload_writer.h"
#include "format/launcher_features.h"
#include "format/payload_format.h"
#include "format/pe_image.h"
#include "format/xz_stream.h"
#include "image/resource_tree.h"
#include "pack_tool_fixture.h"
#include "support/bytes.h"
#include "support/payload_bytes.h"
#include "support/pe_bytes.h"
#include "support/xz_bytes.h"
#include "test_data.h"
#include "tool_runner.h"

namespace {

TEST_F(PackTool, RoundTripsThroughTheLaunchersReader) {
  // The output is the image, then the files in order under their chosen names; list shows
  // each row and verify passes.
  ToolRun run = Pack({PathOf("app.exe"), "--name", "Library.dll", PathOf("lib.dll"),
                      "readme.txt=" + PathOf("empty.txt")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");  // quiet when standard error is no terminal
  EXPECT_EQ(run.out, "");
  Bytes file = Read("Setup.exe");
  ASSERT_GT(file.size(), image_.size());
  EXPECT_EQ(Bytes(file.begin(), file.begin() + image_.size()), image_);

  std::vector<std::pair<std::string, Bytes>> rows;
  std::string error;
  ASSERT_TRUE(ReadBackPayload(file, rows, error)) << error;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].first, "app.exe");
  EXPECT_EQ(rows[0].second, Read("app.exe"));
  EXPECT_EQ(rows[1].first, "Library.dll");
  EXPECT_EQ(rows[1].second, Read("lib.dll"));
  EXPECT_EQ(rows[2].first, "readme.txt");
  EXPECT_TRUE(rows[2].second.empty());
  EXPECT_EQ(Names(), (std::vector<std::string>{"Installer.exe", "Setup.exe", "app.exe", "empty.txt",
                                               "lib.dll"}));

  ToolRun list = RunTool({"list", PathOf("Setup.exe")});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  PayloadTrailer trailer;
  ASSERT_TRUE(DecodePayloadTrailer(&file[file.size() - 16], trailer));
  EXPECT_EQ(trailer.payloadStart, image_.size());
  for (uint32_t i = 0; i < trailer.entryCount; ++i) {
    PayloadEntry entry;
    DecodePayloadEntry(&file[trailer.directoryOffset + 76 * i], entry);
    char line[200];
    snprintf(line, sizeof line, "%-11s  %12u  %12u  %12u  zlib\n", entry.name, entry.storedSize,
             entry.inflatedSize, entry.streamOffset);
    SCOPED_TRACE(entry.name);
    EXPECT_TRUE(Contains(list.out, line)) << list.out;
  }
  EXPECT_TRUE(Contains(list.out, "3 files, ")) << list.out;
  EXPECT_TRUE(Contains(list.out, "\nthe launcher starts \"app.exe\" (row 1)\n")) << list.out;

  ToolRun verify = RunTool({"verify", PathOf("Setup.exe")});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_TRUE(Contains(verify.out, "payload verified: 3 files, 1000000 bytes inflated"))
      << verify.out;
}

TEST_F(PackTool, KeepsUtf8NamesByteForByte) {
  // Names outside any ANSI code page, from a file's own name and from NAME=PATH, are
  // stored byte for byte and listed as they are; the 63-byte limit counts bytes.
  Write("Прочти.txt", BytesOf("Прочти меня"));
  Write("说明 🚀.txt", Text(1000, 2));
  std::string name63, name64;  // 21 characters of three bytes each, and one more byte
  for (int i = 0; i < 21; ++i) name63 += "说";
  name64 = name63 + "x";
  ToolRun run = Pack({PathOf("app.exe"), PathOf("Прочти.txt"), "说明.txt=" + PathOf("说明 🚀.txt"),
                      name63 + "=" + PathOf("empty.txt")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::pair<std::string, Bytes>> rows;
  std::string error;
  ASSERT_TRUE(ReadBackPayload(Read("Setup.exe"), rows, error)) << error;
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].first, "Прочти.txt");
  EXPECT_EQ(rows[1].second, BytesOf("Прочти меня"));
  EXPECT_EQ(rows[2].first, "说明.txt");
  EXPECT_EQ(rows[2].second, Text(1000, 2));
  EXPECT_EQ(rows[3].first, name63);
  ToolRun list = RunTool({"list", PathOf("Setup.exe")});
  EXPECT_TRUE(Contains(list.out, "Прочти.txt ")) << list.out;
  EXPECT_TRUE(Contains(list.out, "说明.txt ")) << list.out;

  ToolRun tooLong = Pack({PathOf("app.exe"), name64 + "=" + PathOf("empty.txt")}, {}, "long.exe");
  EXPECT_EQ(tooLong.exitCode, 1);
  EXPECT_TRUE(Contains(tooLong.err, "64 bytes, but a stored name has at most 63")) << tooLong.err;
  EXPECT_FALSE(Exists("long.exe"));
}

TEST_F(PackTool, WritesWhatBuildPayloadBuilds) {
  // The tool and the library behind the end-to-end tests make the same bytes, at each level.
  for (int level : {0, 1, 6, 9, 12}) {
    SCOPED_TRACE(level);
    ToolRun run = Pack(DefaultItems(), {"--level", std::to_string(level)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<PackItem> items = {
        {"app.exe", Read("app.exe")}, {"lib.dll", Read("lib.dll")}, {"readme.txt", {}}};
    Bytes payload;
    std::string error;
    ASSERT_TRUE(BuildPayload(static_cast<uint32_t>(image_.size()), items, level, payload, error))
        << error;
    Bytes expected = image_;
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(Read("Setup.exe"), expected);
  }
}

TEST_F(PackTool, PacksXzOnlyForALauncherThatReadsIt) {
  // For a launcher with the xz feature the tool writes what BuildPayloadParts builds with
  // xz, its checksum over the whole file, at the default level and at 0: groups for a
  // launcher that reads them, one stream per file with --no-solid. A launcher that reads
  // xz but not groups is refused for groups, naming --no-solid; one without the xz
  // feature, or from before the features resource, is refused before anything is written.
  const std::vector<PackItem> items = {
      {"app.exe", Read("app.exe")}, {"lib.dll", Read("lib.dll")}, {"readme.txt", {}}};
  static const struct {
    const char* what;
    uint32_t features;
    bool solid;
  } cases[] = {
      {"groups", LauncherFeatureXz | LauncherFeatureSolidGroups | 0x80000000u, true},
      {"one stream a file", LauncherFeatureXz | LauncherFeatureSolidGroups, false},
      {"one stream a file, a launcher without groups", LauncherFeatureXz, false},
  };
  for (const auto& c : cases) {
    Write("Installer.exe", ImageReading(c.features));
    for (int level : {0, 9}) {
      SCOPED_TRACE(std::string(c.what) + ", level " + std::to_string(level));
      std::vector<std::string> options = {"--codec", "xz", "--level", std::to_string(level)};
      if (!c.solid) options.push_back("--no-solid");
      ToolRun run = Pack(DefaultItems(), options);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      PayloadSettings settings;
      settings.codec = Codec::Xz;
      settings.level = level;
      settings.solid = c.solid;
      Bytes expected = Read("Installer.exe"), payload;
      std::string error;
      ASSERT_TRUE(BuildPayloadWithSettings(static_cast<uint32_t>(expected.size()), items, settings,
                                           payload, error))
          << error;
      expected.insert(expected.end(), payload.begin(), payload.end());
      SetPeChecksum(expected);
      EXPECT_EQ(Read("Setup.exe"), expected);
    }
  }
  ToolRun grouped = Pack(DefaultItems(), {"--codec", "xz"}, "Refused.exe");
  EXPECT_EQ(grouped.exitCode, 1);
  EXPECT_TRUE(Contains(grouped.err, "not groups")) << grouped.err;
  EXPECT_TRUE(Contains(grouped.err, "--no-solid")) << grouped.err;
  for (uint32_t features : {0u, 0x80000000u}) {
    SCOPED_TRACE(features);
    Write("Installer.exe", ImageReading(features));
    for (bool solid : {true, false}) {
      std::vector<std::string> options = {"--codec", "xz"};
      if (!solid) options.push_back("--no-solid");
      ToolRun run = Pack(DefaultItems(), options, "Refused.exe");
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_TRUE(Contains(run.err, "cannot read xz streams")) << run.err;
    }
    EXPECT_EQ(Pack(DefaultItems(), {}, "Zlib.exe").exitCode, 0);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"Installer.exe", "Setup.exe", "Zlib.exe", "app.exe",
                                               "empty.txt", "lib.dll"}));
}

// A launcher whose payload holds one group of three members between two zlib rows,
// written here byte by byte: the group's stream in blocks of 4096 bytes, its members
// `sizes` as the rows state them (the stream holds `contents`), after `image`; with
// `lateRow` one more zlib row after the program.
struct GroupedLauncher {
  Bytes file;
  uint32_t streamAt = 0;
  Bytes stream;
};
GroupedLauncher MakeGroupedLauncher(const Bytes& image, const std::vector<Bytes>& contents,
                                    std::vector<uint32_t> sizes = {}, bool lateRow = false) {
  Bytes joined;
  for (const Bytes& member : contents) joined.insert(joined.end(), member.begin(), member.end());
  for (size_t i = sizes.size(); i < contents.size(); ++i) {
    sizes.push_back(static_cast<uint32_t>(contents[i].size()));
  }
  XzOptions blocks;
  blocks.blockSize = 4096;
  GroupedLauncher launcher;
  launcher.stream = XzCompress(joined, blocks);
  PayloadFileBuilder builder(image);
  Bytes first = Text(1000, 7), last = Text(500, 8);
  builder.AddFile("first.txt", ZlibCompress(first), static_cast<uint32_t>(first.size()));
  launcher.streamAt = builder.Append(launcher.stream);
  for (size_t i = 0; i < contents.size(); ++i) {
    builder.AddRow(launcher.streamAt, static_cast<uint32_t>(launcher.stream.size()), sizes[i],
                   NameField("member" + std::to_string(i) + ".bin"));
  }
  builder.AddFile("setup.exe", ZlibCompress(last), static_cast<uint32_t>(last.size()));
  if (lateRow)
    builder.AddFile("late.txt", ZlibCompress(first), static_cast<uint32_t>(first.size()));
  launcher.file = builder.Finish();
  return launcher;
}

TEST_F(PackTool, ReadsGroupsAsTheLauncherImageDoes) {
  // Behind a launcher that reads groups, list shows each row's group, verify passes,
  // extract writes every member exactly, and a member alone comes out of its blocks
  // alone (the first block damaged, the last member still extracts). Behind one that
  // does not, the same rows are copies, which verify refuses.
  const std::vector<Bytes> members = {Text(5000, 1), Bytes(), Mixed(12000), Text(3000, 2)};
  const Bytes groups = ImageReading(LauncherFeatureXz | LauncherFeatureSolidGroups);
  GroupedLauncher launcher = MakeGroupedLauncher(groups, members);
  Write("Grouped.exe", launcher.file);
  ToolRun list = RunTool({"list", PathOf("Grouped.exe")});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_TRUE(Contains(list.out, "codec  group\n")) << list.out;
  EXPECT_TRUE(Contains(list.out, "zlib   -\n")) << list.out;
  EXPECT_TRUE(Contains(list.out, "xz     1\n")) << list.out;
  // The group's stream counts once among the bytes stored.
  EXPECT_TRUE(Contains(
      list.out, "6 files, " + std::to_string(launcher.file.size() - groups.size() - 6 * 76 - 16) +
                    " bytes stored"))
      << list.out;
  ToolRun json = RunTool({"list", "--json", PathOf("Grouped.exe")});
  EXPECT_TRUE(Contains(json.out, "\"codec\": \"xz\",\n      \"group\": 1,")) << json.out;
  EXPECT_TRUE(Contains(json.out, "\"codec\": \"zlib\",\n      \"group\": null,")) << json.out;
  ToolRun verify = RunTool({"verify", PathOf("Grouped.exe")});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  ToolRun extract = RunTool({"extract", PathOf("Grouped.exe"), "-C", PathOf("out")});
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  for (size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(Read("out/member" + std::to_string(i) + ".bin"), members[i]);
  }

  Bytes damaged = launcher.file;
  damaged[launcher.streamAt + XzStreamHeaderSize + 20] ^= 0x55;  // in the first block's data
  Write("Damaged.exe", damaged);
  extract = RunTool({"extract", PathOf("Damaged.exe"), "-C", PathOf("one"), "member3.bin"});
  EXPECT_EQ(extract.exitCode, 0) << extract.err;
  EXPECT_EQ(Read("one/member3.bin"), members[3]);
  verify = RunTool({"verify", PathOf("Damaged.exe")});
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_TRUE(Contains(verify.err,
                       "row 2 (\"member0.bin\") is bad: its group's stream (rows 2 to "
                       "5) is damaged (xz: "))
      << verify.err;

  Write("Copies.exe", MakeGroupedLauncher(ImageReading(LauncherFeatureXz), members).file);
  list = RunTool({"list", PathOf("Copies.exe")});
  EXPECT_FALSE(Contains(list.out, "group")) << list.out;
  verify = RunTool({"verify", PathOf("Copies.exe")});
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_TRUE(Contains(verify.err, "row 2 (\"member0.bin\") is bad: its stream is damaged (xz: "))
      << verify.err;
}

TEST_F(PackTool, ReadsALargeMemberInPieces) {
  // A member of several mebibytes over many blocks comes out in pieces, byte for byte,
  // through verify and extract; a block damaged past its first mebibyte stops extract
  // after pieces were written, and what was written of it is removed.
  const std::vector<Bytes> members = {Text(3000, 2), Mixed((5u << 19) + 123)};
  GroupedLauncher launcher =
      MakeGroupedLauncher(ImageReading(LauncherFeatureXz | LauncherFeatureSolidGroups), members);
  Write("Large.exe", launcher.file);
  ToolRun verify = RunTool({"verify", PathOf("Large.exe")});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  ToolRun extract = RunTool({"extract", PathOf("Large.exe"), "-C", PathOf("out")});
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  EXPECT_EQ(Read("out/member1.bin"), members[1]);

  Bytes damaged = launcher.file;
  damaged[launcher.streamAt + launcher.stream.size() * 3 / 4] ^= 0x55;
  Write("Damaged.exe", damaged);
  extract = RunTool({"extract", PathOf("Damaged.exe"), "-C", PathOf("bad")});
  EXPECT_EQ(extract.exitCode, 1);
  EXPECT_TRUE(Contains(extract.err,
                       "row 3 (\"member1.bin\") is bad: its group's stream (rows 2 to 3) is "
                       "damaged (xz: "))
      << extract.err;
  EXPECT_EQ(Read("bad/member0.bin"), members[0]);
  EXPECT_FALSE(Exists("bad/member1.bin"));
}

TEST_F(PackTool, RefusesDamagedGroups) {
  // Members that do not add up to what the stream holds, and a row that shares a group's
  // stream without following it or with another stored size: verify names the row, and
  // extract writes nothing from it on.
  const std::vector<Bytes> members = {Text(5000, 1), Bytes(), Mixed(12000)};
  const Bytes image = ImageReading(LauncherFeatureXz | LauncherFeatureSolidGroups);
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"one byte short", MakeGroupedLauncher(image, members, {5000, 0, 11999}).file,
                   "row 2 (\"member0.bin\") is bad: the files of its group (rows 2 to 4) take "
                   "16999 bytes together, which is not what the group's xz stream decodes to"});
  cases.push_back({"one byte over", MakeGroupedLauncher(image, members, {5000, 1, 12000}).file,
                   "take 17001 bytes together"});
  // The row after the program made to name the group's stream: not following it, and
  // with another stored size.
  GroupedLauncher launcher = MakeGroupedLauncher(image, members, {}, true);
  PayloadTrailer trailer;
  ASSERT_TRUE(DecodePayloadTrailer(&launcher.file[launcher.file.size() - 16], trailer));
  const size_t lastRow = trailer.directoryOffset + 76 * (trailer.entryCount - 1);
  for (uint32_t stored : {static_cast<uint32_t>(launcher.stream.size()), 12345u}) {
    Bytes file = launcher.file;
    StoreU32(&file[lastRow], launcher.streamAt);
    StoreU32(&file[lastRow + 4], stored);
    cases.push_back({stored == 12345u ? "another stored size" : "not following", file,
                     stored == 12345u
                         ? "row 6 (\"late.txt\") is bad: its xz stream starts where another "
                           "row's does, with another stored size (row 4)"
                         : "row 6 (\"late.txt\") is bad: it shares its xz stream with a row it "
                           "does not follow (row 4)"});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string name = "Bad" + std::to_string(i) + ".exe";
    Write(name, cases[i].file);
    ToolRun verify = RunTool({"verify", PathOf(name)});
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_TRUE(Contains(verify.err, cases[i].message)) << verify.err;
    ToolRun extract = RunTool({"extract", PathOf(name), "-C", PathOf("bad" + std::to_string(i))});
    EXPECT_EQ(extract.exitCode, 1);
    EXPECT_TRUE(Contains(extract.err, "is bad")) << extract.err;
  }
}

TEST_F(PackTool, SameInputsGiveTheSameBytes) {
  // One worker, several, one per core, and a second run: byte for byte the same output,
  // at the default level and at the smallest.
  ASSERT_EQ(Pack(DefaultItems(), {}, "a.exe").exitCode, 0);
  ASSERT_EQ(Pack(DefaultItems(), {}, "b.exe").exitCode, 0);
  ASSERT_EQ(Pack(DefaultItems(), {"--jobs", "1"}, "c.exe").exitCode, 0);
  ASSERT_EQ(Pack(DefaultItems(), {"--jobs", "7"}, "d.exe").exitCode, 0);
  Bytes reference = Read("a.exe");
  for (const char* name : {"b.exe", "c.exe", "d.exe"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Read(name), reference);
  }
  ASSERT_EQ(Pack(DefaultItems(), {"--level", "12", "--jobs", "1"}, "e.exe").exitCode, 0);
  ASSERT_EQ(Pack(DefaultItems(), {"--level", "12", "--jobs", "8"}, "f.exe").exitCode, 0);
  EXPECT_EQ(Read("e.exe"), Read("f.exe"));
  EXPECT_NE(Read("e.exe"), reference);
}

TEST_F(PackTool, ReplacesAnExistingOutputOnlyWhenDone) {
  // An existing output is replaced by a complete launcher, and no temporary file stays.
  Write("Setup.exe", BytesOf("an older launcher"));
  ToolRun run = Pack(DefaultItems());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::pair<std::string, Bytes>> rows;
  std::string error;
  EXPECT_TRUE(ReadBackPayload(Read("Setup.exe"), rows, error)) << error;
  EXPECT_EQ(Names(), (std::vector<std::string>{"Installer.exe", "Setup.exe", "app.exe", "empty.txt",
                                               "lib.dll"}));
}

TEST_F(PackTool, RefusalsLeaveNothingBehind) {
  // Each refusal exits non-zero with a message naming the cause, writes no output, leaves
  // no temporary file, and leaves an existing output as it was.
  Write("Setup.exe", BytesOf("old"));
  Write("bad.ico", BytesOf("not an icon file at all"));
  Write("huge.ico", {});
  std::filesystem::resize_file(PathOf("huge.ico"), 16 * 1024 * 1024 + 1);
  ASSERT_TRUE(std::filesystem::create_directory(PathOf("folder")));
  ASSERT_EQ(Pack(DefaultItems(), {}, "packed.exe").exitCode, 0);
  static const struct {
    const char* what;
    std::vector<std::string> args;  // {} stands for -o Setup.exe --launcher Installer.exe
    int exitCode;
    const char* message;
  } cases[] = {
      {"name of 64 characters", {std::string(64, 'n') + "=@app.exe"}, 1, "at most 63"},
      {"empty name", {"=@app.exe"}, 1, "may not be empty"},
      {"backslash in a name", {"sub\\a.exe=@app.exe"}, 1, "'\\' or '/'"},
      {"colon in a name", {"a.exe:s=@app.exe"}, 1, "':'"},
      {"dot", {"--name", ".", "@app.exe"}, 1, "not file names"},
      {"dot dot", {"--name", "..", "@app.exe"}, 1, "not file names"},
      {"device name", {"CON=@app.exe"}, 1, "reserved device name"},
      {"device name with extension", {"nul.txt=@app.exe", "@lib.dll"}, 1, "reserved device name"},
      {"device name in other case", {"@app.exe", "cOm1.dll=@lib.dll"}, 1, "reserved device name"},
      {"question mark", {"a?b.dll=@lib.dll", "@app.exe"}, 1, "Windows does not allow"},
      {"asterisk", {"*.dll=@lib.dll", "@app.exe"}, 1, "Windows does not allow"},
      {"control character", {"a\tb.dll=@lib.dll", "@app.exe"}, 1, "Windows does not allow"},
      {"trailing dot", {"app.exe.=@app.exe"}, 1, "trailing space or dot"},
      {"trailing space", {"app.exe =@app.exe"}, 1, "trailing space or dot"},
      {"duplicate name", {"@app.exe", "app.exe=@lib.dll"}, 1, "the same name"},
      {"duplicate in other case", {"@app.exe", "APP.EXE=@lib.dll"}, 1, "ignore case"},
      {"duplicate in other Cyrillic case",
       {"@app.exe", "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x87\xD1\x82\xD0\xB8.txt=@lib.dll",  // Прочти.txt
        "\xD0\x9F\xD0\xA0\xD0\x9E\xD0\xA7\xD0\xA2\xD0\x98.txt=@empty.txt"},  // ПРОЧТИ.txt
       1,
       "ignore case"},
      {"work directory name too long for the stored names",
       {"--work-directory-name", std::string(55, 'w'), "@app.exe",
        std::string(40, 'n') + ".dll=@lib.dll"},
       1,
       "more than 94 bytes together"},
      // 94 bytes pass that check; this test's launcher image is then no image to brand.
      {"work directory name at the bound",
       {"--work-directory-name", std::string(55, 'w'), "@app.exe",
        std::string(35, 'n') + ".dll=@lib.dll"},
       1,
       "cannot be branded"},
      {"missing file", {"@app.exe", "@missing.dll"}, 1, "does not exist"},
      {"directory as file", {"@app.exe", "@folder"}, 1, "not a regular file"},
      {"output is an input",
       {"-o", "@lib.dll", "--launcher", "@Installer.exe", "@app.exe", "@lib.dll"},
       1,
       "never overwrites its inputs"},
      {"output is the launcher",
       {"-o", "@Installer.exe", "--launcher", "@Installer.exe", "@app.exe"},
       1,
       "never overwrites its inputs"},
      {"output spelled otherwise",
       {"-o", "@folder/../lib.dll", "--launcher", "@Installer.exe", "@app.exe", "@lib.dll"},
       1,
       "never overwrites"},
      {"output is a directory",
       {"-o", "@folder", "--launcher", "@Installer.exe", "@app.exe"},
       1,
       "not a regular file"},
      {"launcher already packed",
       {"-o", "@Setup.exe", "--launcher", "@packed.exe", "@app.exe"},
       1,
       "already carries a payload"},
      {"missing launcher",
       {"-o", "@Setup.exe", "--launcher", "@none.exe", "@app.exe"},
       1,
       "does not exist"},
      {"level 13", {"--level", "13", "@app.exe"}, 2, "--level takes a number from 0 to 12"},
      {"xz level 10",
       {"--codec", "xz", "--level", "10", "@app.exe"},
       2,
       "--level takes a number from 0 to 9 with --codec xz"},
      {"xz for a launcher from before it",
       {"--codec", "xz", "@app.exe"},
       1,
       "cannot read xz streams"},
      {"level not a number", {"--level", "high", "@app.exe"}, 2, "0 to 12"},
      {"jobs 0", {"--jobs", "0", "@app.exe"}, 2, "--jobs"},
      {"unknown option", {"--fast", "@app.exe"}, 2, "unknown option --fast"},
      {"--name without a file", {"@app.exe", "--name", "a.dll"}, 2, "not followed by a FILE"},
      {"no files", {}, 2, "no FILE"},
      {"no output", {"--launcher", "@Installer.exe", "@app.exe"}, 2, "no output"},
      {"no launcher, none installed",
       {"-o", "@Setup.exe", "@app.exe"},
       1,
       "no launcher image given, and none is installed with stagelift-pack"},
      {"malformed icon", {"--icon", "@bad.ico", "@app.exe"}, 1, "bad.ico: not an icon file"},
      {"missing icon", {"--icon", "@none.ico", "@app.exe"}, 1, "does not exist"},
      {"icon over 16 MiB",
       {"--icon", "@huge.ico", "@app.exe"},
       1,
       "huge.ico is 16777217 bytes; an icon file may have at most 16 MiB (16777216 bytes)"},
      {"output is the icon",
       {"-o", "@bad.ico", "--launcher", "@Installer.exe", "--icon", "@bad.ico", "@app.exe"},
       1,
       "never overwrites its inputs"},
      {"branding what is no executable image",
       {"--execution-level", "asInvoker", "@app.exe"},
       1,
       "not a Windows executable image"},
      {"unknown version string",
       {"--version-string", "Company=Acme", "@app.exe"},
       2,
       "unknown name \"Company\"; the version record's strings are Comments, CompanyName"},
      {"version string without a value",
       {"--version-string", "CompanyName", "@app.exe"},
       2,
       "NAME=VALUE"},
      {"file version of three parts", {"--file-version", "1.2.3", "@app.exe"}, 2, "A.B.C.D"},
      {"product version out of range",
       {"--product-version=1.2.3.65536", "@app.exe"},
       2,
       "--product-version takes four numbers from 0 to 65535"},
      {"unknown execution level",
       {"--execution-level", "administrator", "@app.exe"},
       2,
       "asInvoker, highestAvailable or requireAdministrator, not \"administrator\""},
  };
  const std::vector<std::string> before = Names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    bool explicitFiles = false;
    for (const std::string& arg : c.args) explicitFiles |= arg == "-o" || arg == "--launcher";
    if (!explicitFiles) args = {"-o", PathOf("Setup.exe"), "--launcher", PathOf("Installer.exe")};
    for (std::string arg : c.args) {
      size_t at = arg.find('@');
      if (at != std::string::npos) arg = arg.substr(0, at) + PathOf(arg.substr(at + 1));
      args.push_back(arg);
    }
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_TRUE(Contains(run.err, "stagelift-pack: error: ")) << run.err;
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(Read("Setup.exe"), BytesOf("old"));
    EXPECT_EQ(Read("lib.dll"), Text(300000, 4));
    EXPECT_EQ(Read("Installer.exe"), image_);
  }
}

TEST_F(PackTool, WarnsAboutThePrograms) {
  // Without an .exe nothing would be started; with several the last one is; both warn and
  // still pack.
  static const struct {
    const char* what;
    std::vector<std::string> names;
    const char* warning;
  } cases[] = {
      {"no program", {"a.dll", "b.txt"}, "no stored name ends in \".exe\""},
      {"two programs",
       {"first.exe", "b.dll", "Second.EXE"},
       "starts the last of them, "
       "\"Second.EXE\""},
      {"name without dot", {"setupexe"}, "no stored name ends in \".exe\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> items;
    for (const std::string& name : c.names) items.push_back(name + "=" + PathOf("lib.dll"));
    ToolRun run = Pack(items);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "stagelift-pack: warning: ")) << run.err;
    EXPECT_TRUE(Contains(run.err, c.warning)) << run.err;
    std::vector<std::pair<std::string, Bytes>> rows;
    std::string error;
    EXPECT_TRUE(ReadBackPayload(Read("Setup.exe"), rows, error)) << error;
  }
}

TEST_F(PackTool, PacksFromTheLauncherInstalledWithIt) {
  // Without --launcher, a copy of the tool in PREFIX/bin packs from
  // PREFIX/share/stagelift/Installer.exe, else from Installer.exe beside it; with neither
  // it names both places and writes nothing.
#ifdef _WIN32
  const std::string separator = "\\", program = "stagelift-pack.exe";
#else
  const std::string separator = "/", program = "stagelift-pack";
#endif
  namespace fs = std::filesystem;
  const std::string bin = "prefix" + separator + "bin";
  const std::string share = "prefix" + separator + "share" + separator + "stagelift";
  ASSERT_TRUE(fs::create_directories(PathOf(bin)));
  ASSERT_TRUE(fs::create_directories(PathOf(share)));
  const std::string tool = PathOf(bin + separator + program);
  fs::copy_file(ToolPath(), tool);
  const std::vector<std::string> args = {"-o", PathOf("Setup.exe"), PathOf("app.exe")};
  Bytes beside = image_;
  beside[2] ^= 1;
  static const struct {
    const char* what;
    bool shared, beside;
  } cases[] = {{"in share/stagelift", true, true}, {"beside the tool", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.shared) Write(share + separator + "Installer.exe", image_);
    if (!c.shared) fs::remove(PathOf(share + separator + "Installer.exe"));
    if (c.beside) Write(bin + separator + "Installer.exe", beside);
    ToolRun run = RunProgram(tool, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes& expected = c.shared ? image_ : beside;
    Bytes packed = Read("Setup.exe");
    ASSERT_GT(packed.size(), expected.size());
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + expected.size()), expected);
  }
  fs::remove(PathOf(bin + separator + "Installer.exe"));
  fs::remove(PathOf("Setup.exe"));
  ToolRun run = RunProgram(tool, args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Contains(run.err, "none is installed with stagelift-pack (neither ")) << run.err;
  EXPECT_TRUE(Contains(run.err, share + separator + "Installer.exe nor ")) << run.err;
  EXPECT_TRUE(Contains(run.err, "give one with --launcher Installer.exe")) << run.err;
  EXPECT_FALSE(Exists("Setup.exe"));
}

// Overwrites 4 bytes of `file` at `offset` with `value`.
void Poke(Bytes& file, size_t offset, uint32_t value) { StoreU32(&file[offset], value); }

TEST_F(PackTool, VerifyNamesTheFirstBadRow) {
  // A damaged launcher fails verify with exit 1, naming the first bad row (or the damaged
  // trailer or directory); rows after it are not looked at.
  ASSERT_EQ(Pack({"a.dll=" + PathOf("lib.dll"), "b.dll=" + PathOf("lib.dll"), PathOf("app.exe"),
                  "d.txt=" + PathOf("lib.dll")})
                .exitCode,
            0);
  const Bytes good = Read("Setup.exe");
  PayloadTrailer trailer;
  ASSERT_TRUE(DecodePayloadTrailer(&good[good.size() - 16], trailer));
  auto row = [&](int i) { return static_cast<size_t>(trailer.directoryOffset) + 76 * i; };
  auto stream = [&](int i) { return static_cast<size_t>(LoadU32(&good[row(i)])); };
  auto stored = [&](int i) { return static_cast<size_t>(LoadU32(&good[row(i) + 4])); };
  auto inflated = [&](int i) { return LoadU32(&good[row(i) + 8]); };
  const size_t trailerAt = good.size() - 16;
  static const char* const noLater = "row 4";
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"Adler-32 byte of row 1 and row 3 flipped",
       [&](Bytes& f) {
         f[stream(1) + stored(1) - 1] ^= 1;
         f[stream(3) + stored(3) - 1] ^= 1;
       },
       "row 2 (\"b.dll\") is bad: its stream is damaged (zlib: incorrect data check)"},
      {"deflate data of row 2 damaged", [&](Bytes& f) { f[stream(2) + stored(2) / 2] ^= 0x55; },
       "row 3 (\"app.exe\") is bad: its stream is damaged (zlib: "},
      {"row 1 stored size 8 bytes short of its stream",
       [&](Bytes& f) { Poke(f, row(1) + 4, static_cast<uint32_t>(stored(1) - 8)); },
       "row 2 (\"b.dll\") is bad: its stream is cut short"},
      {"row 1 one byte longer than its stream",
       [&](Bytes& f) { Poke(f, row(1) + 8, inflated(1) + 1); }, "ends after 300000 of its 300001"},
      {"row 1 one byte shorter than its stream",
       [&](Bytes& f) { Poke(f, row(1) + 8, inflated(1) - 1); },
       "its stream inflates to more than 299999 bytes"},
      {"row 1 named into a subdirectory", [&](Bytes& f) { memcpy(&f[row(1) + 12], "x/b.dll", 8); },
       "row 2 (\"x/b.dll\") is bad"},
      {"row 0 named after a device", [&](Bytes& f) { memcpy(&f[row(0) + 12], "aux.dll", 8); },
       "row 1 (\"aux.dll\") is bad: name \"aux.dll\": a reserved device name"},
      {"row 1 name without NUL", [&](Bytes& f) { memset(&f[row(1) + 12], 'n', 64); },
       "holds no NUL"},
      {"row 2 stream past the end",
       [&](Bytes& f) { Poke(f, row(2) + 4, static_cast<uint32_t>(f.size())); },
       "row 3 (\"app.exe\") is bad: its stream"},
      {"row 1 stream at 2 GiB", [&](Bytes& f) { Poke(f, row(1), 0x80000000u); },
       "at 2 GiB or beyond"},
      {"row 1 stored size 0", [&](Bytes& f) { Poke(f, row(1) + 4, 0); },
       "row 2 (\"b.dll\") is bad: its stream is cut short"},
      {"magic in other case", [&](Bytes& f) { memcpy(&f[trailerAt + 12], "lnpk", 4); },
       "not a packed launcher (no payload found)"},
      {"one row too many", [&](Bytes& f) { Poke(f, trailerAt + 4, trailer.entryCount + 1); },
       "runs past the end of the file"},
      {"directory at 2 GiB", [&](Bytes& f) { Poke(f, trailerAt + 8, 0x80000000u); },
       "at 2 GiB or beyond"},
      {"count overflows", [&](Bytes& f) { Poke(f, trailerAt + 4, 0x80000000u); }, "4 GiB or more"},
      {"cut short", [&](Bytes& f) { f.resize(10); }, "shorter than a payload trailer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = good;
    c.damage(file);
    Write("Damaged.exe", file);
    ToolRun run = RunTool({"verify", PathOf("Damaged.exe")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_FALSE(Contains(run.err, noLater)) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(PackTool, ListAndVerifyRefuseAFileWithoutPayload) {
  // A file without a payload is named for what it is first, then why: a launcher image
  // (one with the features resource) gets the command that packs into it; anything else,
  // an executable of another kind included, is no packed launcher.
  static const char* const trailer = ": it does not end in a trailer with the magic \"LnPk\"";
  Write("Bare.exe", ImageReading(LauncherFeatureXz));
  Write("Other.exe", TestPeImage({{".text", Noise(3000, 1), 0x60000020u}}));
  Write("notes.txt", Text(1000, 3));
  Write("short.bin", Text(15, 3));
  const struct {
    const char* file;
    std::string message;
  } cases[] = {
      {"Bare.exe",
       "Bare.exe: a launcher without a payload (pack files into it with stagelift-pack -o "
       "\xe2\x80\xa6)" +
           std::string(trailer)},
      {"Other.exe", "Other.exe: not a packed launcher (no payload found)" + std::string(trailer)},
      {"Installer.exe",
       "Installer.exe: not a packed launcher (no payload found)" + std::string(trailer)},
      {"notes.txt", "notes.txt: not a packed launcher (no payload found)" + std::string(trailer)},
      {"short.bin",
       "short.bin: not a packed launcher (no payload found): it is 15 bytes long, shorter "
       "than a payload trailer (16 bytes)"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"list", "verify"}) {
      SCOPED_TRACE(std::string(command) + " " + c.file);
      ToolRun run = RunTool({command, PathOf(c.file)});
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST_F(PackTool, HelpDescribesTheCommands) {
  // --help prints the usage and succeeds.
  ToolRun run = RunTool({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* part : {"stagelift-pack -o OUTPUT [--launcher LAUNCHER]",
                           "list [--json] LAUNCHER", "verify [--json] LAUNCHER", "NAME=PATH",
                           "--name NAME FILE", "--level N", "--codec zlib|xz", "Codecs: xz"}) {
    EXPECT_TRUE(Contains(run.out, part)) << part;
  }
}

TEST_F(PackTool, HelpPrintsOneCommandsUsage) {
  // help alone prints every command's usage; help COMMAND and COMMAND --help only that
  // command's, with the switches every command takes.
  static const struct {
    std::vector<std::string> args;
    const char* shown;
    const char* notShown;
  } cases[] = {
      {{"help"}, "extract writes the stored files", nullptr},
      {{"help", "pack"}, "ITEM is one of", "list prints"},
      {{"help", "list"}, "list prints each stored file", "ITEM is one of"},
      {{"list", "--help"}, "list prints each stored file", "verify reads"},
      {{"help", "verify"}, "verify reads the payload", "extract writes"},
      {{"verify", "x.exe", "-h"}, "verify reads the payload", "list prints"},
      {{"help", "extract"}, "extract writes the stored files", "verify reads"},
      {{"extract", "--help"}, "extract writes the stored files", "ITEM is one of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Contains(run.out, c.shown)) << run.out;
    EXPECT_TRUE(Contains(run.out, "-q, --quiet")) << run.out;
    EXPECT_TRUE(Contains(run.out, "--no-progress")) << run.out;
    if (c.notShown != nullptr) {
      EXPECT_FALSE(Contains(run.out, c.notShown)) << run.out;
    }
  }
}

TEST_F(PackTool, QuietPrintsOnlyErrors) {
  // -q leaves every command's standard output and error empty, a warning included, and
  // keeps errors and the exit status.
  Write("notes.txt", Text(1000, 2));
  ASSERT_EQ(Pack(DefaultItems()).exitCode, 0);
  static const char* const noProgram = "no stored name ends in \".exe\"";
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* warning;  // what the run without -q warns of; nullptr: nothing
  } cases[] = {
      {"pack",
       {"-o", PathOf("Notes.exe"), "--launcher", PathOf("Installer.exe"), PathOf("notes.txt")},
       noProgram},
      {"list", {"list", PathOf("Setup.exe")}, nullptr},
      {"list --json", {"list", "--json", PathOf("Setup.exe")}, nullptr},
      {"verify", {"verify", PathOf("Notes.exe")}, noProgram},
      {"verify --json", {"verify", "--json", PathOf("Setup.exe")}, nullptr},
      {"extract", {"extract", PathOf("Setup.exe"), "-C", PathOf("out"), "--force"}, nullptr},
      {"help", {"help", "list"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun loud = RunTool(c.args);
    EXPECT_EQ(loud.exitCode, 0) << loud.err;
    if (c.warning != nullptr) {
      EXPECT_TRUE(Contains(loud.err, c.warning)) << loud.err;
    }
    EXPECT_NE(loud.out + loud.err, "");
    for (const char* quiet : {"-q", "--quiet"}) {
      std::vector<std::string> args = c.args;
      args.push_back(quiet);
      ToolRun run = RunTool(args);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "");
    }
  }
  ToolRun failed = RunTool({"verify", "-q", PathOf("Installer.exe")});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(Contains(failed.err, "not a packed launcher (no payload found)")) << failed.err;
}

TEST_F(PackTool, VersionIsTheProjects) {
  // --version prints the version of the top-level project() and succeeds.
  ToolRun run = RunTool({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "stagelift-pack " STAGELIFT_PROJECT_VERSION "\n");
  EXPECT_EQ(run.err, "");
}

// A launcher image as the linker writes it: PE headers, sections, a correct checksum.
// `rawTail` cuts the last section's raw data to that many bytes, so the image's length
// is no multiple of 8.
Bytes PeLauncher(uint32_t rawTail = 0) {
  Bytes image = TestPeImage({{".text", Noise(3000, 21)}, {".rsrc", Text(900, 22)}});
  if (rawTail != 0) {
    const PeSection rsrc = ParsedPeSection(image, 1);
    PutU32(image, rsrc.headerOffset + PeSectionSizeOfRawDataField, rawTail);
    image.resize(rsrc.pointerToRawData + rawTail);
  }
  SetPeChecksum(image);
  return image;
}

// Signs `file` as a signing tool lays it out: zero bytes up to a multiple of 8, the
// table, the security directory, the checksum of the whole.
Bytes Signed(Bytes file, uint32_t tableSize = 1480) {
  AppendTestCertificateTable(file, SigningPadding(file.size()), tableSize);
  SetPeChecksum(file);
  return file;
}

const char SignatureRemoved[] =
    "stagelift-pack: warning: the launcher's signature was removed: sign the output\n";

TEST_F(PackTool, RemovesTheSignatureOfASignedLauncher) {
  // A signed launcher (its length a multiple of 8, or not, so that signing padded it)
  // is packed exactly as the same launcher unsigned, with one warning; a signed
  // launcher that already carries a payload, or whose table does not end the file, is
  // refused.
  for (uint32_t rawTail : {0u, 0x13u}) {
    SCOPED_TRACE(rawTail);
    const Bytes unsigned_ = PeLauncher(rawTail);
    const Bytes signed_ = Signed(unsigned_);
    EXPECT_EQ(signed_.size() != unsigned_.size() + 1480, rawTail != 0);  // padded
    Write("Installer.exe", unsigned_);
    ToolRun plain = Pack(DefaultItems(), {}, "plain.exe");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    Write("Installer.exe", signed_);
    ToolRun run = Pack(DefaultItems(), {}, "stripped.exe");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, SignatureRemoved);
    EXPECT_EQ(Read("stripped.exe"), Read("plain.exe"));
  }
  Bytes appended = Signed(PeLauncher());
  appended.resize(appended.size() + 8, 0);
  // A table that ends the file but starts 0x100 bytes before the end of .rsrc's raw
  // data: cutting the file there would leave the section running past its end.
  Bytes inSection = PeLauncher();
  const PeSection rsrc = ParsedPeSection(inSection, 1);
  const uint32_t rsrcEnd = rsrc.pointerToRawData + rsrc.sizeOfRawData;
  ASSERT_EQ(rsrcEnd, inSection.size());
  SetTestPeDirectory(inSection, PeDirectorySecurity, rsrcEnd - 0x100, 0x100);
  PutU32(inSection, rsrcEnd - 0x100, 0x100);  // WIN_CERTIFICATE: dwLength
  SetPeChecksum(inSection);
  Write("signed-packed.exe", Signed(Read("plain.exe")));
  Write("appended.exe", appended);
  Write("in-section.exe", inSection);
  for (const auto& refused :
       {std::pair<const char*, const char*>{"signed-packed.exe", "already carries a payload"},
        {"appended.exe", "does not end at the end of the file: 8 bytes follow it"},
        {"in-section.exe",
         "its certificate table (256 bytes at offset 4864) starts inside the raw data of "
         "section \".rsrc\" (bytes 4096 to 5120)"}}) {
    SCOPED_TRACE(refused.first);
    ToolRun again = Pack(DefaultItems(), {"--launcher", PathOf(refused.first)}, "again.exe");
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(Contains(again.err, refused.second)) << again.err;
    EXPECT_FALSE(Exists("again.exe"));
  }
}

TEST_F(PackTool, TheChecksumCoversTheWholeOutput) {
  // The checksum in a PE launcher's headers is that of the whole output, image and
  // payload, with one worker or several; the image is otherwise written as it was.
  const Bytes launcher = PeLauncher(0x13);  // an odd length: the streams start mid-word
  Write("Installer.exe", launcher);
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    ASSERT_EQ(Pack(DefaultItems(), {"--jobs", jobs}).exitCode, 0);
    Bytes file = Read("Setup.exe");
    const size_t field = ParsedPeHeaders(launcher).checkSumOffset;
    EXPECT_EQ(GetU32(file, field), ComputePeChecksum(file.data(), file.size(), field));
    EXPECT_NE(GetU32(file, field), GetU32(launcher, field));
    PutU32(file, field, GetU32(launcher, field));
    EXPECT_EQ(Bytes(file.begin(), file.begin() + launcher.size()), launcher);
  }
}

TEST_F(PackTool, RefusesALauncherThatEndsInsideASection) {
  // .rsrc says it has 0x200 bytes of raw data more than the file holds: the payload would
  // be loaded as those bytes. A launcher that ends exactly at its last section packs.
  Bytes cut = PeLauncher();
  const PeSection rsrc = ParsedPeSection(cut, 1);
  PutU32(cut, rsrc.headerOffset + PeSectionSizeOfRawDataField, rsrc.sizeOfRawData + 0x200);
  SetPeChecksum(cut);
  Write("cut.exe", cut);
  ToolRun run = Pack(DefaultItems(), {"--launcher", PathOf("cut.exe")}, "out.exe");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Contains(run.err,
                       "its section \".rsrc\" (raw data at bytes 4096 to 5632) runs past the "
                       "end of the image (5120 bytes); pack from the bare launcher"))
      << run.err;
  EXPECT_FALSE(Exists("out.exe"));
  Write("whole.exe", PeLauncher());
  EXPECT_EQ(Pack(DefaultItems(), {"--launcher", PathOf("whole.exe")}, "out.exe").exitCode, 0);
}

TEST_F(PackTool, KeepsTheHeadersWholeWhenItRemovesASignature) {
  // An image of headers alone, with five data directories and SizeOfHeaders two bytes
  // short of the section table's end (0x120), signed with no padding: the zero bytes at
  // the headers' end are the security directory's own, not a signing tool's padding, so
  // the image stays 0x120 bytes long with that directory cleared (and the checksum that
  // of the whole output).
  Bytes image = TestPeImage({});
  const PeHeaders headers = ParsedPeHeaders(image);
  PutU16(image, headers.peOffset + 4 + PeFileSizeOfOptionalHeaderField, 96 + 8 * 5);
  PutU32(image, headers.optionalHeaderOffset + PeOptionalRvaCountField32, 5);
  PutU32(image, headers.optionalHeaderOffset + PeOptionalSizeOfHeadersField, 0x11E);
  image.resize(0x120);
  ASSERT_EQ(ParsedPeHeaders(image).sectionTableOffset, 0x120u);
  Bytes expected = image;
  Write("Installer.exe", Signed(image, 0x5C8));
  ToolRun run = Pack(DefaultItems());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, SignatureRemoved);
  Bytes file = Read("Setup.exe");
  PayloadTrailer trailer;
  ASSERT_TRUE(DecodePayloadTrailer(&file[file.size() - 16], trailer));
  EXPECT_EQ(trailer.payloadStart, 0x120u);
  const uint32_t field = ParsedPeHeaders(expected).checkSumOffset;
  PutU32(expected, field, ComputePeChecksum(file.data(), file.size(), field));
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 0x120), expected);
}

TEST_F(PackTool, EveryOutputIsAMultipleOf8BytesLong) {
  // Whatever the lengths of the image and the streams, the output's length is a
  // multiple of 8, and every file reads back.
  for (size_t imageLength : {70002u, 70003u, 70008u}) {
    for (size_t fileLength : {0u, 1u, 5u, 1000u}) {
      SCOPED_TRACE(std::to_string(imageLength) + " + " + std::to_string(fileLength));
      Bytes image = image_;
      image.resize(imageLength, 0x90);
      Write("Installer.exe", image);
      Write("file.bin", Noise(fileLength, 5));
      ASSERT_EQ(Pack({PathOf("file.bin"), PathOf("app.exe")}).exitCode, 0);
      Bytes file = Read("Setup.exe");
      EXPECT_EQ(file.size() % 8, 0u);
      std::vector<std::pair<std::string, Bytes>> rows;
      std::string error;
      ASSERT_TRUE(ReadBackPayload(file, rows, error)) << error;
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(rows[0].second, Noise(fileLength, 5));
    }
  }
}

TEST_F(PackTool, ListAndVerifySayWhetherAFileIsSigned) {
  // Unsigned and signed outputs list the same rows; each says in one line whether it is
  // signed. A table that holds no signature fails verify, and so does one that does not
  // end the file, named, and a trailer at the end that lies inside the table.
  Write("Installer.exe", PeLauncher());
  ASSERT_EQ(Pack(DefaultItems()).exitCode, 0);
  const Bytes packed = Read("Setup.exe");
  Write("Signed.exe", Signed(packed));
  Bytes appended = Signed(PeLauncher());
  Bytes tail = Read("Setup.exe");
  appended.insert(appended.end(), tail.begin() + PeLauncher().size(), tail.end());
  Write("Appended.exe", appended);  // signed first, then packed by something else
  Bytes trailing = Signed(packed);
  trailing.resize(trailing.size() + 8, 0);
  Write("Trailing.exe", trailing);
  // The packed trailer appended once more, inside the table, grown to keep the
  // signature: read from the end, it would name the good directory.
  Bytes extended = Signed(packed);
  extended.insert(extended.end(), packed.end() - 16, packed.end());
  const uint32_t tableOffset = static_cast<uint32_t>(packed.size());
  SetTestPeDirectory(extended, PeDirectorySecurity, tableOffset, 1480 + 16);
  PutU32(extended, tableOffset, 1480 + 16);
  Write("Extended.exe", extended);

  const std::string unsignedLine = "not signed: no certificate table\n";
  // The test's table holds no PKCS#7 signature: its digest cannot be checked. Files
  // signed by a real signing tool are read in the sign tests.
  const std::string unusable = "its first certificate is not a PKCS#7 message (";
  const std::string signedLine =
      "; certificate table of 1480 bytes at offset " + std::to_string(packed.size()) + "\n";
  ToolRun listPlain = RunTool({"list", PathOf("Setup.exe")});
  ToolRun listSigned = RunTool({"list", PathOf("Signed.exe")});
  ASSERT_EQ(listPlain.exitCode, 0) << listPlain.err;
  ASSERT_EQ(listSigned.exitCode, 0) << listSigned.err;
  ASSERT_TRUE(Contains(listPlain.out, unsignedLine)) << listPlain.out;
  ASSERT_TRUE(Contains(listSigned.out, signedLine)) << listSigned.out;
  const size_t lastLine = listSigned.out.rfind('\n', listSigned.out.size() - 2) + 1;
  const std::string unusableLine = "signature unusable: " + unusable;
  EXPECT_EQ(listSigned.out.substr(lastLine, unusableLine.size()), unusableLine);
  EXPECT_EQ(listPlain.out.substr(0, listPlain.out.size() - unsignedLine.size()),
            listSigned.out.substr(0, lastLine));

  const struct {
    const char* file;
    int exitCode;
    std::string out;
    std::string err;
  } cases[] = {
      {"Setup.exe", 0, unsignedLine, ""},
      {"Signed.exe", 1, "", "its signature cannot be checked: " + unusable},
      {"Appended.exe", 1, "",
       "the certificate table (1480 bytes at offset " + std::to_string(PeLauncher().size()) +
           ") does not end at the end of the file"},
      {"Trailing.exe", 1, "", "does not end at the end of the file: 8 bytes follow it"},
      {"Extended.exe", 1, "",
       "its last 16 bytes hold a trailer, but they lie inside the certificate table (1496 "
       "bytes at offset " +
           std::to_string(packed.size()) + ") that ends the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ToolRun verify = RunTool({"verify", PathOf(c.file)});
    EXPECT_EQ(verify.exitCode, c.exitCode) << verify.err;
    EXPECT_TRUE(Contains(verify.out, c.out)) << verify.out;
    EXPECT_TRUE(Contains(verify.err, c.err)) << verify.err;
    if (c.exitCode == 0) {
      EXPECT_TRUE(Contains(verify.out, "payload verified: 3 files")) << verify.out;
    }
  }
}

TEST_F(PackTool, ExtractRefusesAPayloadTheSignatureDoesNotCover) {
  // A file signed first and packed by something else afterwards: extract refuses it with
  // verify's reason and writes nothing, unless --extract-unsigned-payload, which warns and
  // writes every file. A payload inside the signed range, behind a table that holds no
  // signature to check it by, is refused the same way; an unsigned file extracts
  // without a word.
  Write("Installer.exe", PeLauncher());
  ASSERT_EQ(Pack(DefaultItems()).exitCode, 0);
  Write("Signed.exe", Signed(Read("Setup.exe")));
  PayloadFileBuilder appended(Signed(PeLauncher()));
  appended.AddFile("app.exe", ZlibCompress(Read("app.exe")), 700000);
  appended.AddFile("lib.dll", ZlibCompress(Read("lib.dll")), 300000);
  appended.AddFile("readme.txt", ZlibCompress({}), 0);
  Write("Appended.exe", appended.Finish());
  const std::string reason = "the certificate table (1480 bytes at offset " +
                             std::to_string(PeLauncher().size()) +
                             ") does not end at the end of the file";
  ToolRun verify = RunTool({"verify", PathOf("Appended.exe")});
  ASSERT_EQ(verify.exitCode, 1);
  ASSERT_TRUE(Contains(verify.err, reason)) << verify.err;

  // The test's table holds no PKCS#7 signature, so its digest cannot be checked: refused
  // as any other signature fault is.
  const std::string noSignature =
      "its signature cannot be checked: its first certificate is "
      "not a PKCS#7 message (";
  const struct {
    const char* what;
    const char* file;
    std::vector<std::string> extra;
    int exitCode;
    std::string reason;   // in standard error, behind the file's name; "" for none
    const char* message;  // in standard error
  } cases[] = {
      {"appended",
       "Appended.exe",
       {},
       1,
       reason,
       "; nothing was written (--extract-unsigned-payload takes the files out all the same)"},
      {"appended, taken all the same",
       "Appended.exe",
       {"--extract-unsigned-payload"},
       0,
       reason,
       "; extracting all the same (--extract-unsigned-payload)"},
      {"signed after packing, with no signature in the table",
       "Signed.exe",
       {},
       1,
       noSignature,
       "; nothing was written (--extract-unsigned-payload takes the files out all the same)"},
      {"with no signature in the table, taken all the same",
       "Signed.exe",
       {"--extract-unsigned-payload"},
       0,
       noSignature,
       "; extracting all the same (--extract-unsigned-payload)"},
      {"unsigned", "Setup.exe", {}, 0, "", ""},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = "out" + std::to_string(round++);
    // Without -q, which would keep the warning back.
    std::vector<std::string> args = {"extract", PathOf(c.file), "-C", PathOf(dir)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.reason.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_TRUE(Contains(run.err, PathOf(c.file) + ": " + c.reason)) << run.err;
      EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
    if (c.exitCode == 0) {
      EXPECT_EQ(Read(dir + "/app.exe"), Read("app.exe"));
      EXPECT_EQ(Read(dir + "/lib.dll"), Read("lib.dll"));
      EXPECT_EQ(Read(dir + "/readme.txt"), Bytes{});
    } else {
      EXPECT_FALSE(Exists(dir));
    }
  }
}

}  // namespace
