#include "cli/program_checks.h"

#include <algorithm>

#include "image/branding.h"
#include "io/pack_file.h"
#include "io/text_encoding.h"

namespace {

const char* NameAt(const void* context, size_t index, size_t& length) {
  const std::string& name = (*static_cast<const std::vector<std::string>*>(context))[index];
  length = name.size();
  return name.data();
}

std::string KindText(const SetupFacts& facts) {
  if (facts.kind == ProgramKind::Msi) return "a Windows Installer package";
  if (facts.setup == SetupKind::Burn)
    return std::string("a ") + SetupKindName(facts.setup) + " bundle";
  return std::string("an ") + SetupKindName(facts.setup) + " setup";
}

}  // namespace

size_t ChooseProgram(const std::vector<std::string>& names, const std::string& program) {
  StoredNames stored;
  stored.context = &names;
  stored.count = names.size();
  stored.nameAt = NameAt;
  return ChooseProgramRow(stored, program.data(), program.size());
}

ProgramKind ProgramKindOfRow(const std::vector<std::string>& names, size_t row) {
  if (row >= names.size()) return ProgramKind::None;
  return ProgramKindOf(names[row].data(), names[row].size());
}

std::string ProgramStartText(ProgramKind kind, const std::string& name) {
  const std::string stored = "\"<work directory>\\" + name + "\"";
  if (kind == ProgramKind::Msi) {
    return "\"<system folder>\\msiexec.exe\" /i " + stored +
           " SETUPEXEDIR=\"<launcher's folder>\" SETUPEXENAME=\"<launcher's file name>\"";
  }
  return stored + " --path=\"<launcher>\"";
}

bool ResolveProgramOption(const std::vector<std::string>& names, std::string& program,
                          std::string& error) {
  if (program.empty()) return true;
  StoredNames stored;
  stored.context = &names;
  stored.count = names.size();
  stored.nameAt = NameAt;
  const size_t row = FindStoredName(stored, program.data(), program.size());
  if (row == names.size()) {
    error = "--program " + Quoted(program) +
            " names no stored file (letter case ignored); store it, or name one of the "
            "stored files";
    return false;
  }
  program = names[row];
  return true;
}

bool CheckProgramChoice(const std::vector<std::string>& names, const std::string& program,
                        bool wait, std::string& error) {
  const size_t row = ChooseProgram(names, program);
  if (!program.empty() && row == names.size()) {
    error = "--program " + Quoted(program) +
            " names no stored file (letter case ignored); store it, or name one of the "
            "stored files";
    return false;
  }
  if (wait && row == names.size()) {
    error =
        "--wait: no stored name ends in \".exe\" and no --program names a file, so the "
        "launcher would have nothing to wait for and would end with 575; store the program, "
        "or leave --wait out";
    return false;
  }
  return true;
}

std::vector<std::string> ProgramChoiceWarnings(const std::vector<std::string>& names,
                                               const std::string& program) {
  std::vector<std::string> warnings;
  const size_t row = ChooseProgram(names, program);
  size_t programs = 0;
  for (const std::string& name : names) {
    programs += ProgramKindOf(name.data(), name.size()) == ProgramKind::Exe ? 1 : 0;
  }
  if (row == names.size()) {
    warnings.push_back(
        "no stored name ends in \".exe\": the launcher will extract the files and start "
        "nothing");
  } else if (program.empty() && programs > 1) {
    warnings.push_back(std::to_string(programs) +
                       " stored names end in \".exe\": the launcher starts the last of them, " +
                       Quoted(names[row]) + "; name another with --program NAME");
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (i == row || ProgramKindOf(names[i].data(), names[i].size()) != ProgramKind::Msi) continue;
    warnings.push_back(
        Quoted(names[i]) + " is a Windows Installer package, but the launcher " +
        (row == names.size() ? std::string("starts nothing") : "starts " + Quoted(names[row])) +
        "; install it with --program " + PrintableText(names[i]));
  }
  return warnings;
}

bool ReadSetupFacts(const std::string& name, const std::string& path, SetupFacts& facts,
                    std::string& error) {
  facts = SetupFacts();
  facts.name = name;
  facts.kind = ProgramKindOf(name.data(), name.size());
  if (facts.kind != ProgramKind::Exe) return true;
  InputFile file;
  uint64_t size;
  if (!file.Open(path, error) || !file.Size(size, error)) return false;
  std::vector<unsigned char> head(static_cast<size_t>(std::min<uint64_t>(size, SetupHeadLimit)));
  if (!file.ReadFully(0, head.size(), head.data(), error)) return false;
  facts.setup = DetectSetupKind(head.data(), head.size());
  if (facts.setup != SetupKind::None) facts.level = SummarizeBranding(head).executionLevel;
  return true;
}

std::vector<std::string> SetupWarnings(const SetupFacts& facts, const std::string& launcherLevel,
                                       const VendorBranding& vendor) {
  std::vector<std::string> warnings;
  const bool setup = facts.kind == ProgramKind::Msi ||
                     (facts.kind == ProgramKind::Exe && facts.setup != SetupKind::None);
  if (!setup) return warnings;
  if (facts.kind == ProgramKind::Exe && launcherLevel == "requireAdministrator" &&
      (facts.level == "asInvoker" || facts.level == "highestAvailable")) {
    warnings.push_back(Quoted(facts.name) + " is " + KindText(facts) + " whose manifest asks for " +
                       facts.level +
                       " (it installs per user), but the launcher asks for "
                       "requireAdministrator, so the setup gets an elevation prompt it never "
                       "asked for; pack with --execution-level " +
                       facts.level);
  }
  if (!vendor.passArguments || !vendor.wait) {
    warnings.push_back(Quoted(facts.name) + " is " + KindText(facts) +
                       ", which takes silent switches, but the launcher is packed without " +
                       (vendor.passArguments ? "--wait"
                        : vendor.wait        ? "--pass-arguments"
                                             : "--pass-arguments --wait") +
                       ": a deployment tool's switches would not reach it and the launcher "
                       "would end at once with 0; pack with --pass-arguments --wait");
  }
  return warnings;
}
