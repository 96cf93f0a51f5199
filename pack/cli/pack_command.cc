#include "cli/pack_command.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "cli/import_warnings.h"
#include "cli/program_checks.h"
#include "cli/tool_output.h"
#include "container/entry_names.h"
#include "container/payload_access.h"
#include "container/payload_layout.h"
#include "container/payload_writer.h"
#include "format/launcher_features.h"
#include "format/little_endian.h"
#include "format/payload_format.h"
#include "format/payload_reader.h"
#include "format/pe_image.h"
#include "image/branding.h"
#include "image/icon_file.h"
#include "image/launcher_image.h"
#include "image/signature_strip.h"
#include "io/pack_file.h"

namespace {

// Facts gathered about each input before anything is compressed.
struct InputFacts {
  uint64_t size = 0;
  FileIdentity identity;
};

// What pack knows of its inputs once they are checked: the stored names in row order,
// and the launcher image, the icon and the files as they were found.
struct CheckedInputs {
  std::vector<std::string> names;
  InputFacts launcher;
  InputFacts icon;
  std::vector<InputFacts> files;
};

// Whether `path` is a regular file that can be opened; `what` names it in the message.
bool CheckInputFile(const std::string& what, const std::string& path, InputFacts& facts,
                    std::string& error) {
  PathKind kind;
  if (!InspectPath(path, kind, facts.size, facts.identity, error)) return false;
  if (kind == PathKind::Missing) {
    error = what + " " + path + " does not exist";
    return false;
  }
  if (kind != PathKind::RegularFile) {
    error = what + " " + path + " is not a regular file";
    return false;
  }
  InputFile file;
  return file.Open(path, error);
}

// The names first, since they need no file system: every rule, then duplicates, each
// message naming the file the name is for.
bool CheckNames(const std::vector<PackInput>& inputs, std::vector<std::string>& names,
                std::string& error) {
  for (const PackInput& input : inputs) names.push_back(input.name);
  NameRefusal refusal;
  if (CheckPayloadNames(names, refusal)) return true;
  const PackInput& first = inputs[refusal.first];
  if (refusal.duplicate) {
    const PackInput& second = inputs[refusal.second];
    error = DuplicateNameMessage(first.name, first.path, second.name, second.path);
  } else {
    error =
        refusal.message + " (for " + first.path + "; choose another with --name NAME or NAME=PATH)";
  }
  return false;
}

// Refuses an existing output that is one of the inputs: it would be overwritten while
// it is read.
bool CheckOutputIsNoInput(const Command& command, const CheckedInputs& checked,
                          std::string& error) {
  PathKind outputKind;
  uint64_t outputSize;
  FileIdentity outputIdentity;
  if (!InspectPath(command.output, outputKind, outputSize, outputIdentity, error)) return false;
  if (outputKind == PathKind::Missing) return true;
  if (outputKind != PathKind::RegularFile) {
    error = "output " + command.output + " exists and is not a regular file";
    return false;
  }
  std::string input;
  if (outputIdentity == checked.launcher.identity) {
    input = "the launcher image " + command.launcher;
  } else if (!command.branding.iconPath.empty() && outputIdentity == checked.icon.identity) {
    input = "the icon " + command.branding.iconPath;
  }
  for (size_t i = 0; i < command.inputs.size() && input.empty(); ++i) {
    if (outputIdentity == checked.files[i].identity) {
      input = "the input file " + command.inputs[i].path;
    }
  }
  if (input.empty()) return true;
  error =
      "output " + command.output + " is " + input + "; stagelift-pack never overwrites its inputs";
  return false;
}

// Refuses a launcher image that already carries a payload, has a faulty certificate
// table, or leaves no room for one.
bool CheckLauncherImage(const Command& command, const InputFile& launcher, uint64_t size,
                        std::string& error) {
  const std::string bare = "; pack from the bare launcher, Installer.exe as built";
  ReaderFile launcherReader(launcher);
  PayloadTrailer carried;
  if (EndsInPayloadTrailer(launcher, size) || ReadPayloadTrailer(launcherReader, carried)) {
    error = "launcher image " + command.launcher +
            " already carries a payload (it ends in a payload trailer, or has one in front of "
            "its certificate table)" +
            bare;
    return false;
  }
  PeCertificateTable table;
  PeCertificateStatus signing = ReadCertificateTable(launcher, size, table);
  if (IsFaultyPeCertificateTable(signing)) {
    error = "launcher image " + command.launcher + ": " +
            DescribeCertificateTable(signing, table, size) + bare;
    return false;
  }
  if (size >= PayloadPositionLimit) {
    error = PositionLimitMessage(size);
    return false;
  }
  return true;
}

// The launcher's own work directory name has 31 bytes, a stored name up to 63.
constexpr size_t WorkDirectoryNameBudget = 31 + 63;

// A vendor's work directory name, with the longest stored name, makes paths no longer
// than the launcher's own name can: every path the launcher forms then fits in 259
// characters wherever it does for a launcher without the option.
bool CheckWorkDirectoryName(const std::string& directoryName, const std::vector<std::string>& names,
                            std::string& error) {
  if (directoryName.empty()) return true;
  size_t longest = 0;
  for (const std::string& name : names) longest = std::max(longest, name.size());
  if (directoryName.size() + longest <= WorkDirectoryNameBudget) return true;
  error = "--work-directory-name: " + Quoted(directoryName) + " (" +
          std::to_string(directoryName.size()) + " bytes) and the longest stored name (" +
          std::to_string(longest) + ") have more than " + std::to_string(WorkDirectoryNameBudget) +
          " bytes together, which could make a path of the launcher's longer than 259 characters";
  return false;
}

// Every check that needs no compression, in the order a user meets the faults: the
// names, the program (--program's name replaced by the stored name it names), the
// inputs, the output, the launcher image (opened into `launcher`).
bool CheckInputs(Command& command, CheckedInputs& checked, InputFile& launcher,
                 std::string& error) {
  if (!CheckNames(command.inputs, checked.names, error)) return false;
  VendorBranding& vendor = command.branding.vendor;
  if (!ResolveProgramOption(checked.names, vendor.program, error) ||
      !CheckProgramChoice(checked.names, vendor.program, vendor.wait, error)) {
    return false;
  }
  if (!CheckWorkDirectoryName(command.branding.vendor.workDirectoryName, checked.names, error)) {
    return false;
  }
  if (!CheckInputFile("launcher image", command.launcher, checked.launcher, error)) return false;
  const std::string& iconPath = command.branding.iconPath;
  if (!iconPath.empty()) {
    if (!CheckInputFile("icon", iconPath, checked.icon, error)) return false;
    if (checked.icon.size > IconFileLimit) {
      error = "icon " + iconPath + " is " + std::to_string(checked.icon.size) +
              " bytes; an icon file may have at most 16 MiB (" + std::to_string(IconFileLimit) +
              " bytes)";
      return false;
    }
  }
  checked.files.resize(command.inputs.size());
  for (size_t i = 0; i < command.inputs.size(); ++i) {
    const std::string& path = command.inputs[i].path;
    if (!CheckInputFile("file", path, checked.files[i], error)) return false;
    if (!CheckStoredSize(path, checked.files[i].size, error)) return false;
  }
  if (!CheckOutputIsNoInput(command, checked, error)) return false;
  return launcher.Open(command.launcher, error) &&
         CheckLauncherImage(command, launcher, checked.launcher.size, error);
}

// The whole of `file`, `length` bytes, into `bytes`. False with a message when it cannot
// be read or held.
bool ReadWhole(const InputFile& file, uint64_t length, const std::string& what,
               std::vector<unsigned char>& bytes, std::string& error) {
  try {
    bytes.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    error = "not enough memory to hold " + what + " " + file.path() + " (" +
            std::to_string(length) + " bytes)";
    return false;
  }
  return file.ReadFully(0, bytes.size(), bytes.data(), error);
}

// The launcher image as it is to be written, in `image`: an old signature, which cannot
// cover the new payload, removed (`signatureRemoved` then true), and the branding
// applied, with the version strings it kept from the launcher in `kept`. False with a
// message; `image` then holds nothing of use.
bool PrepareImage(const Command& command, const CheckedInputs& checked, const InputFile& launcher,
                  std::vector<unsigned char>& image, bool& signatureRemoved,
                  std::vector<std::pair<std::string, std::string>>& kept, std::string& error) {
  if (!ReadWhole(launcher, checked.launcher.size, "the launcher image", image, error)) {
    return false;
  }
  if (!StripSignature(image, signatureRemoved, error) || !CheckSectionsInsideImage(image, error)) {
    error = "launcher image " + command.launcher + ": " + error +
            "; pack from the bare launcher, Installer.exe as built";
    return false;
  }
  Branding branding = command.branding;
  if (!branding.Any()) return true;
  AddVersionNameDefaults(BaseName(command.output), branding);
  std::vector<unsigned char> icon;
  if (!branding.iconPath.empty()) {
    InputFile iconFile;
    if (!iconFile.Open(branding.iconPath, error) ||
        !ReadWhole(iconFile, checked.icon.size, "the icon", icon, error)) {
      return false;
    }
  }
  if (!ApplyBranding(branding, icon, image, error)) return false;
  kept = KeptLauncherStrings(branding, image);
  return true;
}

// Says what a branded launcher keeps of the launcher's own: the version strings the
// vendor did not give, and the instance and work directory names, which every launcher
// that keeps them shares.
void WarnAboutLauncherDefaults(const Branding& branding,
                               const std::vector<std::pair<std::string, std::string>>& kept) {
  if (!kept.empty()) {
    std::string strings;
    for (size_t i = 0; i < kept.size(); ++i) {
      strings += (i == 0                 ? ""
                  : i + 1 == kept.size() ? " and "
                                         : ", ") +
                 PrintableText(kept[i].first) + " " + Quoted(kept[i].second);
    }
    Warning("the version record keeps the launcher's " + strings +
            "; give your own with --file-version, --product-version or --version-string "
            "NAME=VALUE");
  }
  if (!branding.Any()) return;
  if (branding.vendor.instanceName.empty()) {
    Warning(
        "the launcher keeps its own instance name, which every launcher that keeps it shares: "
        "while another one runs, this one ends at once without a word; give your own with "
        "--instance-name NAME");
  }
  if (branding.vendor.workDirectoryName.empty()) {
    Warning(
        "the launcher keeps its own work directory name, which names the launcher's maker "
        "in the user's temporary folder; give your own with --work-directory-name NAME");
  }
}

// Refuses a codec that the launcher image cannot read: a launcher says what it reads in
// its features resource (format/launcher_features.h), and one built before the xz codec
// has none, or one without LauncherFeatureXz; one built before groups lacks
// LauncherFeatureSolidGroups, which --codec xz needs unless --no-solid.
bool CheckLauncherReadsCodec(const Command& command, const std::vector<unsigned char>& image,
                             std::string& error) {
  if (command.codec != Codec::Xz) return true;
  const uint32_t features = LauncherImageFeatures(image);
  if ((features & LauncherFeatureXz) == 0) {
    error = "--codec xz: the launcher image " + command.launcher +
            " cannot read xz streams (its features resource, RT_RCDATA 2, does not name the xz "
            "feature: it was built before the xz codec); pack with --codec zlib, or from an "
            "Installer.exe that reads xz";
    return false;
  }
  if (!command.solid || (features & LauncherFeatureSolidGroups) != 0) return true;
  error = "--codec xz: the launcher image " + command.launcher +
          " reads xz streams but not groups of files in one stream (its features resource "
          "does not name groups: it was built before them), which --codec xz writes; add "
          "--no-solid to store one stream per file, or pack from an Installer.exe that reads "
          "groups";
  return false;
}

// Says when the launcher will start nothing, or only the last of several programs, or
// not a stored package; and when the program is a setup whose options or level do not
// suit the launcher's (`image`, branded).
void WarnAboutPrograms(const Command& command, const std::vector<std::string>& names,
                       const std::vector<unsigned char>& image) {
  const VendorBranding& vendor = command.branding.vendor;
  for (const std::string& warning : ProgramChoiceWarnings(names, vendor.program)) {
    Warning(warning);
  }
  const size_t row = ChooseProgram(names, vendor.program);
  if (row == names.size()) return;
  SetupFacts facts;
  std::string error;
  if (!ReadSetupFacts(names[row], command.inputs[row].path, facts, error)) return;
  const std::string level = SummarizeBranding(image).executionLevel;
  for (const std::string& warning : SetupWarnings(facts, level, vendor)) Warning(warning);
}

// Compresses the files, showing progress on a terminal, and hands the payload to
// `write` as BuildPayloadParts does.
bool BuildPayloadFromFiles(const Command& command, const CheckedInputs& checked,
                           uint64_t imageLength, const StreamSink& write, std::string& error) {
  PayloadSource source;
  source.names = checked.names;
  for (const InputFacts& fact : checked.files) source.sizes.push_back(fact.size);
  const std::vector<PackInput>& inputs = command.inputs;
  source.read = [&inputs](size_t item, uint64_t offset, size_t size, unsigned char* buffer,
                          std::string& message) {
    InputFile file;
    return file.Open(inputs[item].path, message) && file.ReadFully(offset, size, buffer, message);
  };
  PayloadSettings settings;
  settings.codec = command.codec;
  settings.level = command.level;
  settings.workers = command.jobs;
  settings.solid = command.solid;
  ProgressLine progress;
  if (progress.shown()) {
    settings.progress = [&progress](uint64_t done, uint64_t total) {
      unsigned percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
      progress.Show("compressing " + std::to_string(percent) + "% (" + Megabytes(done) + " of " +
                    Megabytes(total) + ")");
    };
  }
  return BuildPayloadParts(imageLength, source, settings, write, error);
}

// Refuses inputs that changed while they were compressed: the payload would not hold
// what was checked.
bool CheckUnchanged(const Command& command, const CheckedInputs& checked, const InputFile& launcher,
                    std::string& error) {
  for (size_t i = 0; i < command.inputs.size(); ++i) {
    InputFacts now;
    PathKind kind;
    const std::string& path = command.inputs[i].path;
    if (!InspectPath(path, kind, now.size, now.identity, error) || kind != PathKind::RegularFile ||
        now.size != checked.files[i].size) {
      error = "file " + path + " changed while it was being packed";
      return false;
    }
  }
  uint64_t imageNow;
  if (!launcher.Size(imageNow, error) || imageNow != checked.launcher.size) {
    error = "launcher image " + command.launcher + " changed while it was being packed";
    return false;
  }
  return true;
}

// Writes the launcher into `output`: the image, then the payload as it is compressed;
// then, once the inputs proved unchanged, the checksum of the whole launcher over the
// one in the image's headers (summed piece by piece as they are written, so that a
// loader or signing tool that checks it over the file finds it right; an image without
// PE headers, a test's stand-in, keeps its bytes). `streamBytes` is what the streams
// took. False with a message; the temporary file is then removed when `output` goes.
bool WriteLauncher(const Command& command, const CheckedInputs& checked, const InputFile& launcher,
                   const std::vector<unsigned char>& image, OutputFile& output,
                   uint64_t& streamBytes, std::string& error) {
  PeHeaders headers;
  bool pe = ParsePeHeaders(image.data(), image.size(), headers);
  PeChecksum checksum(pe ? headers.checkSumOffset : 0);
  checksum.Add(image.data(), image.size());
  if (!output.Write(image.data(), image.size(), error)) return false;
  uint64_t written = 0, lastWrite = 0;
  StreamSink write = [&](const unsigned char* bytes, size_t size, std::string& message) {
    checksum.Add(bytes, size);
    written += size;
    lastWrite = size;
    return output.Write(bytes, size, message);
  };
  if (!BuildPayloadFromFiles(command, checked, image.size(), write, error) ||
      !CheckUnchanged(command, checked, launcher, error)) {
    return false;
  }
  streamBytes = written - lastWrite;  // the tail comes in the last write
  if (pe) {
    unsigned char field[4];
    StoreU32(field, checksum.Value());
    if (!output.Overwrite(headers.checkSumOffset, field, sizeof field, error)) return false;
  }
  return output.Commit(error);
}

// The launcher image to pack from: --launcher's, else the first of DefaultLauncherPaths
// that exists, in `launcher`. False with a message naming where it looked.
bool FindLauncher(const Command& command, std::string& launcher, std::string& error) {
  launcher = command.launcher;
  if (!launcher.empty()) return true;
  std::string program;
  if (!ProgramPath(program, error)) {
    error = "no launcher image given (--launcher Installer.exe), and " + error;
    return false;
  }
  const std::vector<std::string> paths = DefaultLauncherPaths(program);
  for (const std::string& path : paths) {
    PathKind kind;
    uint64_t size;
    FileIdentity identity;
    if (InspectPath(path, kind, size, identity, error) && kind != PathKind::Missing) {
      launcher = path;
      return true;
    }
  }
  error = "no launcher image given, and none is installed with stagelift-pack (neither " +
          paths[0] + " nor " + paths[1] + " exists): give one with --launcher Installer.exe";
  return false;
}

}  // namespace

