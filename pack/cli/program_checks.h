// What pack, list and verify say about the program the launcher will start: which row it
// is (format/program_choice.h's rule over the stored names and the vendor's --program),
// the refusals when a named program or a --wait has nothing to start, and the warnings
// a vendor would want: no program, several, an .msi that is not the one started, and a
// setup whose options or execution level do not suit the launcher's.
#ifndef STAGELIFT_PACK_PROGRAM_CHECKS_H_
#define STAGELIFT_PACK_PROGRAM_CHECKS_H_

#include <stddef.h>

#include <string>
#include <vector>

#include "format/program_choice.h"
#include "format/setup_kind.h"
#include "image/vendor_texts_resource.h"

// The row ChooseProgramRow picks among `names` for the named `program` ("" for the
// default rule); names.size() when none.
size_t ChooseProgram(const std::vector<std::string>& names, const std::string& program);

// How the launcher starts row `row` of `names`: its kind (None when `row` is no row).
ProgramKind ProgramKindOfRow(const std::vector<std::string>& names, size_t row);

// How the launcher starts a program of `kind` stored as `name`, as list and --json show
// it: "\"<work directory>\\NAME\" --path=\"<launcher>\"" for an .exe, the msiexec.exe
// command line for an .msi (ComposeMsiCommandLine's), without the passed arguments.
std::string ProgramStartText(ProgramKind kind, const std::string& name);

// pack's --program: the stored name that `program` names, found as extract finds a NAME
// (FindStoredName), put in its place, so that the vendor texts hold the name as stored.
// False with a message when no stored name is it; `program` is then unchanged. True at
// once for an empty `program`.
bool ResolveProgramOption(const std::vector<std::string>& names, std::string& program,
                          std::string& error);

// The refusals, in words for the option that causes them, by the launcher's own choice: a
// `program` that names no stored name, or `wait` with no program to start (the launcher
// would end with 575, and a deployment tool would read the run as failed). True when
// neither applies.
bool CheckProgramChoice(const std::vector<std::string>& names, const std::string& program,
                        bool wait, std::string& error);

// pack's warnings about the choice: no program at all (without --wait), several .exe
// names of which the last is started (without --program), and each stored .msi that is
// not the program ("--program NAME" fixes it).
std::vector<std::string> ProgramChoiceWarnings(const std::vector<std::string>& names,
                                               const std::string& program);

// What pack knows of the stored program as a setup: its stored name, how it is started,
// the kind its markers tell (for an .exe) and the execution level its manifest asks for
// ("" when it has none).
struct SetupFacts {
  std::string name;
  ProgramKind kind = ProgramKind::None;
  SetupKind setup = SetupKind::None;
  std::string level;
};

// The facts of the file `name` at `path` (its first SetupHeadLimit bytes are read).
// False with a message when it cannot be read.
constexpr size_t SetupHeadLimit = 16u << 20;
bool ReadSetupFacts(const std::string& name, const std::string& path, SetupFacts& facts,
                    std::string& error);

// The warnings about the program as a setup, one line each, each naming the option that
// fixes it: a setup (NSIS, Inno Setup, WiX Burn) that asks for asInvoker or
// highestAvailable under a launcher that asks for requireAdministrator (`launcherLevel`),
// which would give it an elevation prompt it never asked for; and a setup or an .msi,
// which takes silent switches, in a launcher without both --pass-arguments and --wait,
// which would drop a deployment tool's switches and end with 0 at once. Plain programs
// get neither.
std::vector<std::string> SetupWarnings(const SetupFacts& facts, const std::string& launcherLevel,
                                       const VendorBranding& vendor);

#endif  // STAGELIFT_PACK_PROGRAM_CHECKS_H_
