/*
 * Carries out the packer's commands: packing files behind a launcher image, listing a payload and
 * verifying one. RunPackTool parses the arguments and hands a Command to RunPack, RunList or
 * RunVerify, which print their own errors and return the exit code. RunPack does its cheap checks
 * first, then compresses into memory, and last writes image, streams and tail in that order to a
 * temporary file that Commit renames. RunList and RunVerify both start with OpenPayload, which
 * goes through the launcher's own reader, so what they accept is what the launcher accepts. That
 * reader answers only yes or no, so the reasons for a refusal are worked out separately
 * afterwards.
 */
#include "pack_tool.h"

#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <new>

#include "bootstrap/heap_buffer.h"
#include "bootstrap/payload_format.h"
#include "bootstrap/payload_reader.h"
#include "pack_file.h"
#include "payload_layout.h"
#include "stream_compressor.h"

namespace {

void Error(const std::string& message) {
  fprintf(stderr, "stagelift-pack: error: %s\n", message.c_str());
}

void Warning(const std::string& message) {
  fprintf(stderr, "stagelift-pack: warning: %s\n", message.c_str());
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Counts in millions of bytes, not in MiB: 1500000 gives "1.5 MB".
std::string Megabytes(uint64_t bytes) {
  char text[32];
  snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// A progress line on standard error, rewritten in place; shown only on a terminal.
class ProgressLine {
 public:
  ProgressLine() : shown_(StandardErrorIsTerminal()) {}
  ~ProgressLine() { Clear(); }

  bool shown() const { return shown_; }

  // Leaves the cursor at the end of the line without a line break, so Clear must run before other
  // text goes to the terminal.
  void Show(const std::string& text) {
    if (!shown_) return;
    // Blanks over the rest of a longer earlier line: no terminal escapes, so a Windows
    // console shows it as well.
    std::string line = "stagelift-pack: " + text;
    // Taken before the padding, so that width_ is the length of the visible text. After a line of
    // 40 characters, one of 35 gets 5 blanks and width_ becomes 35.
    size_t length = line.size();
    if (line.size() < width_) line.append(width_ - line.size(), ' ');
    fprintf(stderr, "\r%s", line.c_str());
    fflush(stderr);
    width_ = length;
  }

  void Clear() {
    // Also covers the case where the line is not shown: width_ then stays 0 and nothing is
    // written.
    if (width_ == 0) return;
    fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    fflush(stderr);
    width_ = 0;
  }

 private:
  bool shown_;
  size_t width_ = 0;
};

// Names the launcher's reader takes but Windows cannot create as given, so the launch
// would fail on the user's machine or the file would get another name: characters that
// Windows does not allow in file names, and a trailing space or dot, which it drops.
bool CheckWindowsFileName(const std::string& name, std::string& error) {
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    // The range test has to come first: strchr also finds the terminating NUL of its string, so a
    // zero byte would count as a match there. Bytes from 0x80 up, as in UTF-8 names, pass both
    // tests.
    if (byte < 32 || strchr("<>\"|?*", c) != nullptr) {
      error = "name " + Quoted(name) +
              ": Windows does not allow control characters or any of < > \" | ? * in file "
              "names";
      return false;
    }
  }
  // Needs a name that is not empty, since back() on an empty string is undefined. RunPack runs
  // CheckEntryName before this function.
  char last = name.back();
  if (last == ' ' || last == '.') {
    error = "name " + Quoted(name) +
            ": Windows drops a trailing space or dot, so the file would be extracted under "
            "another name";
    return false;
  }
  return true;
}

// Tells whether the last bytes of the file decode as a payload trailer. The size test keeps the
// subtraction below from wrapping around; a failed read counts as no trailer, and its message is
// dropped.
bool IsPayloadTrailer(const InputFile& file, uint64_t size) {
  if (size < PayloadTrailerSize) return false;
  unsigned char bytes[PayloadTrailerSize];
  std::string error;
  if (!file.ReadFully(size - PayloadTrailerSize, PayloadTrailerSize, bytes, error)) return false;
  PayloadTrailer trailer;
  return DecodePayloadTrailer(bytes, trailer);
}

// Facts gathered about each input before anything is compressed.
struct InputFacts {
  uint64_t size = 0;
  FileIdentity identity;
};

// Prints the reason itself, so a caller only has to return. On success `facts` holds the size and
// identity that RunPack compares with later.
bool CheckInputFile(const std::string& what, const std::string& path, InputFacts& facts) {
  PathKind kind;
  std::string error;
  if (!InspectPath(path, kind, facts.size, facts.identity, error)) {
    Error(error);
    return false;
  }
  if (kind == PathKind::Missing) {
    Error(what + " " + path + " does not exist");
    return false;
  }
  if (kind != PathKind::RegularFile) {
    Error(what + " " + path + " is not a regular file");
    return false;
  }
  // Opened only to learn whether it can be read, so that an unreadable input is reported before
  // the long compression. The handle closes on return.
  InputFile file;
  if (!file.Open(path, error)) {
    Error(error);
    return false;
  }
  return true;
}

}  // namespace

int RunPack(const Command& command) {
  const std::vector<PackInput>& inputs = command.inputs;

  // The names first: they need no file system.
  std::vector<std::string> names;
  for (const PackInput& input : inputs) {
    std::string error;
    if (!CheckEntryName(input.name, error) || !CheckWindowsFileName(input.name, error)) {
      Error(error + " (for " + input.path + "; choose another with --name NAME or NAME=PATH)");
      return ExitFailure;
    }
    names.push_back(input.name);
  }
  size_t first, second;
  // `first` and `second` are indexes into `names`, which runs parallel to `inputs`, so they also
  // find the two paths for the message.
  if (FindDuplicateName(names, first, second)) {
    Error("two files would be stored as the same name: " + Quoted(names[first]) + " (" +
          inputs[first].path + ") and " + Quoted(names[second]) + " (" + inputs[second].path +
          "); Windows file names ignore case, so the later file would overwrite the earlier");
    return ExitFailure;
  }

  InputFacts launcherFacts;
  if (!CheckInputFile("launcher image", command.launcher, launcherFacts)) return ExitFailure;
  std::vector<InputFacts> facts(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!CheckInputFile("file", inputs[i].path, facts[i])) return ExitFailure;
    // The directory row holds the size in 32 bits. 0xFFFFFFFF itself still passes; one byte more
    // is refused, which keeps the cast further down lossless.
    if (facts[i].size > 0xFFFFFFFFu) {
      Error("file " + inputs[i].path + " is 4 GiB or more; a stored file stays below 4 GiB");
      return ExitFailure;
    }
  }

