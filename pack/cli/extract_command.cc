// extract: takes the stored files out of a launcher into a directory, as the launcher
// itself would write them, for administrators who deploy the vendor's setup program with
// its own switches instead of running the launcher.
//
// Nothing a launcher holds may make it write outside DIR or through a link. So every row
// of the directory is checked with the packer's own name rules before the first byte is
// written, the names asked for are matched, and the names already present in DIR are
// looked at; only then are files created, each one new (or, with --force, through a new
// temporary file renamed over the old name), relative to DIR opened once.
#include "cli/extract_command.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "cli/tool_output.h"
#include "container/entry_names.h"
#include "container/group_reader.h"
#include "container/payload_access.h"
#include "container/row_reader.h"
#include "format/heap_buffer.h"
#include "format/payload_format.h"
#include "format/payload_reader.h"
#include "image/launcher_image.h"
#include "io/pack_file.h"
#include "io/text_encoding.h"

namespace {

// How often the progress line moves on within one large file.
constexpr uint64_t ProgressStep = 64 * 1024 * 1024;

std::string QuotedList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + Quoted(name);
  return list;
}

// The end of a message about a stop after the files in `written` went into `directory`.
std::string WrittenSoFar(const std::vector<std::string>& written, const std::string& directory) {
  if (written.empty()) return "; nothing was written";
  return "; already written into " + directory + " and left there: " + QuotedList(written);
}

// Decodes every row, chosen or not, before anything is written, into `entries` and their
// names into `names`. False with a message when a name breaks the packer's rules (which
// also keep every name a plain file name inside DIR) or two names are one file name.
bool ReadRows(const std::string& launcher, const PayloadTrailer& trailer,
              const HeapBuffer& directory, std::vector<PayloadEntry>& entries,
              std::vector<std::string>& names, std::string& error) {
  entries.resize(trailer.entryCount);
  for (uint32_t i = 0; i < trailer.entryCount; ++i) {
    PayloadRow::At(directory.get(), i).Decode(entries[i]);
    std::string problem;
    if (!CheckRowName(entries[i].name, problem)) {
      error = launcher + ": " + RowNumber(i) + " (" + Quoted(RowName(entries[i])) +
              ") is refused: " + problem + "; nothing was written";
      return false;
    }
    names.push_back(RowName(entries[i]));
  }
  size_t first, second;
  if (FindDuplicateName(names, first, second)) {
    error = launcher + ": rows " + std::to_string(first + 1) + " and " +
            std::to_string(second + 1) + " are both stored as " + Quoted(names[first]) +
            " (Windows file names ignore case), so one would overwrite the other; nothing was "
            "written";
    return false;
  }
  return true;
}

// The rows to write, in row order: every row, or those command.names asks for (letter
// case ignored, as Windows file names ignore it), each with its stream inside the file:
// one outside fails whenever it is read, so it is named now, not halfway through.
// `total` is what they inflate to, `width` the longest printed name.
bool ChooseRows(const Command& command, const InputFile& file, uint64_t fileSize,
                const std::vector<PayloadEntry>& entries, const std::vector<std::string>& names,
                std::vector<uint32_t>& rows, uint64_t& total, size_t& width, std::string& error) {
  std::vector<bool> chosen(entries.size(), command.names.empty());
  std::vector<std::string> missing;
  for (const std::string& wanted : command.names) {
    std::string folded = FoldNameCase(wanted);
    auto found = std::find_if(names.begin(), names.end(), [&folded](const std::string& name) {
      return FoldNameCase(name) == folded;
    });
    if (found == names.end()) {
      missing.push_back(wanted);
    } else {
      chosen[static_cast<size_t>(found - names.begin())] = true;
    }
  }
  if (!missing.empty()) {
    error = command.launcher + " does not hold " + QuotedList(missing) + "; nothing was written";
    return false;
  }
  total = 0;
  width = 0;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    if (!chosen[i]) continue;
    const PayloadEntry& entry = entries[i];
    if (entry.streamOffset >= PayloadPositionLimit ||
        static_cast<uint64_t>(entry.streamOffset) + entry.storedSize > fileSize) {
      error = command.launcher + ": " + RowNumber(i) + " (" + Quoted(names[i]) +
              ") is bad: " + DiagnoseRow(file, entry, fileSize) + "; nothing was written";
      return false;
    }
    rows.push_back(i);
    total += entry.inflatedSize;
    width = std::max(width, PrintableText(names[i]).size());
  }
  return true;
}

