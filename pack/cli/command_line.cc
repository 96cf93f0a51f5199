/*
 * Turns the tool's argument list into a Command and holds the usage and version texts.
 * ParseCommandLine picks a CommandForm by the first argument. ParseForm then walks the rest: it
 * looks each option up in the Options table and runs that row's apply, and hands plain arguments
 * to the form's takePlain. The form's finish checks what can only be judged once the whole line is
 * read. A ParseState carries the half-built Command and pending pieces between arguments. A step
 * that fails returns false with its message in the error string, and the caller's Command is
 * filled only after the whole parse succeeds.
 */
#include "cli/command_line.h"

#include <stdlib.h>

#include <utility>

#include "container/codec.h"
#include "image/manifest_level.h"
#include "image/vendor_texts_resource.h"
#include "stagelift_version.h"

namespace {

// Opens both the full usage and the usage of a single command, so a change to a command's form
// shows up in each of them.
const char* const Synopsis =
    "Usage:\n"
    "  stagelift-pack -o OUTPUT [--launcher LAUNCHER] [--codec zlib|xz] [--no-solid]\n"
    "                 [--level N] [--jobs N] [BRANDING] ITEM...\n"
    "  stagelift-pack list [--json] LAUNCHER\n"
    "  stagelift-pack verify [--json] LAUNCHER\n"
    "  stagelift-pack extract LAUNCHER [-C DIR] [--force] [NAME...]\n"
    "  stagelift-pack help [COMMAND]\n"
    "  stagelift-pack --version\n"
    "Every command also takes -q, --no-progress and -h.\n";

// Plain text that nothing derives from the Options table or the checks: a new row, another range
// or another default has to be written in here by hand. The sentence on --launcher describes the
// two places DefaultLauncherPaths returns, in the same order. The quoted default of
// --progress-text holds a non-ASCII ellipsis, so an editor must keep this source's encoding.
const char* const PackUsage =
    "Writes OUTPUT: the launcher image LAUNCHER (Installer.exe) followed by one stream per\n"
    "ITEM (zlib, or xz with --codec xz), a directory of the stored files and the payload\n"
    "trailer. At start the launcher extracts every file and starts the one whose name\n"
    "ends in \".exe\" (the last such, if there are several).\n"
    "\n"
    "ITEM is one of:\n"
    "  FILE              stored under its base name\n"
    "  NAME=PATH         the file PATH stored as NAME (split at the first '=')\n"
    "  --name NAME FILE  the file FILE, taken as it stands, stored as NAME\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTPUT    the launcher to write; replaced only once it is complete\n"
    "  --launcher LAUNCHER    the launcher image without a payload (default: the\n"
    "                         Installer.exe installed with the tool, in\n"
    "                         ../share/stagelift/ from its folder, or beside it)\n"
    "  --codec zlib|xz        how the files are compressed: zlib (the default), which every\n"
    "                         launcher reads, or xz, smaller but slower to unpack, which\n"
    "                         only a launcher that reads it takes (see Codecs below)\n"
    "  --no-solid             with --codec xz, one stream per file rather than the files\n"
    "                         compressed together in groups (for a launcher that reads\n"
    "                         xz but not groups)\n"
    "  --level N              compression level: for zlib 0 stores, 1 is the fastest, 12\n"
    "                         the smallest; for xz 0 (fastest) to 9 (smallest); default 9\n"
    "  --jobs N               compress with N workers (default: one per core)\n"
    "  --                     every later argument is an ITEM\n"
    "\n"
    "Branding (changes only the copy of the launcher image in OUTPUT):\n"
    "  --icon FILE.ico        the icon, all of the file's images (BMP or PNG)\n"
    "  --version-string NAME=VALUE\n"
    "                         a string of the version record; repeatable. NAME is one of\n"
    "                         Comments, CompanyName, FileDescription, FileVersion,\n"
    "                         InternalName, LegalCopyright, LegalTrademarks,\n"
    "                         OriginalFilename, PrivateBuild, ProductName,\n"
    "                         ProductVersion, SpecialBuild\n"
    "  --file-version A.B.C.D     the file version (fixed part; also the FileVersion\n"
    "                             string unless --version-string gives it)\n"
    "  --product-version A.B.C.D  the same for the product version\n"
    "  --execution-level LEVEL    asInvoker, highestAvailable or requireAdministrator\n"
    "                             (the last is the launcher's own); below it the\n"
    "                             files are removed at the user's next logon\n"
    "  --caption TEXT             the failure box's caption (default \"Installer\")\n"
    "  --message TEXT             the failure box's text\n"
    "  --caption-for LANG TEXT    the caption for users of language LANG (de, ja-JP,\n"
    "  --message-for LANG TEXT    ...) and the text; repeatable. The launcher takes the\n"
    "                             user's language, then its first part (de for de-AT),\n"
    "                             then --caption/--message, then its own\n"
    "  --instance-name NAME       the name that keeps a second copy from running at once\n"
    "                             (default: one name for every launcher); no '\\'\n"
    "  --work-directory-name NAME the start of the work directory's name in the\n"
    "                             temporary folder, before the tick count's 8 digits\n"
    "                             (default \"Quenvarl Installer Bootstrap - \")\n"
    "  --pass-arguments           the program gets the launcher's own arguments, as\n"
    "                             they were given, after --path=\"...\" and one space\n"
    "  --wait                     the launcher waits for the program, then removes its\n"
    "                             files at once and ends with the program's exit code\n"
    "                             (its own failures' codes: the manual page); refused\n"
    "                             when no program is stored\n"
    "  --program NAME             the stored file to start, an .exe or an .msi (letter\n"
    "                             case ignored; default: the last .exe). An .msi is\n"
    "                             installed by the system folder's msiexec.exe:\n"
    "                             /i \"<work directory>\\NAME\" SETUPEXEDIR=\"<launcher's\n"
    "                             folder>\" SETUPEXENAME=\"<launcher's file name>\"\n"
    "  --silent-switch SWITCH     a switch of the setup's silent run (/S, /quiet, /qn,\n"
    "                             ...); repeatable, up to 16. When one of the launcher's\n"
    "                             arguments is one of them, letter case included, the\n"
    "                             launcher shows no failure box; at most 63 bytes, no\n"
    "                             space\n"
    "  --progress                 the launcher shows a progress window (a bar, Cancel)\n"
    "                             while an extraction longer than half a second runs;\n"
    "                             a cancel removes what was written and, with --wait,\n"
    "                             ends with 1602. Never on a window station nobody\n"
    "                             sees, in session 0 or with a silent switch (not the\n"
    "                             opposite of --no-progress, this tool's own line)\n"
    "  --progress-text TEXT       the window's text (default \"Preparing the\n"
    "                             installation…\")\n"
    "  --progress-text-for LANG TEXT\n"
    "                             the text for users of language LANG; repeatable\n"
    "  Texts and names are UTF-8 without control characters: a caption of at most 255\n"
    "  bytes, a text or a version string's value of 2047, an instance name of 200, a\n"
    "  work directory name of 55 that with the longest stored name has at most 94. A\n"
    "  version option also sets OriginalFilename to OUTPUT's file name and InternalName\n"
    "  to its stem, unless --version-string gives them, and drops the launcher's own\n"
    "  strings that name its maker (all but FileVersion and ProductVersion) that it\n"
    "  does not give.\n"
    "\n"
    "A stored name has 1 to 63 characters, holds no '\\', '/' or ':', is neither \".\" nor\n"
    "\"..\" nor a Windows device name (CON, NUL, COM1, ...), holds no character Windows\n"
    "refuses in file names (< > \" | ? * and control characters), does not end in a\n"
    "space or a dot, and differs from every other name in more than letter case, since\n"
    "Windows file names ignore case. The whole launcher stays below 2 GiB; a stored file\n"
    "may inflate to 4 GiB - 1 bytes within that. A LAUNCHER that already carries a\n"
    "payload is refused: pack from the bare Installer.exe. OUTPUT may not be one of the\n"
    "inputs.\n"
    "\n"
    "Levels: every zlib level writes streams that the launcher inflates equally fast.\n"
    "Measured on binaries and text against level 9: level 1 takes a sixth of the time\n"
    "for 11% more bytes, level 6 a third of the time for 1% more; level 10 takes 1.5\n"
    "times as long for 3% less, level 12 3.5 times as long for 3% less. Level 0 stores\n"
    "the files as they are.\n"
    "\n"
    "Codecs: xz compresses the files together: consecutive files share one .xz stream\n"
    "(a group) of independent blocks of up to 32 MiB (LZMA2, the x86 filter for blocks\n"
    "of programs and libraries), which the launcher unpacks side by side on up to 16\n"
    "processors. Measured: xz 9 takes 0.69 of zlib 9's bytes on binaries, media and\n"
    "text (0.84 with --no-solid), 0.68 on the Python standard library (0.83), 0.62 on\n"
    "Windows DLLs (0.66), whose unpacking under Wine then takes about 4 times as long as\n"
    "zlib's on four processors and 5 times on one. Choose xz when the download counts\n"
    "more than the seconds of unpacking. A launcher built before the xz codec is refused\n"
    "with --codec xz, one built before groups without --no-solid.\n"
    "\n"
    "Setups: pack warns when the program is an NSIS, Inno Setup or WiX Burn setup (told\n"
    "by its own markers) whose manifest asks for asInvoker or highestAvailable while the\n"
    "launcher asks for requireAdministrator, and when the program is such a setup or an\n"
    "MSI but the launcher is packed without --pass-arguments --wait, which a deployment\n"
    "tool's silent run needs. It warns when an .msi is stored that --program does not\n"
    "name.\n"
    "\n"
    "Imports: pack and verify warn about each library that a stored .exe or .dll imports\n"
    "and that is neither stored nor part of every Windows: Windows would not start the\n"
    "program. Link it with -static, or store the library.\n";

const char* const ListUsage =
    "list prints each stored file: name, stored size, inflated size, offset, codec and,\n"
    "for a payload with groups, its group; then the image's icon sizes, version record,\n"
    "execution level and vendor texts and names, and whether it is signed: \"signed\n"
    "(digest matches)\" when its Authenticode digest is the file's, \"signature does not\n"
    "match the file\" when not (the certificate's trust is not checked).\n"
    "  --json                 one JSON document instead (see the manual page)\n";

const char* const VerifyUsage =
    "verify reads the payload and the vendor texts as the launcher does and inflates\n"
    "every file; it names the first bad row and exits with 1 when anything is wrong,\n"
    "a signature that does not match the file included.\n"
    "  --json                 one JSON document: list's, with each row's result and\n"
    "                         the missing imports; for a file it refuses,\n"
    "                         \"verified\": false and the reason\n";

// Read by "help extract" and "extract --help" through CommandUsage, and as part of the full Usage,
// so it has to make sense without the pack text before it.
const char* const ExtractUsage =
    "extract writes the stored files, or only the NAMEs given (letter case ignored), into\n"
    "DIR (default: the current directory; made when missing), exactly as the launcher\n"
    "would. Every stored name is checked first: a name that could lead out of DIR, a\n"
    "device name, a name Windows would write under another name or two names differing\n"
    "only in case stop it before anything is written, as does a NAME that is not\n"
    "stored. A file that already exists in DIR is an error unless --force, which\n"
    "replaces it through a temporary file beside it; a link in DIR is never written\n"
    "through. A damaged row stops it; the files written before it stay, and the message\n"
    "names them. A member of a group is decoded from the blocks its bytes lie in alone,\n"
    "at most two blocks of 32 MiB more than the file. A file whose signature verify\n"
    "refuses (a certificate table followed by data: a payload appended after signing,\n"
    "which the signature does not cover; a signature that does not match the file) is\n"
    "refused as well, unless --extract-unsigned-payload.\n"
    "  -C, --directory DIR    write into DIR\n"
    "  --force                replace files that exist in DIR\n"
    "  --extract-unsigned-payload\n"
    "                         extract all the same from a file whose signature does\n"
    "                         not vouch for its payload (with a warning)\n";

// Closes both the full usage and each command's own. These are the options whose rows carry
// InEvery; an option given to fewer commands belongs in those commands' texts instead.
const char* const CommonUsage =
    "Every command:\n"
    "  -q, --quiet            print nothing but errors: no output, warning or progress\n"
    "  --no-progress          no progress line, even on a terminal\n"
    "  -h, --help             print the usage (help COMMAND: only that command's)\n"
    "  -V, --version          print the version\n"
    "\n"
    "Exit status: 0 success, 1 refused or failed, 2 bad command line.\n";

}  // namespace

