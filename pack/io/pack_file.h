// The packer's file I/O: reading inputs at any 64-bit offset from several threads,
// telling whether two paths name the same file, writing the output through a temporary
// file beside it that is renamed into place only once it is complete, and creating the
// files that extract takes out of a launcher inside one directory opened once, each
// written piece by piece at 64-bit positions.
// Implemented for POSIX (pack_file_posix.cc) and Win32 (pack_file_win.cc); everything
// else in the packer is portable.
#ifndef STAGELIFT_PACK_PACK_FILE_H_
#define STAGELIFT_PACK_PACK_FILE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

// Identifies a file independently of the path it was reached by: the device (volume) and
// the file's number on it. Two paths name the same file exactly when these are equal, so
// links and different spellings of one path compare equal.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
};

// Link is reported only by OutputDirectory::Inspect, which does not follow links.
enum class PathKind { Missing, RegularFile, Directory, Link, Other };

// What `path` names (links followed). True with `kind` set, and for a regular file or a
// directory also `size` and `identity`; false with a message in `error` when the system
// cannot tell (a missing file is not an error: kind Missing).
bool InspectPath(const std::string& path, PathKind& kind, uint64_t& size, FileIdentity& identity,
                 std::string& error);

// One input file, opened for reading only.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens a regular file for reading. False with a message ("cannot open X: ...") when it
  // is missing, unreadable or not a regular file; the object then stays closed.
  bool Open(const std::string& path, std::string& error);

  // The file's current length. False with a message when the system cannot tell.
  bool Size(uint64_t& size, std::string& error) const;

  // Reads exactly `size` bytes at `offset`. Safe to call from several threads at once.
  // False with a message when the read fails or the file ends first; the bytes that did
  // arrive are in `buffer`.
  bool ReadFully(uint64_t offset, size_t size, void* buffer, std::string& error) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  intptr_t handle_ = -1;
};

// The launcher's file model (GetSize and ReadAt, as payload_reader.h wants them) over an
// InputFile, with DiskFile's rules: a length of 4 GiB or more reads as 0xFFFFFFFF, a read
// from offset 0x80000000 up fails, a short read fails, a read of 0 bytes below 0x80000000
// succeeds wherever it starts.
class ReaderFile {
 public:
  explicit ReaderFile(const InputFile& file) : file_(file) {}

  bool GetSize(uint32_t& size);
  bool ReadAt(uint32_t offset, uint32_t size, void* buffer);

 private:
  const InputFile& file_;
};

// The output under construction: a new file beside the target, which becomes the target
// only through Commit. Destroying an uncommitted object, a failure of Commit, or an
// interrupt (Ctrl+C, SIGTERM, SIGHUP) while it exists removes the temporary file, so a
// failed or interrupted run leaves neither a half-written target nor a temporary file.
// A file size limit makes a write fail like a full disk (SIGXFSZ is ignored from the
// first Create on). One object at a time per process.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates a new, empty temporary file in the directory of `target`, named after it.
  // False with a message when the directory takes no new file.
  bool Create(const std::string& target, std::string& error);

  // Appends `size` bytes. False with a message when the write fails (a full disk).
  bool Write(const void* data, size_t size, std::string& error);

  // Writes `size` bytes over those already written at `offset` (offset + size no more
  // than the bytes written so far); later Writes still append. False with a message
  // when the write fails.
  bool Overwrite(uint64_t offset, const void* data, size_t size, std::string& error);

  // Flushes the file to disk, closes it and renames it over the target, replacing an
  // existing file. False with a message when any step fails; the temporary file is then
  // removed and the target is left as it was.
  bool Commit(std::string& error);

  // Closes and removes the temporary file now, if there is one.
  void Discard();

  const std::string& temporaryPath() const { return temporary_; }

 private:
  std::string target_;
  std::string temporary_;
  intptr_t handle_ = -1;
};

class OutputDirectory;

// One file that OutputDirectory::Create made, written piece by piece at 64-bit positions
// (a file of 4 GiB or more as well, from a 32-bit program) and then finished: until
// Finish succeeds the file, or with `replace` the temporary file that stands in for it,
// is removed when the object is destroyed or abandoned, when a step fails, and when an
// interrupt (Ctrl+C, SIGTERM, SIGHUP) ends the process. One at a time per process, and
// only while its OutputDirectory lives.
class DirectoryFile {
 public:
  DirectoryFile() = default;
  ~DirectoryFile() { Abandon(); }
  DirectoryFile(const DirectoryFile&) = delete;
  DirectoryFile& operator=(const DirectoryFile&) = delete;

  // Writes `size` bytes at `offset`; the bytes between the end so far and `offset`, if
  // any, read as zeros. False with a message when the write fails (a full disk, a file
  // size limit); the file is then removed and the object closed.
  bool WriteAt(uint64_t offset, const void* data, size_t size, std::string& error);

  // Closes the file (with `replace` flushed first and renamed over its name). False with
  // a message when a step fails; the file or its temporary file is then removed. The
  // object is closed either way.
  bool Finish(std::string& error);

