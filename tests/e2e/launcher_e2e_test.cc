// The real Installer.exe, packed with payloads, started as a user would start it: from a
// folder with blanks in its name, in a current directory of its own, with a temporary
// folder that holds nothing but what the launcher makes. The recorder stored in the
// payloads says how the launcher started it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bootstrap/work_directory.h"
#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "support/win/scratch_directory.h"
#include "support/xz_bytes.h"

namespace {

const char WorkDirectoryPrefix[] = "Quenvarl Installer Bootstrap - ";

std::string WorkDirectoryName(uint32_t tick) {
  char digits[9];
  snprintf(digits, sizeof digits, "%08x", tick);
  return std::string(WorkDirectoryPrefix) + digits;
}

// The tick count in a work directory's name: "Quenvarl Installer Bootstrap - " and
// exactly 8 lowercase hexadecimal digits. False for any other name.
bool ParseWorkDirectoryName(const std::string& name, uint32_t& tick) {
  const std::string prefix = WorkDirectoryPrefix;
  if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) {
      return false;
    }
  }
  tick = static_cast<uint32_t>(strtoul(name.c_str() + prefix.size(), nullptr, 16));
  return true;
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Every file under `dir`, by its path relative to `dir`.
void CollectFiles(const std::string& dir, const std::string& relative,
                  std::set<std::string>& files) {
  for (const std::string& name : EntriesOf(dir + relative)) {
    if (IsDirectory(dir + relative + name)) {
      CollectFiles(dir, relative + name + "\\", files);
    } else {
      files.insert(relative + name);
    }
  }
}

std::set<std::string> FilesUnder(const std::string& dir) {
  std::set<std::string> files;
  CollectFiles(dir, "", files);
  return files;
}

// The files directly in `dir` with their contents.
std::map<std::string, Bytes> FilesIn(const std::string& dir) {
  std::map<std::string, Bytes> files;
  for (const std::string& name : EntriesOf(dir)) {
    if (IsDirectory(dir + name)) {
      ADD_FAILURE() << "a directory inside " << dir << ": " << name;
    } else {
      files[name] = ReadFileBytes(dir + name);
    }
  }
  return files;
}

std::map<std::string, Bytes> FilesOf(const std::vector<PackItem>& items) {
  std::map<std::string, Bytes> files;
  for (const PackItem& item : items) files[item.name] = item.contents;
  return files;
}

// The programs the harness saw the launcher start, for a failure's message.
std::string ProgramsOf(const LaunchOutcome& outcome) {
  std::string list = "programs seen:";
  for (const std::string& program : outcome.programs) list += " " + program;
  return list;
}

// No window at all, exit code 0.
void ExpectQuietEnd(const LaunchOutcome& outcome) {
  ASSERT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_TRUE(outcome.childrenEnded);
  for (const ShownWindow& window : outcome.windows) {
    ADD_FAILURE() << "a window: " << window.className << " \"" << window.caption
                  << "\": " << window.text;
  }
}

class LauncherE2eTest : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    for (const char* sub : {"dist folder", "start here", "tmp"}) {
      ASSERT_TRUE(CreateDirectoryA(PathOf(sub).c_str(), nullptr));
    }
    launcher_ = PathOf("dist folder\\Setup.exe");
    tempDir_ = PathOf("tmp\\");
    recorder_ = ReadFileBytes(RecorderExePath());
    ASSERT_FALSE(recorder_.empty());
  }

  // Writes the launcher packed by the project's writer with `items` at `level`.
  void Pack(const std::vector<PackItem>& items, int level = 9) {
    Bytes image;
    std::string error;
    ASSERT_TRUE(MakeSetupImage(items, image, error, level)) << error;
    ASSERT_TRUE(WriteFileBytes(launcher_, image));
  }

  void WriteLauncher(const Bytes& image) { ASSERT_TRUE(WriteFileBytes(launcher_, image)); }

  LaunchSetup Setup() const {
    LaunchSetup setup;
    setup.program = launcher_;
    setup.currentDirectory = PathOf("start here");
    setup.tempDirectory = tempDir_;
    setup.recordPath = PathOf("record.txt");
    return setup;
  }

  LaunchOutcome Run() const { return RunLauncher(Setup()); }

  // The one work directory in the temporary folder, ending in a backslash; the test
  // fails unless there is exactly one, named after the pattern.
  std::string WorkDirectory() const {
    std::vector<std::string> entries = EntriesOf(tempDir_);
    uint32_t tick = 0;
    if (entries.size() != 1 || !ParseWorkDirectoryName(entries[0], tick) ||
        !IsDirectory(tempDir_ + entries[0])) {
      ADD_FAILURE() << "the temporary folder should hold one work directory, holds "
                    << entries.size() << " entries"
                    << (entries.empty() ? "" : ", the first \"" + entries[0] + "\"");
      return "";
    }
    return tempDir_ + entries[0] + "\\";
  }

  bool Recorded(Record& record) const { return ReadRecord(PathOf("record.txt"), record); }

  // The launcher started nothing: the job saw no other process, no record was written.
  void ExpectNothingStarted(const LaunchOutcome& outcome) const {
    EXPECT_EQ(outcome.processesStarted, 0) << ProgramsOf(outcome);
    EXPECT_FALSE(Exists(PathOf("record.txt")));
  }

  // The recorder stored as `programName` was started from `workDir` as the launcher
  // must start it, in the launcher's current directory.
  void ExpectRecorderStarted(const LaunchOutcome& outcome, const std::string& workDir,
                             const std::string& programName) const {
    EXPECT_EQ(outcome.processesStarted, 1) << ProgramsOf(outcome);
    Record record;
    ASSERT_TRUE(Recorded(record)) << "the program did not run";
    EXPECT_EQ(record.commandLine, "\"" + workDir + programName + "\" --path=\"" + launcher_ + "\"");
    EXPECT_EQ(record.currentDirectory, PathOf("start here"));
    EXPECT_EQ(record.modulePath, workDir + programName);
  }

  // Packs `items` at `level` and runs the launcher: it ends quietly, every file lands
  // byte for byte in one work directory, and the program stored as `programName` is
  // started. The work directory, or "" (the test failed) when there is none.
  std::string ExpectExtractedAndStarted(const std::vector<PackItem>& items,
                                        const std::string& programName, int level = 9) {
    Pack(items, level);
    LaunchOutcome outcome = Run();
    ExpectQuietEnd(outcome);
    const std::string workDir = WorkDirectory();
    if (workDir.empty()) return "";
    EXPECT_EQ(FilesIn(workDir), FilesOf(items));
    ExpectRecorderStarted(outcome, workDir, programName);
    return workDir;
  }

  // Packs `items` and runs the launcher: every file is extracted, nothing is started,
  // and the launcher ends quietly.
  void ExpectExtractedButNothingStarted(const std::vector<PackItem>& items) {
    Pack(items);
    LaunchOutcome outcome = Run();
    ExpectQuietEnd(outcome);
    ExpectNothingStarted(outcome);
    const std::string workDir = WorkDirectory();
    ASSERT_NE(workDir, "");
    EXPECT_EQ(FilesIn(workDir), FilesOf(items));
  }

  std::string launcher_;
  std::string tempDir_;
  Bytes recorder_;
};

