// Runs the stagelift-pack binary as a child process, for tests of its command-line
// behaviour, and a scratch directory for its files.
#ifndef STAGELIFT_TESTS_PACK_TOOL_RUNNER_H_
#define STAGELIFT_TESTS_PACK_TOOL_RUNNER_H_

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "support/bytes.h"

struct ToolRun {
  int exitCode = -1;  // the exit status, when the tool exited
  int signal = 0;     // the signal that ended it, or 0
  std::string out;    // what it wrote to standard output (CR LF read as LF)
  std::string err;    // ... and to standard error
};

// The path of the stagelift-pack binary under test.
std::string ToolPath();

// Runs the tool with `args` and waits for it.
ToolRun RunTool(const std::vector<std::string>& args);

// Runs `program` (a copy of the tool elsewhere) with `args` and waits for it.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args);

#ifndef _WIN32
// A tool started and not yet waited for.
class RunningTool {
 public:
  explicit RunningTool(const std::vector<std::string>& args,
                       const std::string& program = ToolPath());
  ~RunningTool();
  // Sends `signal` to the tool.
  void Signal(int signal);
  ToolRun Wait();

 private:
  int pid_ = -1;
  std::string outPath_;
  std::string errPath_;
};

// Runs the tool with `args` under a file size limit of `limit` bytes (as `ulimit -f`
// sets it), with SIGXFSZ at its default action, which ends a process at the limit unless
// it ignores the signal. The limit and the action hold for the tool alone.
ToolRun RunToolUnderFileSizeLimit(const std::vector<std::string>& args, uint64_t limit);

// Runs the tool with `args` under ptrace, stops it at the first system call boundary at
// which `directory` holds a name ending in `suffix` (the return from the call that made
// it, before the tool runs one more instruction), sends it `signal` there, lets it go and
// waits for it. `reached` says whether that point came before the tool ended.
ToolRun RunToolSignalledOnCreate(const std::vector<std::string>& args, const std::string& directory,
                                 const std::string& suffix, int signal, bool& reached);

// Runs the program and arguments `argv` (the tool's path first) with a terminal as its
// standard input, output and error, and waits for it. `out` holds all the terminal
// showed, both streams together; `err` stays empty.
ToolRun RunToolOnTerminal(const std::vector<std::string>& argv);
#endif

// A fresh directory for one test, removed with everything in it afterwards.
class PackScratch : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // dir() + name, with the platform's separator.
  std::string PathOf(const std::string& name) const;
  void Write(const std::string& name, const Bytes& bytes) const;
  Bytes Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // The names of the entries of the directory, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string dir_;
};

#endif  // STAGELIFT_TESTS_PACK_TOOL_RUNNER_H_
