#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tool_runner.h"

extern char** environ;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TemporaryPath(const char* what) {
  char path[] = "/tmp/stagelift-pack-run-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return std::string(path) + (fd >= 0 ? "" : what);
}

}  // namespace

std::string ToolPath() { return STAGELIFT_PACK_BINARY; }

RunningTool::RunningTool(const std::vector<std::string>& args)
    : outPath_(TemporaryPath("out")), errPath_(TemporaryPath("err")) {
  std::vector<std::string> argv = {ToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(&arg[0]);
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t pid;
  if (posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0) {
    pid_ = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_GT(pid_, 0) << "cannot start " << ToolPath();
}

RunningTool::~RunningTool() {
  if (pid_ > 0) Wait();
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

void RunningTool::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

ToolRun RunningTool::Wait() {
  ToolRun run;
  if (pid_ <= 0) return run;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  pid_ = -1;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = Slurp(outPath_);
  run.err = Slurp(errPath_);
  return run;
}

ToolRun RunTool(const std::vector<std::string>& args) { return RunningTool(args).Wait(); }

ToolRun RunToolUnderFileSizeLimit(const std::vector<std::string>& args, uint64_t limit) {
  // The child inherits both at its start; this process gets its own back before it
  // writes anything.
  struct rlimit before;
  if (getrlimit(RLIMIT_FSIZE, &before) != 0) {
    ADD_FAILURE() << "getrlimit failed";
    return ToolRun();
  }
  struct rlimit lowered = before;
  lowered.rlim_cur = static_cast<rlim_t>(limit);
  if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) {
    ADD_FAILURE() << "setrlimit failed";
    return ToolRun();
  }
  sighandler_t previous = signal(SIGXFSZ, SIG_DFL);
  RunningTool tool(args);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  return tool.Wait();
}

ToolRun RunToolOnTerminal(const std::vector<std::string>& argv) {
  ToolRun run;
  int terminal = -1;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return run;
  }
  if (pid == 0) {
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(&arg[0]);
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  char buffer[4096];
  for (;;) {
    ssize_t count = read(terminal, buffer, sizeof buffer);
    if (count <= 0) break;  // EIO once the child has closed the terminal
    run.out.append(buffer, static_cast<size_t>(count));
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) ADD_FAILURE() << "waitpid failed";
  close(terminal);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}