TEST_F(LauncherE2eTest, GoodPayloadIsExtractedAndItsProgramStarted) {
  // Every file lands byte for byte in one fresh work directory directly in the temporary
  // folder; the program gets both quoted paths and the launcher's current directory.
  const std::vector<PackItem> items = {
      {"helper library.dll", Noise(300000, 1)},
      {"my setup.exe", recorder_},
      {"readme.txt", BytesOf("read me\r\n")},
      {"empty.dat", {}},
  };
  const std::string workDir = ExpectExtractedAndStarted(items, "my setup.exe");
  ASSERT_NE(workDir, "");

  const std::string workName = workDir.substr(tempDir_.size());
  const std::set<std::string> everything = {
      "dist folder\\Setup.exe",
      "record.txt",
      "tmp\\" + workName + "empty.dat",
      "tmp\\" + workName + "helper library.dll",
      "tmp\\" + workName + "my setup.exe",
      "tmp\\" + workName + "readme.txt",
  };
  EXPECT_EQ(FilesUnder(dir()), everything) << "nothing is written anywhere else";
}

TEST_F(LauncherE2eTest, EveryLevelIsInflatedByTheLauncher) {
  // Stored, fastest, middle, default and smallest: at each level the launcher inflates
  // every file byte for byte and starts the program; the text is compressed in two
  // pieces joined into its one stream.
  std::string text;
  for (int line = 0; text.size() < 9 * 1024 * 1024; ++line) {
    text += "line " + std::to_string(line * 7919 % 100003) + ": the quick brown fox\r\n";
  }
  const std::vector<PackItem> items = {
      {"notes.txt", BytesOf(text)},
      {"noise.bin", Noise(100000, 4)},
      {"my setup.exe", recorder_},
      {"empty.dat", {}},
  };
  for (int level : {0, 1, 6, 9, 12}) {
    SCOPED_TRACE(level);
    tempDir_ = PathOf("tmp\\level " + std::to_string(level) + "\\");
    ASSERT_TRUE(CreateDirectoryA(tempDir_.c_str(), nullptr));
    DeleteFileA(PathOf("record.txt").c_str());
    EXPECT_NE(ExpectExtractedAndStarted(items, "my setup.exe", level), "");
  }
}

// A row holding `contents` as an .xz stream made with `options`.
RawRow XzRow(const std::string& name, const Bytes& contents, const XzOptions& options) {
  RawRow row;
  row.name = name;
  row.stored = XzCompress(contents, options);
  row.inflatedSize = static_cast<uint32_t>(contents.size());
  return row;
}

TEST_F(LauncherE2eTest, XzRowsAreDecodedByTheLauncher) {
  // .xz rows of many blocks (decoded side by side), of one block, with the x86 filter and
  // empty, beside a zlib row: every file lands byte for byte and the program starts.
  std::string text;
  for (int line = 0; text.size() < 6 * 1024 * 1024; ++line) {
    text += "line " + std::to_string(line * 7919 % 100003) + ": xz blocks side by side\r\n";
  }
  XzOptions blocks;
  blocks.blockSize = 512 * 1024;
  XzOptions code;
  code.blockSize = 16384;
  code.x86 = true;
  const Bytes readme = BytesOf("read me\r\n");
  WriteLauncher(RawSetupImage(
      {XzRow("notes.txt", BytesOf(text), blocks), XzRow("my setup.exe", recorder_, code),
       StoredRow("readme.txt", readme), XzRow("one.bin", Noise(70000, 5), XzOptions()),
       XzRow("empty.dat", {}, XzOptions())}));
  LaunchOutcome outcome = Run();
  ExpectQuietEnd(outcome);
  const std::string workDir = WorkDirectory();
  ASSERT_NE(workDir, "");
  const std::map<std::string, Bytes> expected = {{"notes.txt", BytesOf(text)},
                                                 {"my setup.exe", recorder_},
                                                 {"readme.txt", readme},
                                                 {"one.bin", Noise(70000, 5)},
                                                 {"empty.dat", {}}};
  EXPECT_EQ(FilesIn(workDir), expected);
  ExpectRecorderStarted(outcome, workDir, "my setup.exe");
}

