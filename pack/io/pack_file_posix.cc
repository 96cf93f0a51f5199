#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "io/pack_file.h"

namespace {

std::string Describe(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + strerror(error);
}

// The file an interrupt must remove, relative to `cleanupDirectory`; null while there
// is none. Read by the signal handler, which may only make async-signal-safe calls.
volatile int cleanupDirectory = AT_FDCWD;
const char* volatile cleanupPath = nullptr;

extern "C" void RemoveTemporaryAndDie(int signalNumber) {
  const char* path = cleanupPath;
  if (path != nullptr) unlinkat(cleanupDirectory, path, 0);
  // The handler was installed with SA_RESETHAND: raising again ends the process with
  // the signal's own default action and exit status.
  raise(signalNumber);
}

void InstallInterruptCleanup() {
  // Past a file size limit (ulimit -f) the default action of SIGXFSZ ends the process
  // in the middle of a write, before any clean-up: ignored, the write fails with EFBIG,
  // and the caller removes the file and says why.
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = RemoveTemporaryAndDie;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction previous;
    // A signal the caller chose to ignore stays ignored.
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signalNumber, &action, nullptr);
  }
}

// Holds the interrupt signals back from the calling thread while it lives, so that none
// is handled between the moment a temporary file exists and the moment it is registered
// for removal; one that comes meanwhile is handled as it ends, with the file registered.
// The process has no other thread while it makes a file, so no other thread takes one.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signalNumber);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

bool InspectPath(const std::string& path, PathKind& kind, uint64_t& size, FileIdentity& identity,
                 std::string& error) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      kind = PathKind::Missing;
      return true;
    }
    error = Describe("cannot examine", path, errno);
    return false;
  }
  kind = S_ISREG(status.st_mode)   ? PathKind::RegularFile
         : S_ISDIR(status.st_mode) ? PathKind::Directory
                                   : PathKind::Other;
  size = static_cast<uint64_t>(status.st_size);
  identity.volume = static_cast<uint64_t>(status.st_dev);
  identity.index = static_cast<uint64_t>(status.st_ino);
  return true;
}

InputFile::~InputFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool InputFile::Open(const std::string& path, std::string& error) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is refused below.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = Describe("cannot open", path, errno);
    return false;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    error = Describe("cannot examine", path, errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = "cannot read " + path + ": not a regular file";
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle_ = fd;
  path_ = path;
  return true;
}

bool InputFile::Size(uint64_t& size, std::string& error) const {
  struct stat status;
  if (fstat(static_cast<int>(handle_), &status) != 0) {
    error = Describe("cannot examine", path_, errno);
    return false;
  }
  size = static_cast<uint64_t>(status.st_size);
  return true;
}

bool InputFile::ReadFully(uint64_t offset, size_t size, void* buffer, std::string& error) const {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  while (size != 0) {
    ssize_t count = pread(static_cast<int>(handle_), out, size, static_cast<off_t>(offset));
    if (count < 0) {
      if (errno == EINTR) continue;
      error = Describe("cannot read", path_, errno);
      return false;
    }
    if (count == 0) {
      error = "cannot read " + path_ + ": it ended early (did it change while being packed?)";
      return false;
    }
    out += count;
    offset += static_cast<uint64_t>(count);
    size -= static_cast<size_t>(count);
  }
  return true;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::string& target, std::string& error) {
  Discard();
  InstallInterruptCleanup();
  InterruptsHeld held;
  for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
    std::string candidate = TemporaryName(target, attempt);
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd >= 0) {
      handle_ = fd;
      target_ = target;
      temporary_ = candidate;
      cleanupDirectory = AT_FDCWD;
      cleanupPath = temporary_.c_str();
      return true;
    }
    if (errno != EEXIST) {
      error = Describe("cannot create a temporary file beside", target, errno);
      return false;
    }
  }
  error = "cannot create a temporary file beside " + target + ": too many exist already";
  return false;
}

bool OutputFile::Write(const void* data, size_t size, std::string& error) {
  const unsigned char* in = static_cast<const unsigned char*>(data);
  while (size != 0) {
    ssize_t count = write(static_cast<int>(handle_), in, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      error = Describe("cannot write", temporary_, errno);
      return false;
    }
    in += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

bool OutputFile::Overwrite(uint64_t offset, const void* data, size_t size, std::string& error) {
  const unsigned char* in = static_cast<const unsigned char*>(data);
  while (size != 0) {
    ssize_t count = pwrite(static_cast<int>(handle_), in, size, static_cast<off_t>(offset));
    if (count < 0) {
      if (errno == EINTR) continue;
      error = Describe("cannot write", temporary_, errno);
      return false;
    }
    in += count;
    offset += static_cast<uint64_t>(count);
    size -= static_cast<size_t>(count);
  }
  return true;
}

bool OutputFile::Commit(std::string& error) {
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (fsync(fd) != 0) {
    error = Describe("cannot flush", temporary_, errno);
    close(fd);
    Discard();
    return false;
  }
  if (close(fd) != 0) {
    error = Describe("cannot write", temporary_, errno);
    Discard();
    return false;
  }
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = Describe("cannot rename " + temporary_ + " to", target_, errno);
    Discard();
    return false;
  }
  cleanupPath = nullptr;
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    cleanupPath = nullptr;
    temporary_.clear();
  }
}

OutputDirectory::~OutputDirectory() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool OutputDirectory::Open(const std::string& path, std::string& error) {
  return OpenDirectory(path, true, error);
}

bool OutputDirectory::OpenMade(const std::string& path, std::string& error) {
  return OpenDirectory(path, false, error);
}

