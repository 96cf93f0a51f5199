// .xz streams written by other tools (the xz tool, Python's lzma module), packed as they
// are into the real Installer.exe's payload and extracted under Wine: every file comes
// out exactly. foreign_xz_test.sh writes the streams and names the directory in
// STAGELIFT_FOREIGN_XZ.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "support/win/scratch_directory.h"

namespace {

// One line of rows.txt: the row's name, its stream's file and its contents' file.
struct ForeignRow {
  std::string name;
  std::string stream;
  std::string contents;
};

std::vector<ForeignRow> ReadRows(const std::string& path) {
  std::vector<ForeignRow> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t first = line.find('\t');
    size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) {
      ADD_FAILURE() << "a malformed row: " << line;
      continue;
    }
    rows.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                    line.substr(second + 1)});
  }
  return rows;
}

class ForeignXzTest : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    const char* streams = getenv("STAGELIFT_FOREIGN_XZ");
    ASSERT_NE(streams, nullptr) << "run through foreign_xz_test.sh, which writes the streams";
    streams_ = WindowsPath(streams) + "\\";
    for (const char* sub : {"dist folder", "start here"}) {
      ASSERT_TRUE(CreateDirectoryA(PathOf(sub).c_str(), nullptr));
    }
    recorder_ = ReadFileBytes(RecorderExePath());
    ASSERT_FALSE(recorder_.empty());
  }

  // A row holding the stream of `row` as it was written, and the file it must give.
  RawRow RowOf(const ForeignRow& row, Bytes& contents) const {
    contents = ReadFileBytes(streams_ + "contents\\" + row.contents);
    RawRow raw;
    raw.name = row.name;
    raw.stored = ReadFileBytes(streams_ + "streams\\" + row.stream);
    raw.inflatedSize = static_cast<uint32_t>(contents.size());
    return raw;
  }

  // Packs `rows` and the recorder after them into a launcher and runs it with a
  // temporary folder of its own, `temp` (the recorder writes to `temp`.record.txt).
  LaunchOutcome Launch(std::vector<RawRow> rows, const std::string& temp) {
    rows.push_back(StoredRow("my setup.exe", recorder_));
    const std::string launcher = PathOf("dist folder\\Setup.exe");
    EXPECT_TRUE(WriteFileBytes(launcher, RawSetupImage(rows)));
    EXPECT_TRUE(CreateDirectoryA(PathOf(temp).c_str(), nullptr));
    LaunchSetup setup;
    setup.program = launcher;
    setup.currentDirectory = PathOf("start here");
    setup.tempDirectory = PathOf(temp + "\\");
    setup.recordPath = PathOf(temp + ".record.txt");
    return RunLauncher(setup);
  }

  // Launch(rows, temp) ends quietly, having written exactly `expected` (and the
  // recorder) into its one work directory, and starts the recorder.
  void ExpectExtracted(const std::vector<RawRow>& rows, std::map<std::string, Bytes> expected,
                       const std::string& temp) {
    expected["my setup.exe"] = recorder_;
    LaunchOutcome outcome = Launch(rows, temp);
    ASSERT_EQ(outcome.error, "");
    for (const ShownWindow& window : outcome.windows) {
      ADD_FAILURE() << "a window: \"" << window.caption << "\": " << window.text;
    }
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_EQ(outcome.processesStarted, 1);
    const std::string tempDir = PathOf(temp + "\\");
    const std::vector<std::string> entries = EntriesOf(tempDir);
    ASSERT_EQ(entries.size(), 1u) << "one work directory";
    const std::string workDir = tempDir + entries[0] + "\\";
    std::vector<std::string> names = EntriesOf(workDir);
    EXPECT_EQ(names.size(), expected.size());
    for (const auto& [name, contents] : expected) {
      Bytes written = ReadFileBytes(workDir + name);
      EXPECT_EQ(written.size(), contents.size()) << name;
      EXPECT_TRUE(written == contents) << name << " differs from what was compressed";
    }
  }

  std::string streams_;
  Bytes recorder_;
};

TEST_F(ForeignXzTest, StreamsOfOtherWritersExtractExactly) {
  // The xz tool's single-threaded streams (one block, no sizes in its header, a 64 MiB
  // claim whatever the file), its threaded ones (small blocks with their sizes), the
  // x86 filter with and without a start offset, and Python's presets 0, 6 and 9 with and
  // without x86: all in one launcher, read ahead and decoded side by side.
  const std::vector<ForeignRow> foreign = ReadRows(streams_ + "rows.txt");
  ASSERT_GE(foreign.size(), 30u);
  std::vector<RawRow> rows;
  std::map<std::string, Bytes> expected;
  for (const ForeignRow& row : foreign) {
    Bytes contents;
    rows.push_back(RowOf(row, contents));
    expected[row.name] = contents;
  }
  ExpectExtracted(rows, expected, "all");
  if (!HasFailure()) return;
  // Which rows: each alone in a launcher of its own.
  int n = 0;
  for (const ForeignRow& row : foreign) {
    SCOPED_TRACE(row.name);
    Bytes contents;
    RawRow raw = RowOf(row, contents);
    ExpectExtracted({raw}, {{row.name, contents}}, "row " + std::to_string(n++));
  }
}

TEST_F(ForeignXzTest, XzUtilsGoodFilesAreReadOrRefusedByTheLaunchersRules) {
  // xz-utils' own good test files: those of one stream, CRC64 and LZMA2 (x86 in front
  // or not) extract exactly, all in one launcher; each of the others (another check or
  // filter, two streams, stream padding) is a damaged payload in a launcher of its own:
  // the message, and nothing started.
  const std::string readList = streams_ + "xz-utils-read.txt";
  if (GetFileAttributesA(readList.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "xz-utils' test files were not fetched";
  }
  const std::vector<ForeignRow> read = ReadRows(readList);
  const std::vector<ForeignRow> refused = ReadRows(streams_ + "xz-utils-refused.txt");
  ASSERT_GE(read.size(), 3u);
  ASSERT_GE(refused.size(), 10u);
  std::vector<RawRow> rows;
  std::map<std::string, Bytes> expected;
  for (const ForeignRow& row : read) {
    Bytes contents;
    rows.push_back(RowOf(row, contents));
    expected[row.name] = contents;
  }
  ExpectExtracted(rows, expected, "read");
  int n = 0;
  for (const ForeignRow& row : refused) {
    SCOPED_TRACE(row.name);
    Bytes contents;
    const std::string temp = "refused " + std::to_string(n++);
    LaunchOutcome outcome = Launch({RowOf(row, contents)}, temp);
    ExpectFailureMessage(outcome);
    EXPECT_EQ(outcome.processesStarted, 0);
    EXPECT_FALSE(Exists(PathOf(temp + ".record.txt")));
    EXPECT_TRUE(EntriesOf(PathOf(temp + "\\")).empty());
  }
}

}  // namespace