  PathKind outputKind;
  uint64_t outputSize;
  FileIdentity outputIdentity;
  std::string error;
  if (!InspectPath(command.output, outputKind, outputSize, outputIdentity, error)) {
    Error(error);
    return ExitFailure;
  }
  if (outputKind != PathKind::Missing && outputKind != PathKind::RegularFile) {
    Error("output " + command.output + " exists and is not a regular file");
    return ExitFailure;
  }
  // Identities are compared instead of paths, so another spelling of a path or a hard link to an
  // input is caught too. A missing output has no identity, hence the test on the kind.
  if (outputKind == PathKind::RegularFile) {
    if (outputIdentity == launcherFacts.identity) {
      Error("output " + command.output + " is the launcher image " + command.launcher +
            "; stagelift-pack never overwrites its inputs");
      return ExitFailure;
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (outputIdentity == facts[i].identity) {
        Error("output " + command.output + " is the input file " + inputs[i].path +
              "; stagelift-pack never overwrites its inputs");
        return ExitFailure;
      }
    }
  }

  // Stays open until the image has been copied, so the trailer check and the copy read through the
  // same handle.
  InputFile launcher;
  if (!launcher.Open(command.launcher, error)) {
    Error(error);
    return ExitFailure;
  }
  uint64_t imageLength = launcherFacts.size;
  if (IsPayloadTrailer(launcher, imageLength)) {
    Error("launcher image " + command.launcher +
          " already carries a payload (it ends in a payload trailer); pack from the bare "
          "launcher, Installer.exe as built");
    return ExitFailure;
  }
  // The trailer position if the streams were as small as MinimumStreamSize allows. When even that
  // lies too far out, no compression can help, so the run stops here.
  uint64_t leastPosition =
      TrailerPosition(imageLength, MinimumStreamSize * inputs.size(), inputs.size());
  if (leastPosition >= PayloadPositionLimit) {
    Error(PositionLimitMessage(leastPosition));
    return ExitFailure;
  }

