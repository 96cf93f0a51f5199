#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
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

// mkstemp creates the file as well as naming it, and the later opens rely on that: they pass no
// O_CREAT.
std::string TemporaryPath(const char* what) {
  char path[] = "/tmp/stagelift-pack-run-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return std::string(path) + (fd >= 0 ? "" : what);
}

// Whether `directory` holds a name that ends in `suffix`.
bool HoldsNameEndingIn(const std::string& directory, const std::string& suffix) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (struct dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    // The length check comes first because the subtraction is unsigned: for "." and a suffix of
    // four characters, 1 - 4 would wrap to a huge offset.
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found = true;
      break;
    }
  }
  closedir(listing);
  return found;
}

}  // namespace

std::string ToolPath() { return STAGELIFT_PACK_BINARY; }

RunningTool::RunningTool(const std::vector<std::string>& args, const std::string& program)
    : outPath_(TemporaryPath("out")), errPath_(TemporaryPath("err")) {
  std::vector<std::string> argv = {program};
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
  EXPECT_GT(pid_, 0) << "cannot start " << program;
}

RunningTool::~RunningTool() {
  // A tool nobody waited for is reaped here, which blocks until it ends. Only then are its output
  // files deleted.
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
    // A signal handled by this process may interrupt the wait; the child is still there, so the
    // loop waits again.
    if (errno != EINTR) return run;
  }
  // Marks the child as reaped. Its process number may be reused from now on, so a later Signal
  // must not send to it, and the destructor must not wait again.
  pid_ = -1;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = Slurp(outPath_);
  run.err = Slurp(errPath_);
  return run;
}

// The temporary lives until the end of the statement, so Wait has read the output files before the
// destructor deletes them.
ToolRun RunTool(const std::vector<std::string>& args) { return RunningTool(args).Wait(); }

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  return RunningTool(args, program).Wait();
}

ToolRun RunToolUnderFileSizeLimit(const std::vector<std::string>& args, uint64_t limit) {
  // The child inherits both at its start; this process gets its own back before it
  // writes anything.
  struct rlimit before;
  if (getrlimit(RLIMIT_FSIZE, &before) != 0) {
    ADD_FAILURE() << "getrlimit failed";
    return ToolRun();
  }
  struct rlimit lowered = before;
  // Only the soft limit drops. The hard limit stays, which lets the process raise its soft limit
  // again below without privileges.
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

ToolRun RunToolSignalledOnCreate(const std::vector<std::string>& args, const std::string& directory,
                                 const std::string& suffix, int signal, bool& reached) {
  reached = false;
  ToolRun run;
  const std::string outPath = TemporaryPath("out");
  const std::string errPath = TemporaryPath("err");
  std::vector<std::string> argv = {ToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(&arg[0]);
  pointers.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return run;
  }
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open(outPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    int err = open(errPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    // Descriptors made by dup2 do not inherit O_CLOEXEC, so 0, 1 and 2 survive the exec while the
    // originals close. Exit status 126 means this setup failed, 127 that the program could not be
    // executed.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      _exit(126);
    }
    // Stops with SIGTRAP once the new program is loaded, for the tracer to take over.
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) != pid) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "waitpid failed";
      break;
    }
    if (!WIFSTOPPED(status)) break;  // it ended
    int stop = WSTOPSIG(status);
    int pass = 0;
    // With PTRACE_O_TRACESYSGOOD, system call stops carry bit 7: SIGTRAP is 5, so they show as
    // 0x85 and differ from a plain trap. They come on entry to a call and on return from it. A
    // matching name that was there before the run counts at the first such stop.
    if (stop == (SIGTRAP | 0x80)) {
      if (HoldsNameEndingIn(directory, suffix)) {
        // The signal waits, pending, until the tool runs again: it comes at this very
        // instruction, whatever the tool would have done next.
        reached = true;
        kill(pid, signal);
        ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        // After the detach the child is no longer traced, so the PTRACE_SYSCALL below would fail.
        // The next waitpid collects its end.
        continue;
      }
    } else if (stop == SIGTRAP) {
      // The stop at the start of the program (or a start again, when it executes itself).
      ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    } else {
      pass = stop;  // a signal of its own, delivered as it would be untraced
    }
    // Runs the tool up to its next system call entry or return. pass is 0 after the tracing stops,
    // so their SIGTRAP is not delivered to the tool.
    if (ptrace(PTRACE_SYSCALL, pid, nullptr,
               reinterpret_cast<void*>(static_cast<intptr_t>(pass))) != 0) {
      ADD_FAILURE() << "ptrace failed: " << strerror(errno);
      // Ends the child so that the next waitpid reports its death and the loop can finish.
      kill(pid, SIGKILL);
    }
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = Slurp(outPath);
  run.err = Slurp(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return run;
}

ToolRun RunToolOnTerminal(const std::vector<std::string>& argv) {
  ToolRun run;
  int terminal = -1;
  // The child gets the new terminal as its standard input, output and error; this process holds
  // the other end in `terminal`.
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
    // Reading comes before waiting: a child that has filled the terminal's buffer blocks until
    // someone reads, and would never end.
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
