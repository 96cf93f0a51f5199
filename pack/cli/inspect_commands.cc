#include "cli/inspect_commands.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "cli/import_warnings.h"
#include "cli/json_report.h"
#include "cli/program_checks.h"
#include "cli/tool_output.h"
#include "container/entry_names.h"
#include "container/group_reader.h"
#include "container/payload_access.h"
#include "container/row_reader.h"
#include "format/heap_buffer.h"
#include "format/payload_format.h"
#include "format/payload_reader.h"
#include "format/vendor_texts.h"
#include "image/branding.h"
#include "image/launcher_image.h"
#include "image/signature_strip.h"
#include "io/pack_file.h"

namespace {

PayloadReport Report(const Command& command, const PayloadTrailer& trailer, uint64_t fileSize,
                     PeCertificateStatus status, const PeCertificateTable& table,
                     const SignatureDigest& digest, const std::vector<unsigned char>& image) {
  PayloadReport report;
  report.path = command.launcher;
  report.opened = true;
  report.trailer = trailer;
  report.fileSize = fileSize;
  report.signature = status;
  report.table = table;
  report.digest = digest;
  report.branding = SummarizeBranding(image);
  return report;
}

}  // namespace

int RunList(const Command& command) {
  OpenedPayload payload;
  std::string error;
  if (!OpenPayload(command.launcher, payload, error)) {
    Error(error);
    return ExitFailure;
  }
  std::vector<PayloadEntry> entries(payload.trailer.entryCount);
  std::vector<std::string> names;
  size_t width = 4;
  for (uint32_t i = 0; i < payload.trailer.entryCount; ++i) {
    PayloadRow::At(payload.directory.get(), i).Decode(entries[i]);
    names.push_back(PrintableText(RowName(entries[i])));
    width = std::max(width, names.back().size());
  }
  // The image before the payload: its icon, version record and execution level.
  std::vector<unsigned char> image;
  if (!ReadPayloadImage(payload, image, error)) {
    Error(error);
    return ExitFailure;
  }
  PeCertificateTable table;
  PeCertificateStatus status = ReadCertificateTable(payload.file, payload.fileSize, table);
  if (command.quiet) return ExitSuccess;
  // Rows that share an xz stream, as the launcher image reads them.
  PayloadGroupReader groups(payload.file, payload.directory.get(), payload.trailer.entryCount);
  if (!groups.Open(PayloadMeaningOf(LauncherImageFeatures(image)), error)) {
    Error(command.launcher + ": " + error);
    return ExitFailure;
  }
  SignatureDigest digest = CheckSignatureDigest(payload.file, payload.fileSize, status, table);
  if (command.json) {
    PayloadReport report =
        Report(command, payload.trailer, payload.fileSize, status, table, digest, image);
    report.rows = entries;
    for (uint32_t i = 0; i < entries.size(); ++i) {
      report.codecs.push_back(RowCodec(payload.file, entries[i], payload.fileSize));
      report.groups.push_back(groups.GroupNumber(i));
    }
    fputs(PayloadReportJson(report).c_str(), stdout);
    return ExitSuccess;
  }
  // The group column only for a payload that holds a group, so that others list as before.
  bool grouped = false;
  for (uint32_t i = 0; i < entries.size(); ++i) grouped = grouped || groups.GroupNumber(i) != 0;
  if (grouped) {
    printf("%-*s  %12s  %12s  %12s  %-5s  %s\n", static_cast<int>(width), "name", "stored",
           "inflated", "offset", "codec", "group");
  } else {
    printf("%-*s  %12s  %12s  %12s  %s\n", static_cast<int>(width), "name", "stored", "inflated",
           "offset", "codec");
  }
  uint64_t stored = 0;
  uint64_t inflated = 0;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const PayloadEntry& entry = entries[i];
    const char* codec = RowCodec(payload.file, entry, payload.fileSize);
    if (codec == nullptr) codec = "-";
    const uint32_t group = groups.GroupNumber(i);
    if (grouped) {
      printf("%-*s  %12u  %12u  %12u  %-5s  %s\n", static_cast<int>(width), names[i].c_str(),
             entry.storedSize, entry.inflatedSize, entry.streamOffset, codec,
             group != 0 ? std::to_string(group).c_str() : "-");
    } else {
      printf("%-*s  %12u  %12u  %12u  %s\n", static_cast<int>(width), names[i].c_str(),
             entry.storedSize, entry.inflatedSize, entry.streamOffset, codec);
    }
    // A group's stream counts once.
    if (group == 0 || i == 0 || groups.GroupNumber(i - 1) != group) stored += entry.storedSize;
    inflated += entry.inflatedSize;
  }
  printf("%u files, %llu bytes stored, %llu bytes inflated, image %u bytes\n",
         payload.trailer.entryCount, static_cast<unsigned long long>(stored),
         static_cast<unsigned long long>(inflated), payload.trailer.payloadStart);
  const VendorLaunchSettings settings = ImageVendorSettings(image);
  const size_t program = ProgramRow(entries, settings.program);
  if (program < entries.size()) {
    const std::string name = RowName(entries[program]);
    const ProgramKind kind = ProgramKindOf(name.data(), name.size());
    printf("the launcher %s %s (%s%s)%s\n", kind == ProgramKind::Msi ? "installs" : "starts",
           Quoted(name).c_str(), RowNumber(program).c_str(),
           settings.program.empty() ? "" : ", named by --program",
           kind == ProgramKind::Msi ? " through msiexec.exe /i" : "");
  } else if (!settings.program.empty()) {
    printf("the launcher starts nothing: its program %s is not stored\n",
           Quoted(settings.program).c_str());
  } else {
    printf("the launcher starts nothing: no stored name ends in \".exe\"\n");
  }
  fputs(DescribeBranding(image).c_str(), stdout);
  printf("%s\n", SigningLine(status, table, digest, payload.trailer, payload.fileSize).c_str());
  return ExitSuccess;
}