TEST_F(LauncherE2eTest, OneTwoFourAndAllProcessorsExtractTheSameFiles) {
  // The launcher inherits this process's affinity: on one processor it takes the path
  // with no thread, on two, four and all of them its threads stream the rows side by
  // side. Rows of both codecs, some of many blocks, more rows than are in flight at
  // once: every file byte for byte, the program started.
  XzOptions blocks;
  blocks.blockSize = 200000;
  std::vector<RawRow> rows;
  std::map<std::string, Bytes> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "part" + std::to_string(i) + ".bin";
    Bytes contents = Noise(i % 8 == 0 ? 900000 : 3000 + 100 * i, 100 + i);
    for (size_t j = 0; j < contents.size(); j += 3) contents[j] = 'x';
    rows.push_back(i % 2 == 0 ? XzRow(name, contents, blocks) : StoredRow(name, contents));
    expected[name] = contents;
  }
  rows.push_back(XzRow("my setup.exe", recorder_, blocks));
  expected["my setup.exe"] = recorder_;
  WriteLauncher(RawSetupImage(rows));
  DWORD_PTR own = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &own, &system));
  for (DWORD_PTR mask : {DWORD_PTR{1}, DWORD_PTR{3}, DWORD_PTR{0xF}, system}) {
    SCOPED_TRACE(testing::Message() << "affinity " << std::hex << mask);
    tempDir_ = PathOf("tmp\\affinity " + std::to_string(mask) + "\\");
    ASSERT_TRUE(CreateDirectoryA(tempDir_.c_str(), nullptr));
    DeleteFileA(PathOf("record.txt").c_str());
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), mask & system));
    LaunchOutcome outcome = Run();
    SetProcessAffinityMask(GetCurrentProcess(), own);
    ExpectQuietEnd(outcome);
    const std::string workDir = WorkDirectory();
    ASSERT_NE(workDir, "");
    EXPECT_EQ(FilesIn(workDir), expected);
    ExpectRecorderStarted(outcome, workDir, "my setup.exe");
  }
}

TEST_F(LauncherE2eTest, DamagedXzRowShowsTheMessageAndStartsNothing) {
  // A block whose CRC64 does not match, in a row of many blocks, and a row of two
  // streams: the message, and the program is not started.
  XzOptions blocks;
  blocks.blockSize = 65536;
  RawRow broken = XzRow("broken.dat", Noise(600000, 6), blocks);
  broken.stored[XzIndexOffset(broken.stored) - 3] ^= 1;  // the last block's CRC64
  RawRow twice = XzRow("twice.dat", Noise(200000, 7), blocks);
  const Bytes second = XzCompress(Noise(1000, 8));
  twice.stored.insert(twice.stored.end(), second.begin(), second.end());
  twice.inflatedSize += 1000;
  const RawRow rows[] = {broken, twice};
  for (const RawRow& row : rows) {
    SCOPED_TRACE(row.name);
    WriteLauncher(RawSetupImage({row, StoredRow("my setup.exe", recorder_)}));
    LaunchOutcome outcome = Run();
    ExpectFailureMessage(outcome);
    ExpectNothingStarted(outcome);
    EXPECT_TRUE(EntriesOf(tempDir_).empty());
  }
}

TEST_F(LauncherE2eTest, LaterXzRowFailingKeepsTheEarlierFilesAndStartsNothing) {
  // Rows read ahead and decoded side by side: a damaged xz row after good xz and zlib
  // rows shows the message; the earlier files stay, whole, the rows after it are not
  // written, and the program among the earlier rows is not started.
  XzOptions blocks;
  blocks.blockSize = 65536;
  const Bytes first = Noise(300000, 8);
  const Bytes second = BytesOf("second file\r\n");
  RawRow broken = XzRow("broken.dat", Noise(400000, 9), blocks);
  broken.stored[XzIndexOffset(broken.stored) - 5] ^= 1;  // the last block's CRC64
  WriteLauncher(RawSetupImage({XzRow("first.bin", first, blocks), StoredRow("second.txt", second),
                               XzRow("my setup.exe", recorder_, blocks), broken,
                               XzRow("after.txt", BytesOf("after"), blocks)}));
  LaunchOutcome outcome = Run();
  ExpectFailureMessage(outcome);
  ExpectNothingStarted(outcome);
  const std::string workDir = WorkDirectory();
  ASSERT_NE(workDir, "");
  const std::map<std::string, Bytes> expected = {
      {"first.bin", first}, {"second.txt", second}, {"my setup.exe", recorder_}};
  EXPECT_EQ(FilesIn(workDir), expected);
}

// The rows of a group holding `members` (name, contents) in one .xz stream made with
// `options`: the first row carries the stream, the others share it.
std::vector<RawRow> GroupRows(const std::vector<std::pair<std::string, Bytes>>& members,
                              const XzOptions& options) {
  Bytes joined;
  for (const auto& member : members) {
    joined.insert(joined.end(), member.second.begin(), member.second.end());
  }
  std::vector<RawRow> rows;
  for (const auto& member : members) {
    RawRow row;
    row.name = member.first;
    row.inflatedSize = static_cast<uint32_t>(member.second.size());
    row.sharesStream = !rows.empty();
    if (rows.empty()) row.stored = XzCompress(joined, options);
    rows.push_back(row);
  }
  return rows;
}