  size_t programs = 0;
  std::string program;
  for (const std::string& name : names) {
    if (IsProgramName(name.c_str())) {
      ++programs;
      // Overwritten by each match, so it ends as the last one, which is the program the warning
      // below names.
      program = name;
    }
  }
  if (programs == 0) {
    Warning(
        "no stored name ends in \".exe\": the launcher will extract the files and start "
        "nothing");
  } else if (programs > 1) {
    Warning(std::to_string(programs) +
            " stored names end in \".exe\": the launcher starts the "
            "last of them, " +
            Quoted(program));
  }

  // From here on a temporary file exists; every way out removes it unless it is renamed.
  OutputFile output;
  // Created before the compression, so a folder that cannot be written to is reported before the
  // long work starts.
  if (!output.Create(command.output, error)) {
    Error(error);
    return ExitFailure;
  }

  std::vector<uint64_t> sizes;
  for (const InputFacts& fact : facts) sizes.push_back(fact.size);
  ProgressLine progress;
  CompressOptions options;
  options.level = command.level;
  options.workers = command.jobs;
  // The most bytes the streams may take together: TrailerPosition with 0 stream bytes gives the
  // fixed part, and the trailer has to start below the limit, hence the 1. With a limit of
  // 0x80000000 and a fixed part of 1000100 bytes, 2146483547 remain. The check of leastPosition
  // above keeps the subtraction from wrapping around.
  options.outputLimit = PayloadPositionLimit - 1 - TrailerPosition(imageLength, 0, inputs.size());
  if (progress.shown()) {
    // Holds a reference to `progress`, which therefore has to outlive the CompressItems call.
    options.progress = [&progress](uint64_t done, uint64_t total) {
      // Inputs that are all empty give a total of 0, which would otherwise be a division by zero.
      // The percentage is rounded down: 3000000 of 8000000 bytes shows as 37%.
      unsigned percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
      progress.Show("compressing " + std::to_string(percent) + "% (" + Megabytes(done) + " of " +
                    Megabytes(total) + ")");
    };
  }
  // Opens the file anew for each request, so calls share no handle and no more files are open than
  // there are reads in progress.
  auto read = [&inputs](size_t item, uint64_t offset, size_t size, unsigned char* buffer,
                        std::string& message) {
    InputFile file;
    return file.Open(inputs[item].path, message) && file.ReadFully(offset, size, buffer, message);
  };
  std::vector<std::vector<unsigned char>> streams;
  CompressStatus status = CompressItems(sizes, read, options, streams, error);
  // Runs before the status is looked at, so that an error message does not land on top of the
  // progress line.
  progress.Clear();
  if (status == CompressStatus::OverLimit) {
    Error("the launcher would pass 2 GiB (0x80000000 bytes), the most the launcher can read: " +
          error);
    return ExitFailure;
  }
  if (status != CompressStatus::Done) {
    Error(error);
    return ExitFailure;
  }
  // The rows store the sizes measured before compression, so an input whose size differs now would
  // get a row that does not match it. A path that has vanished or can't be examined gets the same
  // message.
  for (size_t i = 0; i < inputs.size(); ++i) {
    InputFacts now;
    PathKind kind;
    if (!InspectPath(inputs[i].path, kind, now.size, now.identity, error) ||
        kind != PathKind::RegularFile || now.size != facts[i].size) {
      Error("file " + inputs[i].path + " changed while it was being packed");
      return ExitFailure;
    }
  }