// The leading std::string makes each + a string concatenation, since two const char pointers
// cannot be added. ListUsage and VerifyUsage follow each other without a blank line; the other
// parts are set apart by one.
std::string Usage() {
  return std::string(Synopsis) + "\n" + PackUsage + "\n" + ListUsage + VerifyUsage + "\n" +
         ExtractUsage + "\n" + CommonUsage;
}

// Returns an empty string for a word that is not one of the four commands, and TakeHelpTopic uses
// exactly that as its test for a valid topic. A new command therefore becomes a valid help topic
// by gaining a line here. "help" itself has no text, so "help help" is refused.
std::string CommandUsage(const std::string& command) {
  const char* text = command == "pack"      ? PackUsage
                     : command == "list"    ? ListUsage
                     : command == "verify"  ? VerifyUsage
                     : command == "extract" ? ExtractUsage
                                            : nullptr;
  if (text == nullptr) return "";
  return std::string(Synopsis) + "\n" + text + "\n" + CommonUsage;
}

// The compiler joins the three pieces, so the macro has to expand to a string literal, not to a
// number or a variable.
const char* const VersionText = "stagelift-pack " STAGELIFT_VERSION_TEXT "\n";

namespace {

// Accepts decimal digits alone: no sign, space or empty text. The limit of six characters is
// checked before the conversion, so the largest value strtol sees is 999999, which fits a long on
// every platform. Leading zeros count towards the six: "0012" gives 12, "0000012" is refused.
// `value` is written even when the range check then fails, so callers use it only after true.
bool ParseNumber(const std::string& text, long low, long high, long& value) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  value = strtol(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

// Returns false in every case, so a caller can set the message and leave with one "return
// Fail(...)". The message is taken by value and moved, which lets callers build it from pieces
// without a further copy.
bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// The command being built and what the parse carries from one argument to the next.
struct ParseState {
  // Lives here rather than in the caller's object, so a line that fails halfway leaves nothing of
  // itself behind. Its kind is set by ParseForm before the first argument is read, and the --help
  // row and TakeInspectedLauncher depend on that.
  Command command;
  bool haveName = false;  // Pack: a --name waits for its FILE
  std::string pendingName;
  // List and verify set it as well: there a second plain argument is an error, while extract takes
  // it as a name. It is separate from the launcher string because an empty argument also counts as
  // given, and the finish step then refuses it.
  bool haveLauncher = false;  // Extract: the first plain argument was the launcher
  bool haveLevel = false;     // Pack: --level was given, as levelText
  std::string levelText;
};

// Pack's --level, within the range of the codec chosen.
bool TakeLevel(ParseState& state, std::string& error) {
  // Without --level the command keeps the level a new Command starts with, whichever codec was
  // chosen.
  if (!state.haveLevel) return true;
  Codec codec = state.command.codec;
  long level;
  // By the ranges in the usage, "--level 12 --codec xz" fails here and "--level 12" alone passes,
  // in whichever order the two options stood. When --level is repeated, only the last text is
  // kept, so an earlier bad one goes unreported.
  if (!ParseNumber(state.levelText, LowestLevel(codec), HighestLevel(codec), level)) {
    // The codec is named only when it is not zlib, the default, so that someone who typed a level
    // valid for zlib sees why it was refused.
    std::string with = codec == Codec::Zlib ? "" : std::string(" with --codec ") + CodecName(codec);
    return Fail(error, "--level takes a number from " + std::to_string(LowestLevel(codec)) +
                           " to " + std::to_string(HighestLevel(codec)) + with + ", not \"" +
                           state.levelText + "\"");
  }
  state.command.level = static_cast<int>(level);
  return true;
}

// One use of an option: `option` as it was spelt (without "=value"), and its value.
struct OptionUse {
  // The members are references that hold for one call of apply. The option and value strings are
  // locals of ParseForm's loop, so a row must copy what it wants to keep, never store their
  // address.
  ParseState& state;
  // The same object as state.command. A row that assigns a new Command here changes the kind that
  // ParseForm compares right after the call, and that is how --help and --version end the parse.
  Command& command;
  const std::string& option;
  const std::string& value;
  const std::string& secondValue;  // of an option that takes two
  std::string& error;
};

// A vendor's text or name: checked as the launcher's reader will check it.
bool CheckVendorOption(OptionUse& use, VendorValueKind kind, const std::string& value) {
  std::string problem;
  // The option is quoted as the user spelt it, and the reason comes from CheckVendorValue. Going
  // through this one check keeps the wording alike for the options that carry a vendor's text or
  // name.
  if (!CheckVendorValue(kind, value, problem)) return Fail(use.error, use.option + ": " + problem);
  return true;
}

// --caption, --message (the neutral text) and their -for forms (one language's).
bool SetVendorTextOption(OptionUse& use, VendorValueKind kind, bool forLanguage) {
  // The two branches differ in value category, so the result is a temporary copy, which the const
  // reference keeps alive to the end of the function. For "--caption-for de Hallo" the language is
  // "de" and the text "Hallo"; for "--caption Hello" the language is empty, which stands for the
  // neutral text, and the text is the option's first value.
  const std::string& language = forLanguage ? use.value : std::string();
  const std::string& text = forLanguage ? use.secondValue : use.value;
  // The tag is checked before the text, so a line with both wrong reports the tag. The neutral
  // form skips this check because its language is empty by design.
  if (forLanguage && !CheckVendorOption(use, VendorValueKind::LanguageTag, language)) return false;
  if (!CheckVendorOption(use, kind, text)) return false;
  std::string problem;
  // Runs only after both values passed their own checks; what can still fail here concerns storing
  // the text among those already given.
  if (!SetVendorText(use.command.branding.vendor, kind, language, text, problem)) {
    return Fail(use.error, use.option + ": " + problem);
  }
  return true;
}

// Shared by --file-version and --product-version, which pass their own flag and number. The flag
// goes up only after the number was parsed, so a raised flag means a usable number.
bool ParseVersionOption(OptionUse& use, bool& set, VersionNumber& number) {
  if (!ParseVersionNumber(use.value, number)) {
    return Fail(use.error, use.option + " takes four numbers from 0 to 65535 as A.B.C.D, not \"" +
                               use.value + "\"");
  }
  set = true;
  return true;
}

// The commands an option belongs to.
enum : unsigned {
  // One bit for each command, so a row can belong to several: --json has InList | InVerify, 4 | 8
  // = 12. FindOption tests 12 & 4 for list and 12 & 1 for pack, and only the first is not zero. A
  // new command needs a bit of its own and a place in InEvery, or it would not know --help and
  // --quiet.
  InPack = 1u << 0,
  InExtract = 1u << 1,
  InList = 1u << 2,
  InVerify = 1u << 3,
  InHelp = 1u << 4,
  InEvery = InPack | InExtract | InList | InVerify | InHelp,
};

// The rows are filled by position, so the order of the members is part of the table's meaning.
// secondValueName comes last and has a default, which lets the rows with one value or none leave
// it out. The lambdas in the table capture nothing; only such lambdas convert to the plain
// function pointer of apply.
struct OptionRow {
  const char* shortName;  // "-o"; nullptr: none
  const char* longName;   // "--output"; with a value, "--output=VALUE" works too
  unsigned commands;      // InPack, InExtract, InList, InVerify, InHelp
  // What the missing value is called in the message ("-C needs a directory"); nullptr:
  // the option takes no value.
  const char* valueName;
  // Sets what the option means in the command; false with a message in the use's error.
  // An option that names another command (--help) replaces the command, which ends the
  // parse.
  bool (*apply)(OptionUse& use);
  // What the second value is called, of an option that takes two ("--caption-for LANG
  // TEXT"); nullptr: one at most. Such an option takes no "=VALUE".
  const char* secondValueName = nullptr;
};

// Every option of every command. Adding an option is adding a row.
const OptionRow Options[] = {
    {"-h", "--help", InEvery, nullptr,
     [](OptionUse& use) {
       // The help of the command it was given to ("extract --help"); pack's is all of it,
       // and help's stays what it was.
       CommandKind kind = use.command.kind;
       // The kind stays what the form set, so ParseForm reads on: "help --help list" still gives
       // the topic "list".
       if (kind == CommandKind::Help) return true;
       // Starting from a new Command drops everything gathered so far, a --quiet or an output
       // included. The kind was copied out beforehand because this assignment overwrites it, and
       // the topic below is chosen from it.
       use.command = Command();
       use.command.kind = CommandKind::Help;
       use.command.helpTopic = kind == CommandKind::List      ? "list"
                               : kind == CommandKind::Verify  ? "verify"
                               : kind == CommandKind::Extract ? "extract"
                                                              : "";
       return true;
     }},
    {"-V", "--version", InEvery, nullptr,
     [](OptionUse& use) {
       // As with --help, earlier options are dropped and later ones are never read: of "list
       // --version --help" only the version remains. Here this holds for the help command too,
       // since its kind also changes.
       use.command = Command();
       use.command.kind = CommandKind::Version;
       return true;
     }},
    {"-o", "--output", InPack, "a value",
     [](OptionUse& use) {
       // An empty value is not refused here; FinishPack reports it as a missing output. A second
       // -o replaces the first.
       use.command.output = use.value;
       return true;
     }},
    {nullptr, "--launcher", InPack, "a value",
     [](OptionUse& use) {
       use.command.launcher = use.value;
       return true;
     }},
    {nullptr, "--codec", InPack, "a value",
     [](OptionUse& use) {
       if (!ParseCodecName(use.value, use.command.codec)) {
         return Fail(use.error, "--codec takes zlib or xz, not \"" + use.value + "\"");
       }
       return true;
     }},
    {nullptr, "--no-solid", InPack, nullptr,
     [](OptionUse& use) {
       use.command.solid = false;
       return true;
     }},
    {nullptr, "--level", InPack, "a value",
     [](OptionUse& use) {
       // Checked against the codec's range once the whole line is read, since --codec
       // may follow.
       use.state.haveLevel = true;
       // Kept as text, because the refusal in TakeLevel quotes what was typed.
       use.state.levelText = use.value;
       return true;
     }},
    {nullptr, "--jobs", InPack, "a value",
     [](OptionUse& use) {
       long jobs;
       // 0 is refused rather than taken as "one per core"; that default is had by leaving the
       // option out. The upper bound keeps the cast to unsigned below within range.
       if (!ParseNumber(use.value, 1, 4096, jobs)) {
         return Fail(use.error, "--jobs takes a number from 1 to 4096, not \"" + use.value + "\"");
       }
       use.command.jobs = static_cast<unsigned>(jobs);
       return true;
     }},
    {nullptr, "--name", InPack, "a value",
     [](OptionUse& use) {
       // Catches "--name a --name b FILE", where the first name would otherwise be lost without a
       // word. A name still waiting at the end of the line is caught by FinishPack.
       if (use.state.haveName) {
         return Fail(use.error, "--name " + use.state.pendingName + " is not followed by a FILE");
       }
       // The name waits for the next plain argument, not for the next argument: in "--name a.exe
       // --jobs 2 FILE" the option in between is handled as usual and FILE is still stored as
       // a.exe.
       use.state.haveName = true;
       use.state.pendingName = use.value;
       return true;
     }},
    {nullptr, "--icon", InPack, "a value",
     [](OptionUse& use) {
       // "--icon=" and an empty argument both pass ParseForm, which asks only that a value be
       // present, so emptiness has to be caught here.
       if (use.value.empty()) return Fail(use.error, "--icon needs a .ico file");
       use.command.branding.iconPath = use.value;
       return true;
     }},
    {nullptr, "--version-string", InPack, "a value",
     [](OptionUse& use) {
       // The first '=' ends the name, so the value may hold more of them: "Comments=a=b" sets
       // Comments to "a=b". In the form "--version-string=Comments=a=b" ParseForm has already cut
       // at the option's own '=', and this sees the same text.
       size_t cut = use.value.find('=');
       if (cut == std::string::npos) {
         return Fail(use.error, "--version-string takes NAME=VALUE, not \"" + use.value + "\"");
       }
       std::string name = use.value.substr(0, cut);
       if (!IsVersionStringName(name)) {
         return Fail(use.error, "--version-string: unknown name \"" + name +
                                    "\"; the version record's strings are " +
                                    VersionStringNameList());
       }
       std::string value = use.value.substr(cut + 1), problem;
       if (!CheckVersionStringValue(value, problem)) {
         return Fail(use.error, "--version-string " + name + ": " + problem);
       }
       // Appended in the order given. A name used twice yields two entries, as nothing is merged
       // at this point.
       use.command.branding.version.strings.push_back({name, value});
       return true;
     }},
    {nullptr, "--file-version", InPack, "a value",
     [](OptionUse& use) {
       VersionEdit& version = use.command.branding.version;
       return ParseVersionOption(use, version.setFileVersion, version.fileVersion);
     }},
    {nullptr, "--product-version", InPack, "a value",
     [](OptionUse& use) {
       VersionEdit& version = use.command.branding.version;
       return ParseVersionOption(use, version.setProductVersion, version.productVersion);
     }},
    {nullptr, "--execution-level", InPack, "a value",
     [](OptionUse& use) {
       if (!IsExecutionLevel(use.value)) {
         return Fail(use.error,
                     "--execution-level takes asInvoker, highestAvailable or "
                     "requireAdministrator, not \"" +
                         use.value + "\"");
       }
       use.command.branding.executionLevel = use.value;
       return true;
     }},
    {nullptr, "--caption", InPack, "a text",
     [](OptionUse& use) { return SetVendorTextOption(use, VendorValueKind::Caption, false); }},
    {nullptr, "--message", InPack, "a text",
     [](OptionUse& use) { return SetVendorTextOption(use, VendorValueKind::Message, false); }},
    {nullptr, "--caption-for", InPack, "a language tag",
     [](OptionUse& use) { return SetVendorTextOption(use, VendorValueKind::Caption, true); },
     "a language tag and a text"},
    {nullptr, "--message-for", InPack, "a language tag",
     [](OptionUse& use) { return SetVendorTextOption(use, VendorValueKind::Message, true); },
     "a language tag and a text"},
    {nullptr, "--instance-name", InPack, "a name",
     [](OptionUse& use) {
       if (!CheckVendorOption(use, VendorValueKind::InstanceName, use.value)) return false;
       use.command.branding.vendor.instanceName = use.value;
       return true;
     }},
    {nullptr, "--work-directory-name", InPack, "a name",
     [](OptionUse& use) {
       if (!CheckVendorOption(use, VendorValueKind::WorkDirectoryName, use.value)) return false;
       use.command.branding.vendor.workDirectoryName = use.value;
       return true;
     }},
    {nullptr, "--pass-arguments", InPack, nullptr,
     [](OptionUse& use) {
       use.command.branding.vendor.passArguments = true;
       return true;
     }},
    {nullptr, "--wait", InPack, nullptr,
     [](OptionUse& use) {
       use.command.branding.vendor.wait = true;
       return true;
     }},
    {nullptr, "--progress", InPack, nullptr,
     [](OptionUse& use) {
       use.command.branding.vendor.progress = true;
       return true;
     }},
    {nullptr, "--progress-text", InPack, "a text",
     [](OptionUse& use) { return SetVendorTextOption(use, VendorValueKind::ProgressText, false); }},
    {nullptr, "--progress-text-for", InPack, "a language tag",
     [](OptionUse& use) { return SetVendorTextOption(use, VendorValueKind::ProgressText, true); },
     "a language tag and a text"},
    {nullptr, "--silent-switch", InPack, "a switch",
     [](OptionUse& use) {
       std::string problem;
       // Adds to the switches already given instead of replacing them, which is what makes the
       // option repeatable. The limits are enforced by the call, and its reason is put after the
       // option's name.
       if (!AddSilentSwitch(use.command.branding.vendor, use.value, problem)) {
         return Fail(use.error, use.option + ": " + problem);
       }
       return true;
     }},
    {nullptr, "--program", InPack, "a stored name",
     [](OptionUse& use) {
       // Being filled already is what marks the option as used. Most single-value options here let
       // the last one win; this one refuses a second, so the line cannot name two programs to
       // start.
       if (!use.command.branding.vendor.program.empty()) {
         return Fail(use.error, "--program is given twice");
       }
       if (!CheckVendorOption(use, VendorValueKind::ProgramName, use.value)) return false;
       use.command.branding.vendor.program = use.value;
       return true;
     }},
    {"-C", "--directory", InExtract, "a directory",
     [](OptionUse& use) {
       // "--directory=" arrives here with an empty value, as does -C followed by an empty
       // argument. The message uses the spelling that was typed.
       if (use.value.empty()) return Fail(use.error, use.option + " needs a directory");
       use.command.directory = use.value;
       return true;
     }},
    {nullptr, "--force", InExtract, nullptr,
     [](OptionUse& use) {
       use.command.force = true;
       return true;
     }},
    {"-q", "--quiet", InEvery, nullptr,
     [](OptionUse& use) {
       use.command.quiet = true;
       return true;
     }},
    {nullptr, "--extract-unsigned-payload", InExtract, nullptr,
     [](OptionUse& use) {
       use.command.extractUnsignedPayload = true;
       return true;
     }},
    {nullptr, "--no-progress", InEvery, nullptr,
     [](OptionUse& use) {
       use.command.progress = false;
       return true;
     }},
    {nullptr, "--json", InList | InVerify, nullptr,
     [](OptionUse& use) {
       use.command.json = true;
       return true;
     }},
};

// Searches the rows open to the given command; an option of another command gives nullptr and is
// reported as unknown, as --force is for list. The first match wins, so a spelling may be used by
// two rows only when they share no command. The result points into the static table and needs no
// release.
const OptionRow* FindOption(const std::string& name, unsigned command) {
  for (const OptionRow& option : Options) {
    if ((option.commands & command) == 0) continue;
    if (name == option.longName || (option.shortName != nullptr && name == option.shortName)) {
      return &option;
    }
  }
  return nullptr;
}

// Pack's plain argument: FILE, NAME=PATH, or the FILE of a --name.
bool TakePackItem(ParseState& state, const std::string& arg, std::string& error) {
  std::vector<PackInput>& inputs = state.command.inputs;
  if (state.haveName) {
    // The argument is taken whole, without looking for '='. This is the way to store a file whose
    // path holds one: "a=b.exe" as a plain ITEM would mean the file b.exe stored as "a".
    inputs.push_back({state.pendingName, arg});
    // Clearing the flag ends the name's reach after one file; the next plain argument is an
    // ordinary ITEM again. The old text stays in pendingName but is read only while the flag is
    // up.
    state.haveName = false;
    return true;
  }
  size_t equals = arg.find('=');
  if (equals == std::string::npos) {
    // The folders are dropped from the stored name but kept in the path: "build/setup.exe" is read
    // from there and stored as "setup.exe".
    inputs.push_back({BaseName(arg), arg});
    return true;
  }
  // Splits at the first '=', so "a.exe=out/x=y.exe" stores out/x=y.exe as a.exe. An empty path is
  // refused just below, while an empty or otherwise bad name is not looked at in this function.
  inputs.push_back({arg.substr(0, equals), arg.substr(equals + 1)});
  if (inputs.back().path.empty()) return Fail(error, "\"" + arg + "\" names no PATH after '='");
  return true;
}

// The order decides which message a line with several mistakes gets: a dangling --name comes
// first, because the missing FILE is then the likely cause of an empty input list as well. The
// level comes last, when the codec is final.
bool FinishPack(ParseState& state, std::string& error) {
  if (state.haveName) {
    return Fail(error, "--name " + state.pendingName + " is not followed by a FILE");
  }
  if (state.command.output.empty()) return Fail(error, "no output given (-o OUTPUT)");
  if (state.command.inputs.empty()) return Fail(error, "no FILE to store");
  return TakeLevel(state, error);
}

// Extract's plain argument: the launcher first, then the NAMEs to take.
bool TakeExtractName(ParseState& state, const std::string& arg, std::string&) {
  if (state.haveLauncher) {
    // Names are collected as typed; whether the launcher holds them is not decided by the parser.
    // With no name given the list stays empty, which the usage describes as extracting every file.
    state.command.names.push_back(arg);
  } else {
    state.command.launcher = arg;
    state.haveLauncher = true;
  }
  return true;
}

bool FinishExtract(ParseState& state, std::string& error) {
  // The second test catches an empty argument, which sets the flag but names no file.
  if (!state.haveLauncher || state.command.launcher.empty()) {
    return Fail(error, "extract needs a launcher file");
  }
  return true;
}

// The plain argument of list and verify: one launcher.
bool TakeInspectedLauncher(ParseState& state, const std::string& arg, std::string& error) {
  // One function serves both commands, so the name for the message is taken from the kind
  // ParseForm has already set.
  const char* command = state.command.kind == CommandKind::List ? "list" : "verify";
  if (state.haveLauncher) return Fail(error, std::string(command) + " takes one launcher file");
  state.command.launcher = arg;
  state.haveLauncher = true;
  return true;
}

bool FinishInspect(ParseState& state, std::string& error) {
  if (!state.haveLauncher || state.command.launcher.empty()) {
    const char* command = state.command.kind == CommandKind::List ? "list" : "verify";
    return Fail(error, std::string(command) + " takes one launcher file");
  }
  return true;
}

// A command that takes options: its kind, which options are its own, and what it makes of
// the other arguments and of the whole line.
struct CommandForm {
  // Also the mark ParseForm compares with after each option, so a row that changes the command's
  // kind ends the parse under this form.
  CommandKind kind;
  unsigned options;  // InPack, InExtract, InList, InVerify, InHelp
  // Called at once for each plain argument, in the order of the line, so it sees only the options
  // that stood before that argument. What depends on later options belongs in finish, which runs
  // once at the end.
  bool (*takePlain)(ParseState& state, const std::string& arg, std::string& error);
  bool (*finish)(ParseState& state, std::string& error);
};

const CommandForm PackForm = {CommandKind::Pack, InPack, TakePackItem, FinishPack};
const CommandForm ExtractForm = {CommandKind::Extract, InExtract, TakeExtractName, FinishExtract};
// help's plain argument: the one COMMAND whose usage to print.
bool TakeHelpTopic(ParseState& state, const std::string& arg, std::string& error) {
  // An empty topic means none was given yet. That is unambiguous because an empty argument has no
  // usage text and is refused by the next test, so it never gets stored.
  if (!state.command.helpTopic.empty()) return Fail(error, "help takes one COMMAND");
  if (CommandUsage(arg).empty()) {
    return Fail(
        error, "help: no command \"" + arg + "\"; the commands are pack, list, verify and extract");
  }
  state.command.helpTopic = arg;
  return true;
}

// Nothing is required: "help" alone leaves the topic empty, the same result as --help given to
// pack.
bool FinishHelp(ParseState&, std::string&) { return true; }

const CommandForm HelpForm = {CommandKind::Help, InHelp, TakeHelpTopic, FinishHelp};
const CommandForm ListForm = {CommandKind::List, InList, TakeInspectedLauncher, FinishInspect};
const CommandForm VerifyForm = {CommandKind::Verify, InVerify, TakeInspectedLauncher,
                                FinishInspect};

// Parses args[first...] as `form`'s options, anywhere, and plain arguments; after "--"
// every argument is plain. An option that names another command ends it at once.
bool ParseForm(const CommandForm& form, const std::vector<std::string>& args, size_t first,
               ParseState& state, std::string& error) {
  // Set before the loop, since the rows and takePlain functions read it and the test after each
  // option compares against it.
  state.command.kind = form.kind;
  bool optionsEnded = false;
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are plain, being shorter than two characters. Once "--" was
    // seen everything is, so "-- -x.exe" names the file -x.exe, and a second "--" is a plain
    // argument too.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (!form.takePlain(state, arg, error)) return false;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    size_t equals = arg.find('=');
    // Only long options take "=VALUE". "-o=out.exe" is looked up under that whole text and refused
    // as unknown, and so are joined short options such as "-qh".
    bool inlineValue = arg.compare(0, 2, "--") == 0 && equals != std::string::npos;
    if (inlineValue) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    const OptionRow* option = FindOption(name, form.options);
    // A value joined to an option that takes none ("--force=yes"), or to one that takes two
    // ("--caption-for=de"), is refused with the same message as an unknown option, quoting the
    // whole argument.
    if (option == nullptr ||
        (inlineValue && (option->valueName == nullptr || option->secondValueName != nullptr))) {
      return Fail(error, "unknown option " + arg + " (try --help)");
    }
    if (option->valueName != nullptr && !inlineValue) {
      if (i + 1 >= args.size()) {
        // When an option takes two values, the message names both even though the first is the one
        // missing, so the user need not correct the line twice.
        return Fail(error,
                    name + " needs " +
                        (option->secondValueName ? option->secondValueName : option->valueName));
      }
      // The next argument is the value whatever it looks like: "-o --force" writes to a file
      // called --force, and a "--" taken this way does not end the options. Advancing i keeps the
      // loop from reading it again.
      value = args[++i];
    }
    std::string secondValue;
    if (option->secondValueName != nullptr) {
      if (i + 1 >= args.size()) return Fail(error, name + " needs " + option->secondValueName);
      secondValue = args[++i];
    }
    // Built anew for each option. The name is the part before '=', so a message about
    // "--caption=..." quotes only "--caption".
    OptionUse use{state, state.command, name, value, secondValue, error};
    if (!option->apply(use)) return false;
    // --help or --version has put another command in place. Returning without finish matters: "-o
    // x --help" has no FILE, and FinishPack would refuse it. The remaining arguments are not
    // looked at, even wrong ones.
    if (state.command.kind != form.kind) return true;
  }
  return form.finish(state, error);
}

}  // namespace

