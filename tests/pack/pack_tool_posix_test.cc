// stagelift-pack on POSIX file systems: FIFOs, hard links, sparse images near 2 GiB, signals
// and a terminal, which the portable tests cannot make.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pack_tool_fixture.h"
#include "support/bytes.h"
#include "test_data.h"
#include "tool_runner.h"

namespace {

TEST_F(PackTool, RefusesSpecialFilesAndLinksToInputs) {
  // A FIFO is no file to store, and an output that is a hard link to an input is that
  // input; both are refused with nothing written.
  ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0644), 0);
  ASSERT_EQ(link(PathOf("lib.dll").c_str(), PathOf("hardlink.dll").c_str()), 0);
  ASSERT_EQ(symlink(PathOf("lib.dll").c_str(), PathOf("symlink.dll").c_str()), 0);
  static const struct {
    const char* what;
    const char* output;
    const char* input;
    const char* message;
  } cases[] = {
      {"fifo as file", "Setup.exe", "fifo", "not a regular file"},
      {"output is a hard link to an input", "hardlink.dll", "lib.dll", "never overwrites"},
      {"output is a symbolic link to an input", "symlink.dll", "lib.dll", "never overwrites"},
      {"input is a link to the output", "lib.dll", "symlink.dll", "never overwrites"},
  };
  const std::vector<std::string> before = Names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun run = Pack({PathOf("app.exe"), PathOf(c.input)}, {}, c.output);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(Read("lib.dll"), Text(300000, 4));
  }
}

TEST_F(PackTool, RefusesNamesThatAreNotUtf8) {
  // A name that is not UTF-8, chosen with NAME=PATH or taken from a file's own name (a
  // Linux file name may hold any bytes), is refused before anything is written.
  Write("caf\xE9.txt", BytesOf("Latin-1"));
  static const struct {
    const char* what;
    std::string item;
    const char* message;
  } cases[] = {
      {"Latin-1 in NAME=PATH", "r\xE9sum\xE9.txt=@app.exe", "cut short at byte 1"},
      {"overlong slash", "a\xC0\xAF.exe=@app.exe", "overlong form at byte 1"},
      {"surrogate", "\xED\xA0\x80.exe=@app.exe", "surrogate"},
      {"above U+10FFFF", "\xF4\x90\x80\x80.exe=@app.exe", "above U+10FFFF"},
      {"a file's own name", "@caf\xE9.txt", "\"caf\\xe9.txt\" is not valid UTF-8"},
  };
  const std::vector<std::string> before = Names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string item = c.item;
    size_t at = item.find('@');
    item = item.substr(0, at) + PathOf(item.substr(at + 1));
    ToolRun run = Pack({PathOf("app.exe"), item});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_TRUE(Contains(run.err, "stored names are UTF-8")) << run.err;
    EXPECT_EQ(Names(), before);
  }
}

TEST_F(PackTool, RefusesALauncherThatWouldPass2GiB) {
  // With a sparse image near 2 GiB: refused before compressing when even the smallest
  // streams cannot fit, and after compressing, before anything is written, when only the
  // real streams pass the limit. Neither leaves an output or a temporary file.
  Write("noise.exe", Noise(4000, 2));
  static const struct {
    const char* what;
    uint64_t imageLength;
    const char* names;  // what the message names beside the limit
  } cases[] = {
      {"image alone too long", 0x80000000u - 76 - 8, "0x80000000"},
      {"streams pass the limit", 0x80000000u - 76 - 1000, "file \"noise.exe\" does not fit"},
  };
  const std::vector<std::string> before = Names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(truncate(PathOf("Installer.exe").c_str(), static_cast<off_t>(c.imageLength)), 0);
    ToolRun run = Pack({PathOf("noise.exe")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "2 GiB")) << run.err;
    EXPECT_TRUE(Contains(run.err, c.names)) << run.err;
    EXPECT_EQ(Names(), before);
  }
}