  std::vector<PackRow> rows;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Both casts keep the value: the inputs were held to 32 bits above, and the streams together
    // stay within outputLimit.
    rows.push_back(
        {names[i], static_cast<uint32_t>(streams[i].size()), static_cast<uint32_t>(sizes[i])});
  }
  std::vector<unsigned char> tail;
  // Built before the first byte is written, so rows that cannot be encoded stop the run before the
  // image is copied.
  if (!EncodePayloadTail(static_cast<uint32_t>(imageLength), rows, tail, error)) {
    Error(error);
    return ExitFailure;
  }

  std::vector<unsigned char> chunk(1 << 20);
  for (uint64_t copied = 0; copied < imageLength;) {
    // The minimum is taken in 64 bits and converted afterwards, so a long remainder is not cut
    // where size_t has 32 bits. An image of 2.5 MiB is copied as 1, 1 and 0.5 MiB.
    size_t count = static_cast<size_t>(std::min<uint64_t>(chunk.size(), imageLength - copied));
    if (!launcher.ReadFully(copied, count, chunk.data(), error) ||
        !output.Write(chunk.data(), count, error)) {
      Error(error);
      return ExitFailure;
    }
    copied += count;
  }
  uint64_t imageNow;
  // The tail was encoded with imageLength, and the streams have to begin exactly there, so a
  // launcher of another length now makes the output unusable.
  if (!launcher.Size(imageNow, error) || imageNow != imageLength) {
    Error("launcher image " + command.launcher + " changed while it was being packed");
    return ExitFailure;
  }
  uint64_t stored = 0;
  for (auto& stream : streams) {
    if (!output.Write(stream.data(), stream.size(), error)) {
      Error(error);
      return ExitFailure;
    }
    stored += stream.size();
    // Swapping with an empty vector gives the memory back at once; clear() would keep the
    // capacity. The size has to be added to `stored` before this.
    std::vector<unsigned char>().swap(stream);
  }
  // Commit runs only once the tail is written. On failure the destructor of `output` discards the
  // temporary file, and an earlier output keeps its contents.
  if (!output.Write(tail.data(), tail.size(), error) || !output.Commit(error)) {
    Error(error);
    return ExitFailure;
  }
  if (progress.shown()) {
    uint64_t inflated = 0;
    for (uint64_t size : sizes) inflated += size;
    fprintf(stderr, "stagelift-pack: wrote %s: %zu files, %s stored (%s inflated)\n",
            command.output.c_str(), inputs.size(), Megabytes(stored).c_str(),
            Megabytes(inflated).c_str());
  }
  return ExitSuccess;
}

namespace {

// Opens `path` and reads its trailer and directory through the launcher's reader. On
// failure prints why and returns false.
bool OpenPayload(const std::string& path, InputFile& file, PayloadTrailer& trailer,
                 HeapBuffer& directory, uint64_t& fileSize) {
  std::string error;
  if (!file.Open(path, error) || !file.Size(fileSize, error)) {
    Error(error);
    return false;
  }
  // Set up over `file`, which the caller owns and goes on using after this returns.
  ReaderFile reader(file);
  if (!ReadPayloadTrailer(reader, trailer)) {
    // The reader gives no reason, so the possible ones are tested in turn. The short file has to
    // come first: the next test subtracts the trailer size and would wrap around.
    if (fileSize < PayloadTrailerSize) {
      Error(path + ": " + std::to_string(fileSize) +
            " bytes long, shorter than a payload trailer (16 bytes)");
    } else if (fileSize - PayloadTrailerSize >= PayloadPositionLimit) {
      Error(path + ": its trailer would lie at 2 GiB or beyond, where the launcher cannot read");
    } else {
      Error(path +
            ": carries no payload (it does not end in a trailer with the magic "
            "\"LnPk\")");
    }
    return false;
  }
  if (!ReadPayloadDirectory(reader, trailer, directory)) {
    // Multiplied in 64 bits, since a large entryCount would overflow 32. The sum with
    // directoryOffset further down is 64 bits wide for the same reason.
    uint64_t length = static_cast<uint64_t>(trailer.entryCount) * PayloadEntrySize;
    if (length > 0xFFFFFFFFu) {
      Error(path + ": the trailer's entryCount " + std::to_string(trailer.entryCount) +
            " makes a directory of 4 GiB or more");
    } else if (trailer.directoryOffset >= PayloadPositionLimit) {
      Error(path + ": the directory starts at " + std::to_string(trailer.directoryOffset) +
            ", at 2 GiB or beyond, where the launcher cannot read");
    } else if (trailer.directoryOffset + length > fileSize) {
      Error(path + ": the directory (" + std::to_string(trailer.entryCount) + " rows, " +
            std::to_string(length) + " bytes at offset " + std::to_string(trailer.directoryOffset) +
            ") runs past the end of the file (" + std::to_string(fileSize) + " bytes)");
    } else {
      Error(path + ": cannot read the directory (" + std::to_string(length) +
            " bytes): out of memory");
    }
    return false;
  }
  return true;
}

// The name field need not hold a NUL when the file is damaged, so the search stops at
// PayloadNameSize and the whole field is then taken. "a.exe" followed by a NUL gives 5 characters.
std::string RowName(const PayloadEntry& entry) {
  const void* end = memchr(entry.name, '\0', PayloadNameSize);
  size_t length = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - entry.name)
                                 : PayloadNameSize;
  return std::string(entry.name, length);
}