bool OutputDirectory::OpenDirectory(const std::string& path, bool followLink, std::string& error) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    int code = errno;
    struct stat status;
    if (!followLink && (code == ELOOP || code == ENOTDIR) && lstat(path.c_str(), &status) == 0 &&
        S_ISLNK(status.st_mode)) {
      error = "cannot write into " + path + ": it is a link now, not the directory just made";
    } else {
      error = code == ENOTDIR ? "cannot write into " + path + ": not a directory"
                              : Describe("cannot open the directory", path, code);
    }
    return false;
  }
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = fd;
  path_ = path;
  return true;
}

bool OutputDirectory::Inspect(const std::string& name, PathKind& kind, std::string& error) const {
  struct stat status;
  if (fstatat(static_cast<int>(handle_), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      kind = PathKind::Missing;
      return true;
    }
    error = Describe("cannot examine", path_ + "/" + name, errno);
    return false;
  }
  kind = S_ISREG(status.st_mode)   ? PathKind::RegularFile
         : S_ISDIR(status.st_mode) ? PathKind::Directory
         : S_ISLNK(status.st_mode) ? PathKind::Link
                                   : PathKind::Other;
  return true;
}

namespace {

// Creates `name` in `directory`, or with `replace` a fresh temporary name beside it, as
// `created`, and registers it for removal by an interrupt before any interrupt can be
// handled. The descriptor, or -1 with a message and nothing made.
int CreateRegistered(int directory, const std::string& name, const std::string& target,
                     bool replace, std::string& created, std::string& error) {
  // O_EXCL makes the call fail on any name that exists, a link included (even one whose
  // target is missing); O_NOFOLLOW says so once more.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  InterruptsHeld held;
  created = name;
  int fd = -1;
  if (!replace) {
    fd = openat(directory, created.c_str(), flags, 0666);
    if (fd < 0) {
      error = Describe("cannot create", target, errno);
      return -1;
    }
  } else {
    for (int attempt = 0; attempt < TemporaryNameAttempts && fd < 0; ++attempt) {
      created = TemporaryName(name, attempt);
      fd = openat(directory, created.c_str(), flags, 0666);
      if (fd < 0 && errno != EEXIST) {
        error = Describe("cannot create a temporary file beside", target, errno);
        return -1;
      }
    }
    if (fd < 0) {
      error = "cannot create a temporary file beside " + target + ": too many exist already";
      return -1;
    }
  }
  cleanupDirectory = directory;
  cleanupPath = created.c_str();
  return fd;
}

}  // namespace

bool OutputDirectory::Create(const std::string& name, bool replace, DirectoryFile& file,
                             std::string& error) {
  file.Abandon();
  InstallInterruptCleanup();
  const int directory = static_cast<int>(handle_);
  int fd = CreateRegistered(directory, name, path_ + "/" + name, replace, file.created_, error);
  if (fd < 0) return false;
  file.directory_ = directory;
  file.handle_ = fd;
  file.name_ = name;
  file.path_ = path_;
  file.replace_ = replace;
  return true;
}

bool OutputDirectory::Write(const std::string& name, const void* data, size_t size, bool replace,
                            std::string& error) {
  DirectoryFile file;
  return Create(name, replace, file, error) && file.WriteAt(0, data, size, error) &&
         file.Finish(error);
}

bool DirectoryFile::Fail(const std::string& message, std::string& error) {
  error = message;
  Abandon();
  return false;
}

bool DirectoryFile::WriteAt(uint64_t offset, const void* data, size_t size, std::string& error) {
  const int fd = static_cast<int>(handle_);
  const unsigned char* in = static_cast<const unsigned char*>(data);
  while (size != 0) {
    ssize_t count = pwrite(fd, in, size, static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      return Fail(Describe("cannot write", path_ + "/" + created_, count < 0 ? errno : ENOSPC),
                  error);
    }
    in += count;
    offset += static_cast<uint64_t>(count);
    size -= static_cast<size_t>(count);
  }
  return true;
}

bool DirectoryFile::Finish(std::string& error) {
  const int directory = static_cast<int>(directory_);
  const std::string written = path_ + "/" + created_;
  if (replace_ && fsync(static_cast<int>(handle_)) != 0) {
    return Fail(Describe("cannot flush", written, errno), error);
  }
  int closed = close(static_cast<int>(handle_));
  handle_ = -1;
  if (closed != 0) {
    error = Describe("cannot write", written, errno);
    unlinkat(directory, created_.c_str(), 0);
    cleanupPath = nullptr;
    return false;
  }
  // A rename replaces whatever the name held, a link as well, and never follows it.
  if (replace_ && renameat(directory, created_.c_str(), directory, name_.c_str()) != 0) {
    error = Describe("cannot rename " + written + " to", path_ + "/" + name_, errno);
    unlinkat(directory, created_.c_str(), 0);
    cleanupPath = nullptr;
    return false;
  }
  cleanupPath = nullptr;
  return true;
}

void DirectoryFile::Abandon() {
  if (handle_ == -1) return;
  close(static_cast<int>(handle_));
  handle_ = -1;
  unlinkat(static_cast<int>(directory_), created_.c_str(), 0);
  cleanupPath = nullptr;
}

bool MakeDirectory(const std::string& path, std::string& error) {
  if (mkdir(path.c_str(), 0777) != 0) {
    error = Describe("cannot make the directory", path, errno);
    return false;
  }
  return true;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

bool ProgramPath(std::string& path, std::string& error) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      error = Describe("cannot find the running program", "/proc/self/exe", errno);
      return false;
    }
    if (static_cast<size_t>(length) < buffer.size()) {
      path.assign(buffer.data(), static_cast<size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}
