// Runs launchers that stagelift-pack branded, as a user's double click would, and checks
// that each extracts its files byte for byte and starts its program. Started by
// tests/brand/check_branding.py, which makes the launchers: STAGELIFT_BRANDED_SETUPS
// holds their paths separated by ';', STAGELIFT_BRANDED_FILES the folder holding the
// files they were packed with (the recorder stored as setup.exe among them).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "support/win/scratch_directory.h"

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Environment(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

// The files directly in `dir` (ending in a backslash) with their contents.
std::map<std::string, Bytes> FilesIn(const std::string& dir) {
  std::map<std::string, Bytes> files;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((dir + "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return files;
  do {
    std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ADD_FAILURE() << "a directory inside " << dir << ": " << name;
    } else {
      files[name] = ReadFileBytes(dir + name);
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return files;
}

// The directories directly in `dir` (ending in a backslash).
std::vector<std::string> DirectoriesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : EntriesOf(dir)) {
    DWORD attributes = GetFileAttributesA((dir + name).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      names.push_back(name);
    }
  }
  return names;
}

class BrandedSetup : public ScratchDirectory {};

TEST_F(BrandedSetup, ExtractsItsFilesAndStartsItsProgram) {
  const std::vector<std::string> setups = Split(Environment("STAGELIFT_BRANDED_SETUPS"), ';');
  std::string filesDir = Environment("STAGELIFT_BRANDED_FILES");
  ASSERT_FALSE(setups.empty()) << "STAGELIFT_BRANDED_SETUPS names no launcher";
  ASSERT_FALSE(filesDir.empty()) << "STAGELIFT_BRANDED_FILES names no folder";
  if (filesDir.back() != '\\') filesDir += '\\';
  const std::map<std::string, Bytes> expected = FilesIn(filesDir);
  ASSERT_EQ(expected.count("setup.exe"), 1u);

  int round = 0;
  for (const std::string& setup : setups) {
    SCOPED_TRACE(setup);
    // A folder of its own for each run: the launcher, a current directory, a temporary one.
    const std::string base = PathOf("run " + std::to_string(++round) + "\\");
    for (const char* sub : {"", "dist folder", "start here", "tmp"}) {
      ASSERT_TRUE(CreateDirectoryA((base + sub).c_str(), nullptr));
    }
    const std::string launcher = base + "dist folder\\Setup.exe";
    ASSERT_TRUE(WriteFileBytes(launcher, ReadFileBytes(setup)));
    LaunchSetup launch;
    launch.program = launcher;
    launch.currentDirectory = base + "start here";
    launch.tempDirectory = base + "tmp\\";
    launch.recordPath = base + "record.txt";
    LaunchOutcome outcome = RunLauncher(launch);
    ASSERT_EQ(outcome.error, "");
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_TRUE(outcome.childrenEnded);
    EXPECT_TRUE(outcome.windows.empty()) << "a window: " << outcome.windows[0].text;
    EXPECT_EQ(outcome.processesStarted, 1);

    std::vector<std::string> work = DirectoriesIn(launch.tempDirectory);
    ASSERT_EQ(work.size(), 1u) << "one work directory in the temporary folder";
    const std::string workDir = launch.tempDirectory + work[0] + "\\";
    EXPECT_EQ(FilesIn(workDir), expected);
    Record record;
    ASSERT_TRUE(ReadRecord(launch.recordPath, record)) << "the program did not run";
    EXPECT_EQ(record.commandLine, "\"" + workDir + "setup.exe\" --path=\"" + launcher + "\"");
    EXPECT_EQ(record.currentDirectory, base + "start here");
    EXPECT_EQ(record.modulePath, workDir + "setup.exe");
  }
}

}  // namespace