// Why InflatePayloadEntry refused `entry`, in words.
std::string DiagnoseRow(const InputFile& file, const PayloadEntry& entry, uint64_t fileSize) {
  // Has to precede the use of RowName below, which would take an unterminated field for a name of
  // full length.
  if (memchr(entry.name, '\0', PayloadNameSize) == nullptr) {
    return "its name field holds no NUL among its 64 bytes";
  }
  std::string error;
  if (!CheckEntryName(RowName(entry), error)) return error;
  if (entry.streamOffset >= PayloadPositionLimit) {
    return "its stream starts at " + std::to_string(entry.streamOffset) +
           ", at 2 GiB or beyond, where the launcher cannot read";
  }
  // Added in 64 bits: offset 0x7FFFFFF0 and size 0xFFFFFFF0 make 0x17FFFFFE0, where a 32-bit sum
  // would wrap to 0x7FFFFFE0 and could seem to fit.
  if (static_cast<uint64_t>(entry.streamOffset) + entry.storedSize > fileSize) {
    return "its stream (" + std::to_string(entry.storedSize) + " bytes at offset " +
           std::to_string(entry.streamOffset) + ") runs past the end of the file (" +
           std::to_string(fileSize) + " bytes)";
  }
  HeapBuffer stored;
  HeapBuffer contents;
  if (!stored.Allocate(entry.storedSize) || !contents.Allocate(entry.inflatedSize)) {
    return "not enough memory to inflate it (" + std::to_string(entry.storedSize) + " + " +
           std::to_string(entry.inflatedSize) + " bytes)";
  }
  // The range was checked against fileSize just above, so a failure here is a real read error or a
  // file that has shrunk since.
  if (!file.ReadFully(entry.streamOffset, entry.storedSize, stored.get(), error)) return error;
  // Goes in as the room in `contents` and comes back as the number of bytes written.
  uLongf produced = entry.inflatedSize;
  int result = uncompress(contents.get(), &produced, stored.get(), entry.storedSize);
  switch (result) {
    case Z_OK:
      if (produced != entry.inflatedSize) {
        return "its stream ends after " + std::to_string(produced) + " of its " +
               std::to_string(entry.inflatedSize) + " bytes";
      }
      // Reached when none of the tests here finds a fault although InflatePayloadEntry refused the
      // row.
      return "the launcher's reader refuses it";
    case Z_BUF_ERROR:
      return "its stream inflates to more than its " + std::to_string(entry.inflatedSize) +
             " bytes, or is cut short";
    case Z_DATA_ERROR:
      return "its stream is damaged or is no zlib stream (zlib: data error)";
    case Z_MEM_ERROR:
      return "not enough memory to inflate it";
    default:
      return "zlib refuses its stream (error " + std::to_string(result) + ")";
  }
}

}  // namespace