// A path that ends in a separator gives an empty name. On Windows the drive's colon also counts,
// so "C:setup.exe" gives "setup.exe"; elsewhere a backslash is an ordinary character and stays in
// the name.
std::string BaseName(const std::string& path) {
#ifdef _WIN32
  size_t cut = path.find_last_of("\\/:");
#else
  size_t cut = path.find_last_of('/');
#endif
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Gives the places to look in order of preference and does not test whether a file is there.
// "/usr/bin/stagelift-pack" gives /usr/share/stagelift/Installer.exe, then /usr/bin/Installer.exe.
std::vector<std::string> DefaultLauncherPaths(const std::string& programPath) {
#ifdef _WIN32
  const char* const separators = "\\/";
  const char separator = '\\';
#else
  const char* const separators = "/";
  const char separator = '/';
#endif
  const size_t cut = programPath.find_last_of(separators);
  // A program path without a folder stands for the current directory. The parent of a folder
  // without a separator cannot be cut from its text, so ".." is appended below:
  // "bin/stagelift-pack" looks in bin/../share/stagelift first.
  const std::string folder = cut == std::string::npos ? "." : programPath.substr(0, cut);
  const size_t parentCut = folder.find_last_of(separators);
  const std::string parent =
      parentCut == std::string::npos ? folder + separator + ".." : folder.substr(0, parentCut);
  const std::string name = "Installer.exe";
  return {parent + separator + "share" + separator + "stagelift" + separator + name,
          folder + separator + name};
}

// Expects the arguments without the program's own name, since args[0] is compared with the command
// words. Options and values are handled as separate strings throughout, so no quoting is undone
// here.
bool ParseCommandLine(const std::vector<std::string>& args, Command& command, std::string& error) {
  // Clears whatever the caller's object held. As the parse works on its own state, a failed call
  // leaves a default Command here, not a partly filled one.
  command = Command();
  if (args.empty()) return Fail(error, "nothing to do (try --help)");
  const CommandForm* form = &PackForm;
  size_t first = 0;
  // Only the first argument can choose a command, and anything else means pack: "-q list x" packs
  // two files named list and x. To pack a file called "list" as the first ITEM, write "./list",
  // which BaseName stores as "list". Pack has no word of its own, so parsing then starts at
  // args[0] itself.
  if (args[0] == "list" || args[0] == "verify" || args[0] == "extract" || args[0] == "help") {
    form = args[0] == "list"     ? &ListForm
           : args[0] == "verify" ? &VerifyForm
           : args[0] == "help"   ? &HelpForm
                                 : &ExtractForm;
    first = 1;
  }
  ParseState state;
  if (!ParseForm(*form, args, first, state, error)) return false;
  command = std::move(state.command);
  return true;
}
