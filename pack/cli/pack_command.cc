#include <stdio.h>
#include <string.h>

#include <new>

#include "bootstrap/payload_format.h"
#include "bootstrap/payload_reader.h"
#include "image/branding.h"
#include "image/icon_file.h"
#include "io/pack_file.h"
#include "cli/pack_tool.h"
#include "cli/payload_access.h"
#include "container/payload_layout.h"
#include "image/signature_strip.h"
#include "container/stream_compressor.h"
#include "cli/tool_output.h"

namespace {

// The whole launcher image, `length` bytes, into memory, where it may be changed
// before it is written. False with a message when it cannot be read or held.
bool ReadLauncherImage(const InputFile& launcher, uint64_t length,
                       std::vector<unsigned char>& image, std::string& error) {
  try {
    image.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    error = "not enough memory to hold the launcher image " + launcher.path() + " (" +
            std::to_string(length) + " bytes)";
    return false;
  }
  return launcher.ReadFully(0, image.size(), image.data(), error);
}

// Facts gathered about each input before anything is compressed.
struct InputFacts {
  uint64_t size = 0;
  FileIdentity identity;
};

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
  if (FindDuplicateName(names, first, second)) {
    Error("two files would be stored as the same name: " + Quoted(names[first]) + " (" +
          inputs[first].path + ") and " + Quoted(names[second]) + " (" + inputs[second].path +
          "); Windows file names ignore case, so the later file would overwrite the earlier");
    return ExitFailure;
  }

  InputFacts launcherFacts;
  if (!CheckInputFile("launcher image", command.launcher, launcherFacts)) return ExitFailure;
  const Branding& branding = command.branding;
  InputFacts iconFacts;
  if (!branding.iconPath.empty()) {
    if (!CheckInputFile("icon", branding.iconPath, iconFacts)) return ExitFailure;
    if (iconFacts.size > IconFileLimit) {
      Error("icon " + branding.iconPath + " is " + std::to_string(iconFacts.size) +
            " bytes; an icon file may have at most 16 MiB (" + std::to_string(IconFileLimit) +
            " bytes)");
      return ExitFailure;
    }
  }
  std::vector<InputFacts> facts(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!CheckInputFile("file", inputs[i].path, facts[i])) return ExitFailure;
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
  if (outputKind == PathKind::RegularFile) {
    if (outputIdentity == launcherFacts.identity) {
      Error("output " + command.output + " is the launcher image " + command.launcher +
            "; stagelift-pack never overwrites its inputs");
      return ExitFailure;
    }
    if (!branding.iconPath.empty() && outputIdentity == iconFacts.identity) {
      Error("output " + command.output + " is the icon " + branding.iconPath +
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

  InputFile launcher;
  if (!launcher.Open(command.launcher, error)) {
    Error(error);
    return ExitFailure;
  }
  ReaderFile launcherReader(launcher);
  PayloadTrailer carried;
  if (EndsInPayloadTrailer(launcher, launcherFacts.size) ||
      ReadPayloadTrailer(launcherReader, carried)) {
    Error("launcher image " + command.launcher +
          " already carries a payload (it ends in a payload trailer, or has one in front of "
          "its certificate table); pack from the bare "
          "launcher, Installer.exe as built");
    return ExitFailure;
  }
  PeCertificateTable table;
  PeCertificateStatus signing = ReadCertificateTable(launcher, launcherFacts.size, table);
  if (IsFaultyPeCertificateTable(signing)) {
    Error("launcher image " + command.launcher + ": " +
          DescribeCertificateTable(signing, table, launcherFacts.size) +
          "; pack from the bare launcher, Installer.exe as built");
    return ExitFailure;
  }
  if (launcherFacts.size >= PayloadPositionLimit) {
    Error(PositionLimitMessage(launcherFacts.size));
    return ExitFailure;
  }

  // The image is held in memory: an old signature, which cannot cover the new payload,
  // is removed from it, and branding rewrites its resources, before the payload's
  // positions are worked out from its length.
  std::vector<unsigned char> image;
  if (!ReadLauncherImage(launcher, launcherFacts.size, image, error)) {
    Error(error);
    return ExitFailure;
  }
  bool signatureRemoved;
  if (!StripSignature(image, signatureRemoved, error)) {
    Error("launcher image " + command.launcher + ": " + error +
          "; pack from the bare launcher, Installer.exe as built");
    return ExitFailure;
  }
  if (signatureRemoved) Warning("the launcher's signature was removed: sign the output");
  if (branding.Any()) {
    std::vector<unsigned char> icon;
    InputFile iconFile;
    if (!branding.iconPath.empty()) {
      icon.resize(static_cast<size_t>(iconFacts.size));
      if (!iconFile.Open(branding.iconPath, error) ||
          !iconFile.ReadFully(0, icon.size(), icon.data(), error)) {
        Error(error);
        return ExitFailure;
      }
    }
    if (!ApplyBranding(branding, icon, image, error)) {
      Error(error);
      return ExitFailure;
    }
  }
  uint64_t imageLength = image.size();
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
  options.outputLimit = StreamRoom(imageLength, inputs.size());
  if (progress.shown()) {
    options.progress = [&progress](uint64_t done, uint64_t total) {
      unsigned percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
      progress.Show("compressing " + std::to_string(percent) + "% (" + Megabytes(done) + " of " +
                    Megabytes(total) + ")");
    };
  }
  auto read = [&inputs](size_t item, uint64_t offset, size_t size, unsigned char* buffer,
                        std::string& message) {
    InputFile file;
    return file.Open(inputs[item].path, message) && file.ReadFully(offset, size, buffer, message);
  };
  std::vector<std::vector<unsigned char>> streams;
  CompressStatus status = CompressItems(sizes, read, options, streams, error);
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
  for (size_t i = 0; i < inputs.size(); ++i) {
    InputFacts now;
    PathKind kind;
    if (!InspectPath(inputs[i].path, kind, now.size, now.identity, error) ||
        kind != PathKind::RegularFile || now.size != facts[i].size) {
      Error("file " + inputs[i].path + " changed while it was being packed");
      return ExitFailure;
    }
  }

  uint64_t imageNow;
  if (!launcher.Size(imageNow, error) || imageNow != launcherFacts.size) {
    Error("launcher image " + command.launcher + " changed while it was being packed");
    return ExitFailure;
  }

  std::vector<PackRow> rows;
  for (size_t i = 0; i < inputs.size(); ++i) {
    rows.push_back(
        {names[i], static_cast<uint32_t>(streams[i].size()), static_cast<uint32_t>(sizes[i])});
  }
  std::vector<unsigned char> tail;
  if (!EncodePayloadTail(static_cast<uint32_t>(image.size()), rows, tail, error)) {
    Error(error);
    return ExitFailure;
  }

  if (!output.Write(image.data(), image.size(), error)) {
    Error(error);
    return ExitFailure;
  }
  uint64_t stored = 0;
  for (auto& stream : streams) {
    if (!output.Write(stream.data(), stream.size(), error)) {
      Error(error);
      return ExitFailure;
    }
    stored += stream.size();
    std::vector<unsigned char>().swap(stream);
  }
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