int RunList(const Command& command) {
  InputFile file;
  PayloadTrailer trailer;
  HeapBuffer directory;
  uint64_t fileSize;
  if (!OpenPayload(command.launcher, file, trailer, directory, fileSize)) return ExitFailure;
  // The rows are decoded in a first pass and printed in a second, because the width of the name
  // column depends on the longest name.
  std::vector<PayloadEntry> entries(trailer.entryCount);
  // The length of the heading "name", so the column is not narrower than its title when the names
  // are short or there are no rows.
  size_t width = 4;
  for (uint32_t i = 0; i < trailer.entryCount; ++i) {
    // The cast makes the multiplication run in size_t, so the byte offset does not wrap at 32 bits
    // on a 64-bit build.
    DecodePayloadEntry(directory.get() + static_cast<size_t>(PayloadEntrySize) * i, entries[i]);
    width = std::max(width, RowName(entries[i]).size());
  }
  printf("%-*s  %12s  %12s  %12s\n", static_cast<int>(width), "name", "stored", "inflated",
         "offset");
  // Sums of 32-bit sizes can pass 4 GiB, so the totals are kept in 64 bits.
  uint64_t stored = 0;
  uint64_t inflated = 0;
  for (const PayloadEntry& entry : entries) {
    printf("%-*s  %12u  %12u  %12u\n", static_cast<int>(width), RowName(entry).c_str(),
           entry.storedSize, entry.inflatedSize, entry.streamOffset);
    stored += entry.storedSize;
    inflated += entry.inflatedSize;
  }
  printf("%u files, %llu bytes stored, %llu bytes inflated, image %u bytes\n", trailer.entryCount,
         static_cast<unsigned long long>(stored), static_cast<unsigned long long>(inflated),
         trailer.payloadStart);
  return ExitSuccess;
}

int RunVerify(const Command& command) {
  InputFile file;
  PayloadTrailer trailer;
  HeapBuffer directory;
  uint64_t fileSize;
  if (!OpenPayload(command.launcher, file, trailer, directory, fileSize)) return ExitFailure;
  ReaderFile reader(file);
  ProgressLine progress;
  uint64_t inflated = 0;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < trailer.entryCount; ++i) {
    PayloadEntry entry;
    DecodePayloadEntry(directory.get() + static_cast<size_t>(PayloadEntrySize) * i, entry);
    progress.Show("verifying row " + std::to_string(i + 1) + " of " +
                  std::to_string(trailer.entryCount));
    // Declared inside the loop, so one row's contents are gone before the next row is inflated.
    HeapBuffer contents;
    // Stops at the first bad row. DiagnoseRow then goes through the row again to find a reason,
    // which costs a second inflation but only on failure.
    if (!InflatePayloadEntry(reader, entry, contents)) {
      progress.Clear();
      Error(command.launcher + ": row " + std::to_string(i) + " (" + Quoted(RowName(entry)) +
            ") is bad: " + DiagnoseRow(file, entry, fileSize));
      return ExitFailure;
    }
    inflated += entry.inflatedSize;
    names.push_back(RowName(entry));
  }
  progress.Clear();
  size_t first, second;
  // Two rows of one name, or no program, still leave a payload the reader accepts, so both give a
  // warning and the exit code remains ExitSuccess.
  if (FindDuplicateName(names, first, second)) {
    Warning("rows " + std::to_string(first) + " and " + std::to_string(second) +
            " have the same name (letter case ignored); the later file replaces the earlier");
  }
  bool program = false;
  for (const std::string& name : names) program = program || IsProgramName(name.c_str());
  if (!program) Warning("no stored name ends in \".exe\": the launcher starts nothing");
  printf("%s: payload verified: %u files, %llu bytes inflated\n", command.launcher.c_str(),
         trailer.entryCount, static_cast<unsigned long long>(inflated));
  return ExitSuccess;
}

// A command line that does not parse returns ExitUsage, which sets it apart from a command that
// ran and failed.
int RunPackTool(const std::vector<std::string>& args) {
  Command command;
  std::string error;
  if (!ParseCommandLine(args, command, error)) {
    Error(error);
    return ExitUsage;
  }
  try {
    switch (command.kind) {
      case CommandKind::Help:
        fputs(UsageText, stdout);
        return ExitSuccess;
      case CommandKind::List:
        return RunList(command);
      case CommandKind::Verify:
        return RunVerify(command);
      case CommandKind::Pack:
        return RunPack(command);
    }
  } catch (const std::bad_alloc&) {
    Error("out of memory");
  }
  return ExitFailure;
}