TEST_F(PackTool, StoresAFileOfUpTo4GiBLess1) {
  // Sparse inputs, zeros that compress to almost nothing: 4 GiB - 1 bytes is the most a
  // row can state and is packed and listed with its size; 4 GiB is refused before
  // anything is written, with the file's name and the limit.
  constexpr off_t Largest = 0xFFFFFFFF;
  Write("largest.bin", {});
  ASSERT_EQ(truncate(PathOf("largest.bin").c_str(), Largest), 0);
  ToolRun run = Pack({PathOf("largest.bin")}, {"--level", "1"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ToolRun list = RunTool({"list", PathOf("Setup.exe")});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_TRUE(Contains(list.out, "4294967295")) << list.out;

  ASSERT_EQ(truncate(PathOf("largest.bin").c_str(), Largest + 1), 0);
  const std::vector<std::string> before = Names();
  run = Pack({PathOf("largest.bin")}, {"--level", "1"}, "Other.exe");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Contains(run.err, "largest.bin")) << run.err;
  EXPECT_TRUE(Contains(run.err, "4 GiB")) << run.err;
  EXPECT_EQ(Names(), before);
}

TEST_F(PackTool, AnInterruptedPackLeavesNoFile) {
  // Stopped by a signal while it compresses, the tool removes its temporary file, so
  // neither an output nor a temporary file remains; an existing output stays as it was.
  Write("big.exe", Text(32 << 20, 5));
  Write("Setup.exe", BytesOf("old"));
  const std::vector<std::string> before = Names();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    RunningTool tool({"-o", PathOf("Setup.exe"), "--launcher", PathOf("Installer.exe"), "--jobs",
                      "1", PathOf("big.exe")});
    bool temporarySeen = false;
    for (int wait = 0; wait < 30000 && !temporarySeen; ++wait) {
      for (const std::string& name : Names()) {
        bool temporary = name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
        temporarySeen = temporarySeen || temporary;
      }
      if (!temporarySeen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(temporarySeen) << "the tool never made its temporary file";
    tool.Signal(signal);
    ToolRun run = tool.Wait();
    EXPECT_EQ(run.signal, signal) << "exit " << run.exitCode << ": " << run.err;
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(Read("Setup.exe"), BytesOf("old"));
  }
}

TEST_F(PackTool, AnInterruptAsTheTemporaryFileAppearsLeavesNoFile) {
  // A signal that comes the instant the temporary file exists, before the tool has run one
  // more instruction, still finds the file registered for removal.
  Write("Setup.exe", BytesOf("old"));
  Write("big.exe", Text(1 << 20, 5));
  const std::vector<std::string> before = Names();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    bool reached = false;
    ToolRun run = RunToolSignalledOnCreate(
        {"-o", PathOf("Setup.exe"), "--launcher", PathOf("Installer.exe"), PathOf("big.exe")},
        PathOf(""), ".tmp", signal, reached);
    ASSERT_TRUE(reached) << "the tool never made its temporary file: " << run.err;
    EXPECT_EQ(run.signal, signal) << "exit " << run.exitCode << ": " << run.err;
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(Read("Setup.exe"), BytesOf("old"));
  }
}

TEST_F(PackTool, AFileSizeLimitFailsTheRunWithoutATemporaryFile) {
  // An output that passes the file size limit (`ulimit -f`, SIGXFSZ at its default action)
  // fails the run with a message instead of killing the tool mid-write: neither an
  // output nor a temporary file remains, and an existing output stays as it was.
  Write("Setup.exe", BytesOf("old"));
  Write("noise.exe", Noise(500000, 3));
  const std::vector<std::string> before = Names();
  ToolRun run = RunToolUnderFileSizeLimit(
      {"-o", PathOf("Setup.exe"), "--launcher", PathOf("Installer.exe"), PathOf("noise.exe")},
      300000);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Contains(run.err, "cannot write ")) << run.err;
  EXPECT_TRUE(Contains(run.err, "File too large")) << run.err;
  EXPECT_EQ(Names(), before);
  EXPECT_EQ(Read("Setup.exe"), BytesOf("old"));
}

