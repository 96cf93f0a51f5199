// stagelift-pack extract on POSIX file systems: symbolic links in DIR, a DIR swapped for a
// link while it is open, a write that fails halfway, and progress on a terminal, which the
// portable tests cannot make.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "io/pack_file.h"
#include "pack_tool_fixture.h"
#include "support/bytes.h"
#include "test_data.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

// What `path` is, the link itself when it is one.
enum class Found { Missing, File, Link, Other };
Found Lstat(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return Found::Missing;
  if (S_ISLNK(status.st_mode)) return Found::Link;
  return S_ISREG(status.st_mode) ? Found::File : Found::Other;
}

std::string LinkTarget(const std::string& path) {
  char target[4096];
  ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? "" : std::string(target, static_cast<size_t>(length));
}

TEST_F(PackTool, ExtractNeverWritesThroughALink) {
  // A symbolic link in DIR under a stored name, pointing outside DIR at a file, at a
  // missing file or at a directory: without --force the run is refused and the link
  // stays; with --force the link itself is replaced by the file. Its target is never
  // written, made or changed.
  ASSERT_EQ(Pack(DefaultItems()).exitCode, 0);
  Write("outside.txt", BytesOf("outside"));
  ASSERT_TRUE(fs::create_directory(PathOf("outside-dir")));
  static const struct {
    const char* what;
    const char* target;
    bool force;
  } cases[] = {
      {"link to a file", "outside.txt", false},
      {"link to a file, --force", "outside.txt", true},
      {"link to a missing file", "nowhere.txt", false},
      {"link to a missing file, --force", "nowhere.txt", true},
      {"link to a directory", "outside-dir", false},
      {"link to a directory, --force", "outside-dir", true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = "out" + std::to_string(round++);
    ASSERT_TRUE(fs::create_directory(PathOf(dir)));
    std::string link = PathOf(dir + "/lib.dll");
    ASSERT_EQ(symlink(PathOf(c.target).c_str(), link.c_str()), 0);
    std::vector<std::string> args = {"extract", PathOf("Setup.exe"), "-C", PathOf(dir)};
    if (c.force) args.push_back("--force");
    ToolRun run = RunTool(args);
    if (c.force) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(Lstat(link), Found::File);
      EXPECT_EQ(Read(dir + "/lib.dll"), Read("lib.dll"));
      EXPECT_EQ(Read(dir + "/app.exe"), Read("app.exe"));
    } else {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_TRUE(Contains(run.err, "already holds \"lib.dll\"")) << run.err;
      EXPECT_EQ(Lstat(link), Found::Link);
      EXPECT_EQ(LinkTarget(link), PathOf(c.target));
      EXPECT_EQ(Lstat(PathOf(dir + "/app.exe")), Found::Missing);
    }
    EXPECT_EQ(Read("outside.txt"), BytesOf("outside"));
    EXPECT_EQ(Lstat(PathOf("nowhere.txt")), Found::Missing);
    EXPECT_TRUE(fs::is_empty(PathOf("outside-dir")));
  }
}

TEST_F(PackTool, OutputDirectoryCreatesOnlyNewFilesAndRenamesOverLinks) {
  // Below extract's own checks: a new file is never created over a name that exists (a
  // link, even a dangling one, above all), while a replacement renames over the link; the
  // link's target stays untouched either way, and no temporary file is left.
  Write("outside.txt", BytesOf("outside"));
  ASSERT_TRUE(fs::create_directory(PathOf("out")));
  static const struct {
    const char* what;
    const char* target;
    bool replace;
  } cases[] = {
      {"new over a link", "outside.txt", false},
      {"new over a dangling link", "nowhere.txt", false},
      {"replacing a link", "outside.txt", true},
      {"replacing a dangling link", "nowhere.txt", true},
  };
  OutputDirectory directory;
  std::string error;
  ASSERT_TRUE(directory.Open(PathOf("out"), error)) << error;
  const Bytes contents = Text(10000, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string link = PathOf("out/a.dll");
    ASSERT_EQ(symlink(PathOf(c.target).c_str(), link.c_str()), 0);
    PathKind kind;
    ASSERT_TRUE(directory.Inspect("a.dll", kind, error)) << error;
    EXPECT_EQ(kind, PathKind::Link);
    bool written = directory.Write("a.dll", contents.data(), contents.size(), c.replace, error);
    EXPECT_EQ(written, c.replace) << error;
    EXPECT_EQ(Lstat(link), c.replace ? Found::File : Found::Link);
    if (c.replace) {
      EXPECT_EQ(Read("out/a.dll"), contents);
    }
    EXPECT_EQ(Read("outside.txt"), BytesOf("outside"));
    EXPECT_EQ(Lstat(PathOf("nowhere.txt")), Found::Missing);
    EXPECT_EQ(std::distance(fs::directory_iterator(PathOf("out")), fs::directory_iterator()), 1);
    fs::remove(link);
  }
}