// Opens command.directory into `output`, made when missing. In one that exists, every
// file to write is looked at first: a directory of its name, or a file without
// command.force, refuses the whole extract.
bool OpenOutputDirectory(const Command& command, const std::vector<std::string>& names,
                         const std::vector<uint32_t>& rows, OutputDirectory& output,
                         std::string& error) {
  PathKind kind;
  uint64_t size;
  FileIdentity identity;
  if (!InspectPath(command.directory, kind, size, identity, error)) return false;
  if (kind != PathKind::Missing && kind != PathKind::Directory) {
    error = "cannot write into " + command.directory + ": not a directory";
    return false;
  }
  if (kind != PathKind::Directory) {
    return MakeDirectory(command.directory, error) && output.OpenMade(command.directory, error);
  }
  if (!output.Open(command.directory, error)) return false;
  std::vector<std::string> existing;
  for (uint32_t i : rows) {
    PathKind present;
    if (!output.Inspect(names[i], present, error)) {
      error += "; nothing was written";
      return false;
    }
    if (present == PathKind::Directory) {
      error = command.directory + " holds a directory named " + Quoted(names[i]) +
              ", which a file may not replace; nothing was written";
      return false;
    }
    if (present != PathKind::Missing) existing.push_back(names[i]);
  }
  if (!existing.empty() && !command.force) {
    error = command.directory + " already holds " + QuotedList(existing) +
            " (--force replaces them); nothing was written";
    return false;
  }
  return true;
}

}  // namespace

int RunExtract(const Command& command) {
  OpenedPayload payload;
  std::string error;
  if (!OpenPayload(command.launcher, payload, error)) {
    Error(error);
    return ExitFailure;
  }
  const std::string& launcher = command.launcher;

  // The payload of a file signed before it was appended is not what the signer vouched
  // for; verify refuses it, and so does extract unless told otherwise.
  PeCertificateStatus status;
  PeCertificateTable table;
  SignatureDigest digest;
  std::string fault;
  bool sound = CheckCertificateTable(payload.file, payload.fileSize, status, table, digest, fault);
  if (!sound && !command.extractUnsignedPayload) {
    Error(launcher + ": " + fault +
          "; nothing was written (--extract-unsigned-payload takes the files out all the same)");
    return ExitFailure;
  }
  if (!sound) {
    Warning(launcher + ": " + fault + "; extracting all the same (--extract-unsigned-payload)");
  }

  std::vector<PayloadEntry> entries;
  std::vector<std::string> names;
  std::vector<uint32_t> rows;
  uint64_t total;
  size_t width;
  OutputDirectory output;
  if (!ReadRows(launcher, payload.trailer, payload.directory, entries, names, error) ||
      !ChooseRows(command, payload.file, payload.fileSize, entries, names, rows, total, width,
                  error) ||
      !OpenOutputDirectory(command, names, rows, output, error)) {
    Error(error);
    return ExitFailure;
  }

  // Rows that share an xz stream, as the launcher image in front of the payload reads them.
  PayloadGroupReader groups(payload.file, payload.directory.get(), payload.trailer.entryCount);
  {
    std::vector<unsigned char> image;
    if (!ReadPayloadImage(payload, image, error) ||
        !groups.Open(PayloadMeaningOf(LauncherImageFeatures(image)), error)) {
      Error(launcher + ": " + error + "; nothing was written");
      return ExitFailure;
    }
  }

  ProgressLine progress;
  std::vector<std::string> written;
  uint64_t done = 0;
  for (uint32_t i : rows) {
    const PayloadEntry& entry = entries[i];
    auto show = [&](uint64_t within) {
      progress.Show("extracting " + std::to_string(written.size() + 1) + " of " +
                    std::to_string(rows.size()) + ", " + Megabytes(done + within) + " of " +
                    Megabytes(total) + " (" + PrintableText(names[i]) + ")");
    };
    show(0);
    // The file is written as its row is decoded; a fault found on the way removes it.
    DirectoryFile file;
    if (!output.Create(names[i], command.force, file, error)) {
      progress.Clear();
      Error(error + WrittenSoFar(written, command.directory));
      return ExitFailure;
    }
    std::string problem;
    RowReadStatus status = ReadRow(
        payload, groups, i,
        [&](uint64_t offset, const unsigned char* bytes, size_t size, std::string& fault) {
          if (offset != 0 && offset % ProgressStep == 0) show(offset);
          return file.WriteAt(offset, bytes, size, fault);
        },
        problem);
    if (status == RowReadStatus::Done && !file.Finish(problem)) status = RowReadStatus::SinkFailed;
    if (status != RowReadStatus::Done) {
      file.Abandon();
      progress.Clear();
      Error((status == RowReadStatus::Bad
                 ? launcher + ": " + RowNumber(i) + " (" + Quoted(names[i]) + ") is bad: " + problem
                 : problem) +
            WrittenSoFar(written, command.directory));
      return ExitFailure;
    }
    written.push_back(names[i]);
    done += entry.inflatedSize;
    if (!command.quiet) {
      progress.Clear();
      printf("%-*s  %12u\n", static_cast<int>(width), PrintableText(names[i]).c_str(),
             entry.inflatedSize);
      fflush(stdout);
    }
  }
  progress.Clear();
  if (progress.shown()) {
    fprintf(stderr, "stagelift-pack: extracted %zu files (%s) into %s\n", written.size(),
            Megabytes(done).c_str(), command.directory.c_str());
  }
  return ExitSuccess;
}