TEST_F(PackTool, AnInputThatShrinksWhilePackingFailsTheRun) {
  // A file cut short after the checks, while it is being compressed, fails the run after
  // the temporary file exists: the run exits 1 and leaves neither an output nor a
  // temporary file.
  Write("Setup.exe", BytesOf("old"));
  Write("big.exe", Text(32 << 20, 5));
  std::vector<std::string> before = Names();
  RunningTool tool({"-o", PathOf("Setup.exe"), "--launcher", PathOf("Installer.exe"), "--jobs", "1",
                    PathOf("big.exe")});
  bool temporarySeen = false;
  for (int wait = 0; wait < 30000 && !temporarySeen; ++wait) {
    for (const std::string& name : Names()) {
      temporarySeen =
          temporarySeen || (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0);
    }
    if (!temporarySeen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(temporarySeen) << "the tool never made its temporary file";
  ASSERT_EQ(truncate(PathOf("big.exe").c_str(), 1000), 0);
  ToolRun run = tool.Wait();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Contains(run.err, "big.exe: it ended early")) << run.err;
  EXPECT_EQ(Names(), before);
  EXPECT_EQ(Read("Setup.exe"), BytesOf("old"));
}

TEST_F(PackTool, ShowsProgressOnATerminal) {
  // With standard error on a terminal a progress line appears, rewritten in place, and a
  // closing summary; the launcher is the same as without one.
  Write("big.exe", Text(8 << 20, 5));
  ASSERT_EQ(Pack({PathOf("big.exe")}, {}, "quiet.exe").exitCode, 0);
  std::vector<std::string> argv = {
      ToolPath(), "-o", PathOf("Setup.exe"), "--launcher", PathOf("Installer.exe"),
      "--jobs",   "1",  PathOf("big.exe")};
  ToolRun run = RunToolOnTerminal(argv);
  const std::string& shown = run.out;
  EXPECT_EQ(run.exitCode, 0) << shown;
  EXPECT_TRUE(Contains(shown, "\rstagelift-pack: compressing ")) << shown;
  EXPECT_TRUE(Contains(shown, "100% (8.4 MB of 8.4 MB)")) << shown;
  EXPECT_TRUE(Contains(shown, "stagelift-pack: wrote ")) << shown;
  EXPECT_EQ(Read("Setup.exe"), Read("quiet.exe"));
}

TEST_F(PackTool, NoProgressAndQuietOnATerminal) {
  // On a terminal, --no-progress drops the progress line and the summary after it from
  // every command, and -q leaves the terminal blank.
  Write("big.exe", Text(8 << 20, 5));
  ASSERT_EQ(Pack({PathOf("big.exe")}).exitCode, 0);
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"pack",
       {"-o", PathOf("Other.exe"), "--launcher", PathOf("Installer.exe"), "--jobs", "1",
        PathOf("big.exe")}},
      {"list", {"list", PathOf("Setup.exe")}},
      {"verify", {"verify", PathOf("Setup.exe")}},
      {"extract", {"extract", PathOf("Setup.exe"), "-C", PathOf("out"), "--force"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {ToolPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("--no-progress");
    ToolRun run = RunToolOnTerminal(argv);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // A terminal may end lines in "\r\n"; a progress line is rewritten after a bare "\r".
    std::string lines = run.out;
    for (size_t at; (at = lines.find("\r\n")) != std::string::npos;) lines.erase(at, 1);
    EXPECT_FALSE(Contains(lines, "\r")) << run.out;
    EXPECT_FALSE(Contains(run.out, "stagelift-pack: wrote")) << run.out;
    EXPECT_FALSE(Contains(run.out, "stagelift-pack: extracted")) << run.out;
    argv.back() = "-q";
    run = RunToolOnTerminal(argv);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