TEST_F(PackTool, OutputDirectoryStaysWithTheDirectoryItOpened) {
  // DIR renamed away and replaced by a link to another directory after it was opened:
  // the files still go into the directory that was opened, and nothing into the other.
  ASSERT_TRUE(fs::create_directory(PathOf("out")));
  ASSERT_TRUE(fs::create_directory(PathOf("elsewhere")));
  OutputDirectory directory;
  std::string error;
  ASSERT_TRUE(directory.Open(PathOf("out"), error)) << error;
  fs::rename(PathOf("out"), PathOf("moved"));
  fs::create_directory_symlink(PathOf("elsewhere"), PathOf("out"));
  const Bytes contents = BytesOf("contents");
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    PathKind kind;
    ASSERT_TRUE(directory.Inspect("a.dll", kind, error)) << error;
    EXPECT_EQ(kind, replace ? PathKind::RegularFile : PathKind::Missing);
    ASSERT_TRUE(directory.Write("a.dll", contents.data(), contents.size(), replace, error))
        << error;
    EXPECT_EQ(Read("moved/a.dll"), contents);
    EXPECT_TRUE(fs::is_empty(PathOf("elsewhere")));
  }
}

TEST_F(PackTool, OutputDirectoryOpensADirectoryJustMadeOnlyWhenNoLinkStandsThere) {
  // A directory made and then swapped for a link to another one: OpenMade refuses the
  // link, which Open follows, and OpenMade opens a directory that is still what was made.
  ASSERT_TRUE(fs::create_directory(PathOf("elsewhere")));
  fs::create_directory_symlink(PathOf("elsewhere"), PathOf("out"));
  std::string error;
  {
    OutputDirectory directory;
    EXPECT_FALSE(directory.OpenMade(PathOf("out"), error));
    EXPECT_TRUE(Contains(error, "it is a link now")) << error;
    EXPECT_EQ(directory.path(), "");
  }
  {
    OutputDirectory directory;
    EXPECT_TRUE(directory.Open(PathOf("out"), error)) << error;
  }
  std::string made = PathOf("made");
  ASSERT_TRUE(MakeDirectory(made, error)) << error;
  OutputDirectory directory;
  ASSERT_TRUE(directory.OpenMade(made, error)) << error;
  const Bytes contents = BytesOf("contents");
  ASSERT_TRUE(directory.Write("a.dll", contents.data(), contents.size(), false, error)) << error;
  EXPECT_EQ(Read("made/a.dll"), contents);
  EXPECT_TRUE(fs::is_empty(PathOf("elsewhere")));
}

TEST_F(PackTool, AFailedWriteLeavesNoPartialFile) {
  // A file that cannot be written whole (here: past the file size limit, with SIGXFSZ at
  // the default action that a shell's `ulimit -f` leaves) is removed, and so is the
  // temporary file of --force, whose old file stays; the files written before it stay
  // and are named.
  ASSERT_EQ(Pack({PathOf("lib.dll"), PathOf("app.exe")}).exitCode, 0);
  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    std::string dir = force ? "forced" : "new";
    ASSERT_TRUE(fs::create_directory(PathOf(dir)));
    if (force) Write(dir + "/app.exe", BytesOf("old"));
    std::vector<std::string> args = {"extract", PathOf("Setup.exe"), "-C", PathOf(dir)};
    if (force) args.push_back("--force");
    // lib.dll (300000 bytes) fits, app.exe (700000) does not.
    ToolRun run = RunToolUnderFileSizeLimit(args, 400000);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "cannot write ")) << run.err;
    EXPECT_TRUE(
        Contains(run.err, "already written into " + PathOf(dir) + " and left there: \"lib.dll\""))
        << run.err;
    EXPECT_EQ(Read(dir + "/lib.dll"), Read("lib.dll"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(PathOf(dir))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    if (force) {
      EXPECT_EQ(names, (std::vector<std::string>{"app.exe", "lib.dll"}));
      EXPECT_EQ(Read(dir + "/app.exe"), BytesOf("old"));
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"lib.dll"});
    }
  }
}

TEST_F(PackTool, ExtractShowsProgressOnATerminal) {
  // With standard error on a terminal a progress line appears and a closing summary,
  // and the files are the same as without one.
  ASSERT_EQ(Pack(DefaultItems()).exitCode, 0);
  std::vector<std::string> argv = {ToolPath(), "extract", PathOf("Setup.exe"), "-C", PathOf("out")};
  ToolRun run = RunToolOnTerminal(argv);
  const std::string& shown = run.out;
  EXPECT_EQ(run.exitCode, 0) << shown;
  EXPECT_TRUE(Contains(shown, "\rstagelift-pack: extracting 1 of 3")) << shown;
  EXPECT_TRUE(Contains(shown, "stagelift-pack: extracted 3 files (1.0 MB) into ")) << shown;
  EXPECT_TRUE(Contains(shown, "lib.dll")) << shown;
  EXPECT_EQ(Read("out/app.exe"), Read("app.exe"));
  EXPECT_EQ(Read("out/lib.dll"), Read("lib.dll"));
}

}  // namespace