std::vector<RawRow> Joined(std::initializer_list<std::vector<RawRow>> parts) {
  std::vector<RawRow> rows;
  for (const auto& part : parts) rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

TEST_F(LauncherE2eTest, GroupsAreExtractedIntoTheirMembersFiles) {
  // Groups between ordinary rows, two groups in a row, a group holding the program and
  // empty members, their blocks decoded side by side across the members' bounds: every
  // file lands byte for byte and the program starts.
  XzOptions blocks;
  blocks.blockSize = 65536;
  blocks.x86 = true;
  const Bytes readme = BytesOf("read me\r\n");
  const std::vector<std::pair<std::string, Bytes>> first = {{"a.bin", Noise(100000, 11)},
                                                            {"empty one.dat", {}},
                                                            {"b.txt", BytesOf("between")},
                                                            {"c.bin", Noise(200000, 12)}};
  const std::vector<std::pair<std::string, Bytes>> second = {
      {"d.bin", Noise(70000, 13)}, {"my setup.exe", recorder_}, {"empty two.dat", {}}};
  const std::vector<std::pair<std::string, Bytes>> third = {{"e.bin", Noise(5000, 14)},
                                                            {"f.bin", Noise(9000, 15)}};
  WriteLauncher(RawSetupImage(Joined({{StoredRow("readme.txt", readme)},
                                      GroupRows(first, blocks),
                                      {XzRow("alone.bin", Noise(3000, 16), blocks)},
                                      GroupRows(second, blocks),
                                      GroupRows(third, XzOptions()),
                                      {StoredRow("last.txt", readme)}})));
  LaunchOutcome outcome = Run();
  ExpectQuietEnd(outcome);
  const std::string workDir = WorkDirectory();
  ASSERT_NE(workDir, "");
  std::map<std::string, Bytes> expected = {
      {"readme.txt", readme}, {"alone.bin", Noise(3000, 16)}, {"last.txt", readme}};
  for (const auto* group : {&first, &second, &third}) {
    for (const auto& member : *group) expected[member.first] = member.second;
  }
  EXPECT_EQ(FilesIn(workDir), expected);
  ExpectRecorderStarted(outcome, workDir, "my setup.exe");
}

TEST_F(LauncherE2eTest, DamagedGroupsShowTheMessageAndStartNothing) {
  // Members that do not add up to their stream, a block of a group damaged, a row that
  // shares a stream it does not follow, one with another stored size: the message, the
  // program is not started, the files of the rows before the faulty one stay and none
  // from it on is left.
  XzOptions blocks;
  blocks.blockSize = 65536;
  const Bytes readme = BytesOf("read me\r\n");
  const Bytes whole = Noise(150000, 21);
  const std::vector<std::pair<std::string, Bytes>> members = {{"a.bin", Noise(100000, 22)},
                                                              {"b.bin", Noise(90000, 23)}};
  std::vector<RawRow> shortSum = GroupRows(members, blocks);
  shortSum[1].inflatedSize -= 1;
  std::vector<RawRow> damaged = GroupRows(members, blocks);
  damaged[0].stored[XzIndexOffset(damaged[0].stored) - 3] ^= 1;  // the last block's CRC64
  // A stream that row 2 reads whole, shared by a row that does not follow it, or by the
  // next row with another stored size.
  RawRow whole1 = XzRow("whole.bin", whole, blocks);
  RawRow scattered = whole1;
  scattered.name = "again.bin";
  scattered.stored.clear();
  scattered.sharesStream = true;
  RawRow other = whole1;
  other.name = "other.bin";
  other.stored.clear();
  other.sharesStream = true;
  other.storedSize = static_cast<uint32_t>(whole1.stored.size()) - 1;
  const struct {
    const char* what;
    std::vector<RawRow> rows;
    std::vector<std::string> kept;  // besides readme.txt
  } cases[] = {
      {"members one byte short", Joined({shortSum}), {}},
      {"a damaged block", Joined({damaged}), {}},
      {"not following",
       {whole1, StoredRow("between.txt", readme), scattered},
       {"whole.bin", "between.txt"}},
      {"another stored size", {whole1, other}, {"whole.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tempDir_ = PathOf(std::string("tmp\\") + c.what + "\\");
    ASSERT_TRUE(CreateDirectoryA(tempDir_.c_str(), nullptr));
    WriteLauncher(RawSetupImage(Joined(
        {{StoredRow("readme.txt", readme)}, c.rows, {StoredRow("my setup.exe", recorder_)}})));
    LaunchOutcome outcome = Run();
    ExpectFailureMessage(outcome);
    ExpectNothingStarted(outcome);
    const std::string workDir = WorkDirectory();
    ASSERT_NE(workDir, "");
    std::map<std::string, Bytes> expected = {{"readme.txt", readme}};
    for (const std::string& name : c.kept) {
      expected[name] = name == "whole.bin" ? whole : readme;
    }
    EXPECT_EQ(FilesIn(workDir), expected);
  }
}

TEST_F(LauncherE2eTest, NamesOutsideTheAnsiCodePageWorkEndToEnd) {
  // A launcher saved under a folder and a file name outside any ANSI code page, a
  // temporary folder named after such a user, stored names in UTF-8: every file is
  // extracted under its own name, byte for byte, and the program receives the exact
  // paths (the recorder reads its command line with the wide call).
  static const struct {
    const char* what;
    const char* launcherFolder;
    const char* launcherName;
    const char* tempFolder;
    const char* programName;
  } cases[] = {
      {"Cyrillic", "Загрузки", "Установка.exe", "Дмитрий\\Temp", "установка.exe"},
      {"CJK", "下载 文件", "安装程序.exe", "王芳\\临时", "安装.exe"},
      {"emoji", "📦 Setup 🚀", "🎁.exe", "😀 Émilie\\Temp", "🚀 run.exe"},
      {"all at once", "Загрузки\\下载\\📦", "Установка 安装 🎁.exe", "Дмитрий 王芳 😀",
       "Прочти 说明 🚀.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = PathOf(std::string(c.what) + "\\");
    ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
    for (const char* nested : {c.launcherFolder, c.tempFolder}) {
      std::string path = root;
      for (const char* at = nested; *at != '\0';) {
        const char* end = strchr(at, '\\');
        if (end == nullptr) end = at + strlen(at);
        path += std::string(at, end) + "\\";
        ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
        at = *end != '\0' ? end + 1 : end;
      }
    }
    launcher_ = root + c.launcherFolder + "\\" + c.launcherName;
    tempDir_ = root + c.tempFolder + "\\";
    const std::vector<PackItem> items = {
        {"Прочти.txt", BytesOf("Прочти меня\r\n")},
        {"说明.txt", Noise(70000, 11)},
        {"readme.txt", BytesOf("read me\r\n")},
        {c.programName, recorder_},
    };
    Pack(items);
    DeleteFileA(PathOf("record.txt").c_str());
    LaunchOutcome outcome = Run();
    ExpectQuietEnd(outcome);
    const std::string workDir = WorkDirectory();
    ASSERT_NE(workDir, "");
    EXPECT_EQ(FilesIn(workDir), FilesOf(items));
    ExpectRecorderStarted(outcome, workDir, c.programName);
  }
}

TEST_F(LauncherE2eTest, UnreadablePayloadShowsTheMessageAndWritesNothing) {
  // A launcher without a payload, or with a trailer or directory the reader refuses,
  // shows the one message and makes no work directory; the screenshot of the first
  // is kept as an artifact of the build.
  const Bytes bare = ReadFileBytes(InstallerExePath());
  static const struct {
    const char* what;
    std::vector<RawRow> rows;
    RawTrailer trailer;
    bool bare;
  } cases[] = {
      {"no payload at all", {}, {}, true},
      {"the magic in other letter case",
       {StoredRow("my setup.exe", {1, 2})},
       {std::nullopt, std::nullopt, 0x6B706E6Cu /* "lnpk" */},
       false},
      {"a directory running past the end of the file",
       {StoredRow("a.txt", {1, 2})},
       {2u, std::nullopt},
       false},
      {"a directory longer than 4 GiB",
       {StoredRow("a.txt", {1, 2})},
       {0x80000000u, std::nullopt},
       false},
      {"a directory beyond 0x7FFFFFFF", {}, {0u, 0x80000000u}, false},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLauncher(c.bare ? bare : RawSetupImage(c.rows, c.trailer));
    LaunchSetup setup = Setup();
    if (first) {
      setup.screenshotPath = ArtifactDirectory() + "failure-message.bmp";
      DeleteFileA(setup.screenshotPath.c_str());
    }
    LaunchOutcome outcome = RunLauncher(setup);
    ExpectFailureMessage(outcome);
    ExpectNothingStarted(outcome);
    EXPECT_TRUE(EntriesOf(tempDir_).empty());
    if (first && outcome.windows.size() == 1) {
      const ShownWindow& box = outcome.windows[0];
      EXPECT_EQ(box.screenshot, setup.screenshotPath);
      EXPECT_FALSE(box.screenshotBlank);
      EXPECT_GT(box.screenshotColours, 2) << "the box's face, its text and its icon";
    }
    first = false;
  }
}

TEST_F(LauncherE2eTest, EmptyDirectoryEndsQuietly) {
  // A payload of no rows: no message, no work directory, nothing started.
  WriteLauncher(RawSetupImage({}));
  LaunchOutcome outcome = Run();
  ExpectQuietEnd(outcome);
  ExpectNothingStarted(outcome);
  EXPECT_TRUE(EntriesOf(tempDir_).empty());
}

// A row whose stream fails, in the ways a damaged or badly written file fails.
RawRow FailingRow(const std::string& how, const std::string& name) {
  const Bytes contents = Noise(5000, 7);
  RawRow row = StoredRow(name, contents);
  if (how == "checksum changed") {
    row.stored.back() ^= 1;
  } else if (how == "stream cut short") {
    row.storedSize = static_cast<uint32_t>(row.stored.size() - 5);
  } else if (how == "stream past the end of the file") {
    row.streamOffset = 0x7FFFF000u;
  } else if (how == "more bytes than inflatedSize") {
    row.inflatedSize -= 1;
  } else if (how == "fewer bytes than inflatedSize") {
    row.inflatedSize += 1;
  } else if (how == "storedSize 0") {
    row.storedSize = 0;
  } else if (how == "gzip instead of zlib") {
    row.stored = Hex("1f 8b 08 00 00 00 00 00 00 03 03 00 00 00 00 00 00 00 00 00");
    row.inflatedSize = 0;
  } else {
    ADD_FAILURE() << "no such way to fail: " << how;
  }
  return row;
}

const char* const FailureKinds[] = {
    "checksum changed",
    "stream cut short",
    "stream past the end of the file",
    "more bytes than inflatedSize",
    "fewer bytes than inflatedSize",
    "storedSize 0",
    "gzip instead of zlib",
};

TEST_F(LauncherE2eTest, FirstRowFailingShowsTheMessageBeforeAnyWorkDirectory) {
  // The first row fails to inflate: the message, no work directory, the good program
  // behind it untouched.
  for (const char* how : FailureKinds) {
    SCOPED_TRACE(how);
    WriteLauncher(
        RawSetupImage({FailingRow(how, "first.dat"), StoredRow("my setup.exe", recorder_)}));
    LaunchOutcome outcome = Run();
    ExpectFailureMessage(outcome);
    ExpectNothingStarted(outcome);
    EXPECT_TRUE(EntriesOf(tempDir_).empty());
  }
}

TEST_F(LauncherE2eTest, LaterRowFailingKeepsTheEarlierFilesAndStartsNothing) {
  // A row fails after two good ones: the message; the two files stay, whole; the rows
  // after it are not touched; the program among the earlier rows is not started.
  const Bytes first = BytesOf("first file\r\n");
  WriteLauncher(RawSetupImage({StoredRow("first.txt", first), StoredRow("my setup.exe", recorder_),
                               FailingRow("checksum changed", "broken.dat"),
                               StoredRow("after.txt", BytesOf("after"))}));
  LaunchOutcome outcome = Run();
  ExpectFailureMessage(outcome);
  ExpectNothingStarted(outcome);
  const std::string workDir = WorkDirectory();
  ASSERT_NE(workDir, "");
  const std::map<std::string, Bytes> expected = {{"first.txt", first}, {"my setup.exe", recorder_}};
  EXPECT_EQ(FilesIn(workDir), expected);
}

TEST_F(LauncherE2eTest, PayloadWithoutProgramIsExtractedAndNothingStarted) {
  // No name ends in ".exe" (from its last dot, case ignored): every file is extracted,
  // nothing is started, even where the files are programs, and no message follows.
  const std::vector<PackItem> items = {
      {"setup.exe.bak", recorder_},
      {"readme", BytesOf("no extension")},
      {"x.ex", recorder_},
      {"notes.txt", BytesOf("notes")},
  };
  ExpectExtractedButNothingStarted(items);
}

TEST_F(LauncherE2eTest, ProgramThatCannotStartEndsQuietly) {
  // The file to start is no valid program: it is extracted, the start fails, and the
  // launcher ends with exit code 0 and no message.
  const std::vector<PackItem> items = {
      {"setup.exe", BytesOf("this is not a program\r\n")},
      {"data.txt", BytesOf("data")},
  };
  ExpectExtractedButNothingStarted(items);
}

TEST_F(LauncherE2eTest, LastProgramInDirectoryOrderIsStarted) {
  // Rows a.exe, then b.EXE, then a text file: b.EXE is started, once.
  Pack({{"a.exe", recorder_}, {"b.EXE", recorder_}, {"c.txt", BytesOf("c")}});
  LaunchOutcome outcome = Run();
  ExpectQuietEnd(outcome);
  const std::string workDir = WorkDirectory();
  ASSERT_NE(workDir, "");
  ExpectRecorderStarted(outcome, workDir, "b.EXE");
}

TEST_F(LauncherE2eTest, NameLeavingTheWorkDirectoryIsRefused) {
  // A row whose name would put its file outside the work directory, on a device, or
  // under another name than it holds (bytes that are not UTF-8, a trailing dot or space
  // that Windows drops, so that "setup.exe." would be written to "setup.exe", a
  // character Windows refuses, a bidirectional control that makes it read as another)
  // ends the run with the message: its file is written nowhere, and the program
  // extracted before it is not started.
  const std::string absolute = "C:\\stagelift-e2e-evil.exe";
  const char* const names[] = {
      "..\\evil.exe",
      "..\\..\\evil.exe",
      "..\\..\\..\\evil.exe",
      "sub/x.dll",
      "sub\\x.dll",
      "/evil.exe",
      "C:evil.exe",
      "C:\\stagelift-e2e-evil.exe",
      "CON",
      "nul.txt",
      "..",
      "a:b",
      "a\xFF\xFE.txt",
      "a.txt.",
      "my setup.exe.",
      "my setup.exe ",
      "a?.txt",
      "setup\xE2\x80\xAEtxt.exe",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    WriteLauncher(
        RawSetupImage({StoredRow("my setup.exe", recorder_), StoredRow(name, BytesOf("EVIL"))}));
    LaunchOutcome outcome = Run();
    ExpectFailureMessage(outcome);
    ExpectNothingStarted(outcome);
    const std::string workDir = WorkDirectory();
    ASSERT_NE(workDir, "");
    const std::string workName = workDir.substr(tempDir_.size());
    const std::set<std::string> everything = {"dist folder\\Setup.exe",
                                              "tmp\\" + workName + "my setup.exe"};
    EXPECT_EQ(FilesUnder(dir()), everything);
    EXPECT_FALSE(Exists(absolute));
    // The next case starts from an empty temporary folder.
    for (const std::string& entry : EntriesOf(tempDir_)) {
      for (const std::string& file : EntriesOf(tempDir_ + entry + "\\")) {
        DeleteFileA((tempDir_ + entry + "\\" + file).c_str());
      }
      RemoveDirectoryA((tempDir_ + entry).c_str());
    }
    ASSERT_TRUE(EntriesOf(tempDir_).empty());
  }
}

TEST_F(LauncherE2eTest, SecondLauncherEndsWhileTheFirstShowsItsMessage) {
  // While a launcher's message is up, another launcher ends at once: exit code 0, no
  // message, nothing extracted, nothing started. Once the first has ended, it runs.
  ASSERT_TRUE(CreateDirectoryA(PathOf("first launcher").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(PathOf("tmp a").c_str(), nullptr));
  LaunchSetup first = Setup();
  first.program = PathOf("first launcher\\Setup.exe");
  first.tempDirectory = PathOf("tmp a\\");
  ASSERT_TRUE(WriteFileBytes(first.program, ReadFileBytes(InstallerExePath())));
  Pack({{"my setup.exe", recorder_}, {"data.bin", Noise(1000, 3)}});

  LauncherProcess holder;
  std::string error;
  ASSERT_TRUE(holder.Start(first, error)) << error;
  ShownWindow box;
  ASSERT_TRUE(holder.WaitForWindow(60000, box)) << "the first launcher shows its message";
  EXPECT_EQ(box.text, FailureText);

  LaunchOutcome second = Run();
  ExpectQuietEnd(second);
  ExpectNothingStarted(second);
  EXPECT_TRUE(EntriesOf(tempDir_).empty()) << "the second launcher extracted nothing";
  EXPECT_TRUE(holder.Running()) << "the first launcher's message was still up meanwhile";

  LaunchOutcome firstOutcome = holder.Finish();
  ExpectFailureMessage(firstOutcome);
  EXPECT_TRUE(EntriesOf(PathOf("tmp a\\")).empty());

  LaunchOutcome again = Run();
  ExpectQuietEnd(again);
  const std::string workDir = WorkDirectory();
  ASSERT_NE(workDir, "");
  ExpectRecorderStarted(again, workDir, "my setup.exe");
}

TEST_F(LauncherE2eTest, NextLauncherRunsWhileTheFirstOnesProgramStillRuns) {
  // The guard lasts only as long as the launcher itself: once it has ended, a new one
  // runs normally even while the program the first one started is still running.
  Pack({{"my setup.exe", recorder_}});
  ASSERT_TRUE(CreateDirectoryA(PathOf("tmp a").c_str(), nullptr));
  LaunchSetup first = Setup();
  first.tempDirectory = PathOf("tmp a\\");
  first.recordPath = PathOf("first record.txt");
  // The first one's program runs on until this file exists.
  const std::string release = PathOf("release");
  SetEnvironmentVariableA("STAGELIFT_RECORD_HOLD", release.c_str());
  LauncherProcess firstRun;
  std::string error;
  const bool started = firstRun.Start(first, error);
  SetEnvironmentVariableA("STAGELIFT_RECORD_HOLD", nullptr);
  ASSERT_TRUE(started) << error;
  const std::string running = first.recordPath + ".running";
  for (int i = 0; i < 2000 && (firstRun.Running() || !Exists(running)); ++i) Sleep(5);
  ASSERT_FALSE(firstRun.Running()) << "the first launcher has ended";
  ASSERT_TRUE(Exists(running)) << "the program it started runs on";

  LaunchOutcome second = Run();
  EXPECT_TRUE(Exists(running)) << "the first one's program still ran meanwhile";
  WriteFile("release", "");
  for (int i = 0; i < 1000 && Exists(running); ++i) Sleep(10);
  ExpectQuietEnd(second);
  const std::string workDir = WorkDirectory();
  ASSERT_NE(workDir, "");
  ExpectRecorderStarted(second, workDir, "my setup.exe");
  firstRun.Finish();
}

// Directories of the work directory's own names, made in the temporary folder by
// someone else before the launcher runs, each holding a library that is kept open, so
// that nobody can remove it or the directory, and a file that anybody may remove.
class PlantedDirectories {
 public:
  explicit PlantedDirectories(std::string tempDir) : tempDir_(std::move(tempDir)) {}
  ~PlantedDirectories() {
    for (HANDLE handle : handles_) CloseHandle(handle);
  }
  PlantedDirectories(const PlantedDirectories&) = delete;
  PlantedDirectories& operator=(const PlantedDirectories&) = delete;

  // Plants the names of the ticks [first, first + count), leaving out every one at
  // index i with (i + 1) % holeEvery == 0 when holeEvery is not 0.
  bool Plant(uint32_t first, uint32_t count, uint32_t holeEvery) {
    for (uint32_t i = 0; i < count; ++i) {
      if (holeEvery != 0 && (i + 1) % holeEvery == 0) continue;
      const std::string dir = tempDir_ + WorkDirectoryName(first + i) + "\\";
      if (!CreateDirectoryA(dir.c_str(), nullptr)) return false;
      HANDLE library =
          CreateFileA((dir + "planted.dll").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (library == INVALID_HANDLE_VALUE) return false;
      handles_.push_back(library);
      DWORD written = 0;
      if (!WriteFile(library, "planted", 7, &written, nullptr) || written != 7) return false;
      if (!WriteFileBytes(dir + "leftover.txt", BytesOf("leftover"))) return false;
      planted_.insert(first + i);
    }
    return true;
  }

  bool IsPlanted(uint32_t tick) const { return planted_.count(tick) != 0; }
  size_t size() const { return planted_.size(); }

  // Planted directories that now hold anything but what was planted: a leftover
  // directory is never removed, nor anything in it (the restart requests of the run that
  // left it may still name its paths).
  std::vector<std::string> Tampered() const {
    std::vector<std::string> tampered;
    for (uint32_t tick : planted_) {
      const std::string dir = tempDir_ + WorkDirectoryName(tick) + "\\";
      const std::map<std::string, Bytes> planted = {{"planted.dll", BytesOf("planted")},
                                                    {"leftover.txt", BytesOf("leftover")}};
      if (FilesIn(dir) != planted) tampered.push_back(WorkDirectoryName(tick));
    }
    return tampered;
  }

 private:
  std::string tempDir_;
  std::vector<HANDLE> handles_;
  std::set<uint32_t> planted_;
};

// What a run beside planted directories showed.
struct PlantedRun {
  bool conclusive = false;  // the launcher's own names were among the planted ones
  std::string note;         // why a run was not conclusive
};

class PlantedWorkDirectoryTest : public LauncherE2eTest {
 protected:
  // Plants a window of names for ticks a little ahead (with a free name after every
  // `holeEvery` - 1 planted ones, or none), waits for the window's first tick, runs the
  // launcher, and checks what must hold whatever its tick: no file reached a planted
  // directory, and a program started only from a directory that this run created. The
  // launcher reads its tick count once, at its first file, some tens of milliseconds
  // after its start; a run whose tick fell outside the window is repeated.
  void RunBesidePlanted(uint32_t holeEvery) {
    const uint32_t window = 384;
    double msPerName = 1.0;  // how long planting one name takes, refined by each attempt
    for (int attempt = 0; attempt < 4; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt));
      const std::string tempDir = PathOf("tmp" + std::to_string(attempt) + "\\");
      ASSERT_TRUE(CreateDirectoryA(tempDir.c_str(), nullptr));
      tempDir_ = tempDir;
      PlantedDirectories planted(tempDir);
      const uint32_t plantStart = GetTickCount();
      const uint32_t first = plantStart + static_cast<uint32_t>(window * msPerName * 2) + 50;
      ASSERT_TRUE(planted.Plant(first, window, holeEvery));
      const uint32_t plantEnd = GetTickCount();
      msPerName = static_cast<double>(plantEnd - plantStart) / planted.size() + 0.01;
      if (plantEnd >= first) {
        std::printf("planting %zu names took %u ms, past the window's start\n", planted.size(),
                    plantEnd - plantStart);
        continue;
      }
      while (GetTickCount() < first) Sleep(1);
      DeleteFileA(PathOf("record.txt").c_str());
      LaunchOutcome outcome = Run();

      EXPECT_EQ(planted.Tampered(), std::vector<std::string>())
          << "the launcher wrote into directories it did not create";
      std::vector<std::string> made;
      for (const std::string& name : EntriesOf(tempDir)) {
        uint32_t tick = 0;
        if (!ParseWorkDirectoryName(name, tick) || !planted.IsPlanted(tick)) made.push_back(name);
      }
      PlantedRun run = Judge(outcome, planted, made, first + window);
      if (HasFailure() || run.conclusive) return;
      std::printf("inconclusive: %s\n", run.note.c_str());
    }
    ADD_FAILURE() << "no run had the launcher's names among the planted ones";
  }

  virtual PlantedRun Judge(const LaunchOutcome& outcome, const PlantedDirectories& planted,
                           const std::vector<std::string>& made, uint32_t windowEnd) = 0;
};

class EveryNameTaken : public PlantedWorkDirectoryTest {
  PlantedRun Judge(const LaunchOutcome& outcome, const PlantedDirectories&,
                   const std::vector<std::string>& made, uint32_t windowEnd) override {
    PlantedRun run;
    if (outcome.windows.empty() && made.size() == 1) {
      uint32_t tick = 0;
      EXPECT_TRUE(ParseWorkDirectoryName(made[0], tick)) << made[0];
      EXPECT_GE(tick, windowEnd) << "a fresh name inside the planted window";
      run.note = "the launcher ran after the window, from " + made[0];
      return run;
    }
    ExpectFailureMessage(outcome);
    ExpectNothingStarted(outcome);
    EXPECT_EQ(made, std::vector<std::string>()) << "no directory of its own was left";
    if (!HasFailure()) std::printf("the launcher found its names taken and gave up\n");
    run.conclusive = true;
    return run;
  }
};

class SomeNamesTaken : public PlantedWorkDirectoryTest {
  PlantedRun Judge(const LaunchOutcome& outcome, const PlantedDirectories& planted,
                   const std::vector<std::string>& made, uint32_t windowEnd) override {
    PlantedRun run;
    ExpectQuietEnd(outcome);
    if (made.size() != 1) {
      ADD_FAILURE() << "the run should have made one directory, made " << made.size();
      return run;
    }
    uint32_t tick = 0;
    EXPECT_TRUE(ParseWorkDirectoryName(made[0], tick)) << made[0];
    const std::string workDir = tempDir_ + made[0] + "\\";
    EXPECT_EQ(FilesIn(workDir), FilesOf(Items()));
    ExpectRecorderStarted(outcome, workDir, "my setup.exe");
    if (tick >= windowEnd || !planted.IsPlanted(tick - 1)) {
      run.note = tick >= windowEnd ? "the launcher's tick came after the window"
                                   : "the launcher's own tick was a free name";
      return run;
    }
    // The name before it was taken: it went on past the taken names to a free one.
    EXPECT_FALSE(planted.IsPlanted(tick));
    std::printf("the launcher passed over taken names and made %s\n", made[0].c_str());
    run.conclusive = true;
    return run;
  }

 public:
  std::vector<PackItem> Items() const {
    return {{"my setup.exe", recorder_}, {"data.bin", Noise(2000, 5)}};
  }
};

TEST_F(EveryNameTaken, ShowsTheMessageAndWritesIntoNoneOfThem) {
  // Every name the launcher may take exists: it tries a bounded number of them, writes
  // into none and removes none, starts nothing, and shows the message.
  Pack({{"my setup.exe", recorder_}, {"data.bin", Noise(2000, 5)}});
  RunBesidePlanted(0);
}

TEST_F(SomeNamesTaken, SkipsToTheNextFreeNameAndRunsFromThere) {
  // The launcher's own name exists, a later one is free: the files go into the free
  // one, which this run created, and the program starts there; what exists stays whole.
  Pack(Items());
  RunBesidePlanted(WorkDirectoryAttempts);
}

TEST(LauncherIcon, EveryImageLoadsAsTheShellLoadsIt) {
  // Each of the four images loads from Installer.exe at its size; the 96x96 one, a PNG
  // image, comes with its own alpha channel: edge pixels neither clear nor opaque, which
  // no 256-colour image scaled up would give.
  HMODULE module = LoadLibraryExA(InstallerExePath().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  for (int size : {16, 32, 48, 96}) {
    SCOPED_TRACE(size);
    HICON icon = static_cast<HICON>(
        LoadImageA(module, MAKEINTRESOURCEA(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr);
    ICONINFO info = {};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP colour = {};
    ASSERT_NE(info.hbmColor, nullptr);
    ASSERT_NE(GetObjectA(info.hbmColor, sizeof colour, &colour), 0);
    EXPECT_EQ(colour.bmWidth, size);
    EXPECT_EQ(colour.bmHeight, size);
    if (size == 96) {
      BITMAPINFO format = {};
      format.bmiHeader.biSize = sizeof format.bmiHeader;
      format.bmiHeader.biWidth = size;
      format.bmiHeader.biHeight = -size;
      format.bmiHeader.biPlanes = 1;
      format.bmiHeader.biBitCount = 32;
      format.bmiHeader.biCompression = BI_RGB;
      std::vector<unsigned char> pixels(static_cast<size_t>(size) * size * 4);
      HDC screen = GetDC(nullptr);
      EXPECT_EQ(GetDIBits(screen, info.hbmColor, 0, size, pixels.data(), &format, DIB_RGB_COLORS),
                size);
      ReleaseDC(nullptr, screen);
      int clear = 0, partial = 0, opaque = 0;
      for (size_t i = 3; i < pixels.size(); i += 4) {
        (pixels[i] == 0 ? clear : pixels[i] == 255 ? opaque : partial) += 1;
      }
      EXPECT_GT(clear, 0);
      EXPECT_GT(partial, 0) << "no alpha channel: the 32-bit image did not load";
      EXPECT_GT(opaque, size * size / 4);
    }
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    DestroyIcon(icon);
  }
  FreeLibrary(module);
}

}  // namespace