namespace {

// Ends a verify that refuses the file for `message` (which names it): the error, and
// with --json the document too, "verified" false and `message` as its problem, so a
// script that reads the document always gets one.
int RefuseVerify(const Command& command, PayloadReport& report, const std::string& message) {
  Error(message);
  if (command.json && !command.quiet) {
    report.verify = true;
    report.verified = false;
    report.problem = message;
    fputs(PayloadReportJson(report).c_str(), stdout);
  }
  return ExitFailure;
}

}  // namespace

int RunVerify(const Command& command) {
  OpenedPayload payload;
  std::string error;
  PayloadReport report;
  report.path = command.launcher;
  if (!OpenPayload(command.launcher, payload, error)) {
    return RefuseVerify(command, report, error);
  }
  PeCertificateStatus status;
  PeCertificateTable table;
  SignatureDigest digest;
  std::string fault;
  bool sound = CheckCertificateTable(payload.file, payload.fileSize, status, table, digest, fault);
  std::vector<unsigned char> image;
  if (!ReadPayloadImage(payload, image, error)) {
    return RefuseVerify(command, report, error);
  }
  report = Report(command, payload.trailer, payload.fileSize, status, table, digest, image);
  report.verify = true;
  report.verified = true;
  if (!sound) return RefuseVerify(command, report, command.launcher + ": " + fault);
  // The launcher reads its vendor texts before anything else; a damaged resource would
  // silently give the user the launcher's own texts and names instead.
  VendorTextsState vendorTexts = CheckVendorTexts(image);
  if (vendorTexts == VendorTextsState::Damaged) {
    return RefuseVerify(command, report,
                        command.launcher +
                            ": the vendor texts resource is damaged; the launcher would use its "
                            "own caption, text, instance name and work directory name");
  }
  if (vendorTexts == VendorTextsState::OtherLanguage) {
    return RefuseVerify(command, report,
                        command.launcher +
                            ": the vendor texts resource is not one neutral copy (it has a "
                            "copy in another language, which the user's language could pick); "
                            "the launcher reads none of them and would use its own caption, "
                            "text, instance name and work directory name");
  }
  // verify --json reads every row and reports each; without it verify stops at the first
  // bad one.
  PayloadGroupReader groups(payload.file, payload.directory.get(), payload.trailer.entryCount);
  if (!groups.Open(PayloadMeaningOf(LauncherImageFeatures(image)), error)) {
    return RefuseVerify(command, report, command.launcher + ": " + error);
  }
  ProgressLine progress;
  uint64_t inflated = 0;
  std::vector<std::string> names;
  std::vector<FileImports> imports;  // each row's, read while it is decoded
  for (uint32_t i = 0; i < payload.trailer.entryCount; ++i) {
    PayloadEntry entry;
    PayloadRow::At(payload.directory.get(), i).Decode(entry);
    const std::string row = "verifying row " + std::to_string(i + 1) + " of " +
                            std::to_string(payload.trailer.entryCount);
    progress.Show(row);
    std::string problem;
    FileImports rowImports;
    RowReadStatus status = ReadRowAndImports(
        payload, groups, i, RowName(entry),
        [&](uint64_t offset, const unsigned char*, size_t, std::string&) {
          // A large file moves the line on as it is read.
          if (offset != 0 && offset % (64 * 1024 * 1024) == 0) {
            progress.Show(row + ", " + Megabytes(offset) + " of " + Megabytes(entry.inflatedSize));
          }
          return true;
        },
        rowImports, problem);
    if (status != RowReadStatus::Done) {
      progress.Clear();
      std::string message = command.launcher + ": " + RowNumber(i) + " (" + Quoted(RowName(entry)) +
                            ") is bad: " + problem;
      Error(message);
      if (!command.json) return ExitFailure;
      if (report.verified) report.problem = message;
      report.verified = false;
      rowImports = FileImports{RowName(entry), PeImportStatus::NotAnImage, {}, {}};
    }
    imports.push_back(rowImports);
    report.rows.push_back(entry);
    report.codecs.push_back(RowCodec(payload.file, entry, payload.fileSize));
    report.groups.push_back(groups.GroupNumber(i));
    report.problems.push_back(problem);
    inflated += entry.inflatedSize;
    names.push_back(RowName(entry));
  }
  progress.Clear();
  size_t first, second;
  if (FindDuplicateName(names, first, second)) {
    Warning("rows " + std::to_string(first + 1) + " and " + std::to_string(second + 1) +
            " have the same name (letter case ignored); the later file replaces the earlier");
  }
  // The launcher picks its program from the names and the vendor's settings before it
  // writes anything: a named program that is not stored, or a wait with nothing to start,
  // ends every run.
  const VendorLaunchSettings settings = ImageVendorSettings(image);
  std::string choice;
  if (!CheckProgramChoice(names, settings.program, (settings.options & VendorOptionWait) != 0,
                          choice)) {
    if (!settings.program.empty() && ChooseProgram(names, settings.program) == names.size()) {
      choice = "the vendor texts name the program " + Quoted(settings.program) +
               ", which is not stored: the launcher would start nothing";
    } else {
      choice =
          "the launcher waits for its program, but no stored name ends in \".exe\": it would "
          "end with 575 without starting anything";
    }
    return RefuseVerify(command, report, command.launcher + ": " + choice);
  }
  if (ChooseProgram(names, settings.program) == names.size()) {
    Warning("no stored name ends in \".exe\": the launcher starts nothing");
  }
  report.imports = CheckStoredImports(imports);
  WarnAboutImports(report.imports);
  if (command.json) {
    if (!command.quiet) fputs(PayloadReportJson(report).c_str(), stdout);
    return report.verified ? ExitSuccess : ExitFailure;
  }
  if (command.quiet) return ExitSuccess;
  printf("%s\n", SigningLine(status, table, digest, payload.trailer, payload.fileSize).c_str());
  if ((settings.options & ~VendorOptionProgress) != 0) {
    printf("deployment options: %s\n", DescribeVendorOptions(settings.options).c_str());
  }
  if ((settings.options & VendorOptionProgress) != 0) printf("progress window: yes\n");
  const size_t program = ChooseProgram(names, settings.program);
  if (program < names.size()) {
    const ProgramKind kind = ProgramKindOfRow(names, program);
    printf("program: %s (%s), %s\n", Quoted(names[program]).c_str(), RowNumber(program).c_str(),
           kind == ProgramKind::Msi ? "installed through msiexec.exe" : "started");
  }
  if (!settings.silentSwitches.empty()) {
    std::string switches;
    for (const std::string& value : settings.silentSwitches) switches += " " + Quoted(value);
    printf("silent switches:%s\n", switches.c_str());
  }
  printf("%s: payload verified: %u files, %llu bytes inflated\n", command.launcher.c_str(),
         payload.trailer.entryCount, static_cast<unsigned long long>(inflated));
  return ExitSuccess;
}