  // Closes and removes the file now, if it is open.
  void Abandon();

  bool open() const { return handle_ != -1; }

 private:
  friend class OutputDirectory;
  bool Fail(const std::string& message, std::string& error);

  intptr_t directory_ = -1;  // the OutputDirectory's handle, not owned
  intptr_t handle_ = -1;
  std::string name_;     // the name asked for
  std::string created_;  // the name made: `name_`, or with `replace_` a temporary one
  std::string path_;     // the directory's path, for messages
  bool replace_ = false;
};

// The directory that extract writes into, opened once: every file is looked up, created
// and renamed relative to this one handle (openat and renameat on POSIX, a root
// directory handle on Windows), so a DIR renamed or swapped for a link while the tool
// runs cannot redirect a write. A name is one plain file name that CheckEntryName
// accepts; nothing here walks into another directory.
// One object at a time per process, and no OutputFile beside it.
class OutputDirectory {
 public:
  OutputDirectory() = default;
  ~OutputDirectory();
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;

  // Opens the directory `path` (a link at `path` itself is followed, once, here). False
  // with a message when it is missing or no directory; the object then stays closed.
  bool Open(const std::string& path, std::string& error);

  // Opens the directory `path` that the caller has just made with MakeDirectory, a link
  // at `path` itself not followed (O_NOFOLLOW, or a reparse point opened itself and
  // refused): so a directory swapped for a link since it was made is never written
  // into. False with a message when `path` is now a link, missing or no directory; the
  // object then stays closed.
  bool OpenMade(const std::string& path, std::string& error);

  // What `name` is in the directory, a link not followed (Link, whatever it points at).
  // False with a message when the system cannot tell; a missing name is kind Missing.
  bool Inspect(const std::string& name, PathKind& kind, std::string& error) const;

  // Writes `size` bytes as the file `name`. Without `replace` the file is created new
  // (O_CREAT|O_EXCL|O_NOFOLLOW, or FILE_CREATE), so anything already under that name, a
  // link above all, fails the call and is left as it was. With `replace` the bytes go to
  // a new temporary file beside it, created the same way, which is flushed and renamed
  // over `name`: a file is replaced, and so is a link, which is never followed. False
  // with a message when any step fails; the file or the temporary file being written is
  // then removed, and so it is when an interrupt (Ctrl+C, SIGTERM, SIGHUP) ends the
  // process while it is written; a file size limit fails the write (SIGXFSZ is ignored).
  bool Write(const std::string& name, const void* data, size_t size, bool replace,
             std::string& error);

  // Makes the file `name` as Write does, new or (with `replace`) through a temporary file
  // beside it, into `file`, for the caller to write piece by piece and finish. False
  // with a message when it cannot be made; `file` then stays closed. Whatever `file`
  // held open before is abandoned first.
  bool Create(const std::string& name, bool replace, DirectoryFile& file, std::string& error);

  const std::string& path() const { return path_; }

 private:
  bool OpenDirectory(const std::string& path, bool followLink, std::string& error);

  std::string path_;
  intptr_t handle_ = -1;
};

#ifdef _WIN32
// Tests stand in a function that OutputDirectory::Write calls with `replace` right after
// the rename over the name, before the file is unregistered and closed: where an
// interrupt would find the handle naming the file that replaced the old one. A null
// function: nothing is called.
using AfterRenameFunction = void (*)();
class ScopedAfterRenameForTesting {
 public:
  explicit ScopedAfterRenameForTesting(AfterRenameFunction afterRename);
  ~ScopedAfterRenameForTesting();
  ScopedAfterRenameForTesting(const ScopedAfterRenameForTesting&) = delete;
  ScopedAfterRenameForTesting& operator=(const ScopedAfterRenameForTesting&) = delete;

 private:
  AfterRenameFunction previous_;
};

// What the console interrupt handler does before the process ends: it removes the file
// being written, if any, once no file is being made, renamed or closed. For tests, which
// call it from a thread of their own as the system calls the handler.
void RemoveTemporaryAsOnInterruptForTesting();
#endif

// Makes the directory `path` (one level; its parent must exist). False with a message
// when it cannot, an existing directory included.
bool MakeDirectory(const std::string& path, std::string& error);

// Whether standard error is a terminal (a progress line is shown only then).
bool StandardErrorIsTerminal();

// The process's id, for names of temporary files.
unsigned long CurrentProcessId();

// The path of the running program as the system knows it (on Linux with every link
// resolved, so a link to the tool in another folder leads to where it is installed).
// False with a message; `path` then holds nothing of use.
bool ProgramPath(std::string& path, std::string& error);

// How many names TemporaryName offers before a writer gives up.
constexpr int TemporaryNameAttempts = 100;

// The name of the temporary file that stands in for `target` while it is written, for
// the attempt-th try (0 first): "TARGET.PID.tmp", then "TARGET.PID.1.tmp" and so on, so
// that a name left by another run is passed over.
std::string TemporaryName(const std::string& target, int attempt);

#endif  // STAGELIFT_PACK_PACK_FILE_H_