int RunPack(const Command& given) {
  std::string error;
  Command command = given;
  if (!FindLauncher(given, command.launcher, error)) {
    Error(error);
    return ExitFailure;
  }
  CheckedInputs checked;
  InputFile launcher;
  if (!CheckInputs(command, checked, launcher, error)) {
    Error(error);
    return ExitFailure;
  }
  std::vector<unsigned char> image;
  bool signatureRemoved = false;
  std::vector<std::pair<std::string, std::string>> kept;
  if (!PrepareImage(command, checked, launcher, image, signatureRemoved, kept, error)) {
    Error(error);
    return ExitFailure;
  }
  if (!CheckLauncherReadsCodec(command, image, error)) {
    Error(error);
    return ExitFailure;
  }
  if (signatureRemoved) Warning("the launcher's signature was removed: sign the output");
  WarnAboutLauncherDefaults(command.branding, kept);
  // The positions follow from the image as it will be written, branding included.
  if (!CheckPayloadRoom(image.size(), checked.names.size(), error)) {
    Error(error);
    return ExitFailure;
  }
  if (!command.quiet) {
    WarnAboutPrograms(command, checked.names, image);
    std::vector<std::string> paths;
    for (const PackInput& input : command.inputs) paths.push_back(input.path);
    WarnAboutImports(CheckInputImports(checked.names, paths));
  }

  // From here on a temporary file exists; every way out removes it unless it is renamed.
  OutputFile output;
  uint64_t stored = 0;
  if (!output.Create(command.output, error) ||
      !WriteLauncher(command, checked, launcher, image, output, stored, error)) {
    Error(error);
    return ExitFailure;
  }
  if (ShowsProgress()) {
    uint64_t inflated = 0;
    for (const InputFacts& fact : checked.files) inflated += fact.size;
    fprintf(stderr, "stagelift-pack: wrote %s: %zu files, %s stored (%s inflated)\n",
            command.output.c_str(), command.inputs.size(), Megabytes(stored).c_str(),
            Megabytes(inflated).c_str());
  }
  return ExitSuccess;
}
