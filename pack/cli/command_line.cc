#include "cli/command_line.h"

#include <stdlib.h>

#include "image/manifest_level.h"
#include "stagelift_version.h"

const char* const UsageText =
    "Usage:\n"
    "  stagelift-pack -o OUTPUT --launcher LAUNCHER [--level N] [--jobs N] [BRANDING] ITEM...\n"
    "  stagelift-pack list LAUNCHER\n"
    "  stagelift-pack verify LAUNCHER\n"
    "  stagelift-pack extract LAUNCHER [-C DIR] [--force] [-q] [NAME...]\n"
    "  stagelift-pack --help\n"
    "  stagelift-pack --version\n"
    "\n"
    "Writes OUTPUT: the launcher image LAUNCHER (Installer.exe) followed by one zlib stream\n"
    "per ITEM, a directory of the stored files and the payload trailer. At start the\n"
    "launcher extracts every file and starts the one whose name ends in \".exe\" (the last\n"
    "such, if there are several).\n"
    "\n"
    "ITEM is one of:\n"
    "  FILE              stored under its base name\n"
    "  NAME=PATH         the file PATH stored as NAME (split at the first '=')\n"
    "  --name NAME FILE  the file FILE, taken as it stands, stored as NAME\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTPUT    the launcher to write; replaced only once it is complete\n"
    "  --launcher LAUNCHER    the launcher image without a payload\n"
    "  --level N              zlib compression level, 0 (store) to 9 (smallest, default)\n"
    "  --jobs N               compress with N workers (default: one per core)\n"
    "  --                     every later argument is an ITEM\n"
    "  -h, --help             print this text\n"
    "  --version              print the version\n"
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
    "                             extracted files stay in the user's temporary folder\n"
    "\n"
    "A stored name has 1 to 63 characters, holds no '\\', '/' or ':', is neither \".\" nor\n"
    "\"..\" nor a Windows device name (CON, NUL, COM1, ...), holds no character Windows\n"
    "refuses in file names (< > \" | ? * and control characters), does not end in a\n"
    "space or a dot, and differs from every other name in more than letter case, since\n"
    "Windows file names ignore case. The whole launcher stays below 2 GiB. A LAUNCHER\n"
    "that already carries a payload is refused: pack from the bare Installer.exe. OUTPUT\n"
    "may not be one of the inputs.\n"
    "\n"
    "list prints each stored file: name, stored size, inflated size, offset; then the\n"
    "image's icon sizes, version record and execution level.\n"
    "verify reads the payload as the launcher does and inflates every file; it names the\n"
    "first bad row and exits with 1 when anything is wrong.\n"
    "\n"
    "extract writes the stored files, or only the NAMEs given (letter case ignored), into\n"
    "DIR (default: the current directory; made when missing), exactly as the launcher\n"
    "would. Every stored name is checked first: a name that could lead out of DIR, a\n"
    "device name or two names differing only in case stop it before anything is\n"
    "written, as does a NAME that is not stored. A file that already exists in DIR is\n"
    "an error unless --force, which replaces it through a temporary file beside it; a\n"
    "link in DIR is never written through. A damaged row stops it; the files written\n"
    "before it stay, and the message names them.\n"
    "  -C, --directory DIR    write into DIR\n"
    "  --force                replace files that exist in DIR\n"
    "  -q, --quiet            print no line per file (name and size)\n"
    "\n"
    "Exit status: 0 success, 1 refused or failed, 2 bad command line.\n";

const char* const VersionText = "stagelift-pack " STAGELIFT_VERSION_TEXT "\n";

namespace {

bool ParseNumber(const std::string& text, long low, long high, long& value) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  value = strtol(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

// Splits "--option=value" into the option and its value.
bool SplitValue(const std::string& arg, std::string& option, std::string& value) {
  size_t equals = arg.find('=');
  if (arg.compare(0, 2, "--") != 0 || equals == std::string::npos) return false;
  option = arg.substr(0, equals);
  value = arg.substr(equals + 1);
  return true;
}

// extract LAUNCHER [-C DIR] [--force] [-q] [NAME...], options anywhere after "extract".
bool ParseExtract(const std::vector<std::string>& args, Command& command, std::string& error) {
  command.kind = CommandKind::Extract;
  bool haveLauncher = false;
  bool optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        optionsEnded = true;
      } else if (arg == "-h" || arg == "--help") {
        command = Command();
        command.kind = CommandKind::Help;
        return true;
      } else if (arg == "--force") {
        command.force = true;
      } else if (arg == "-q" || arg == "--quiet") {
        command.quiet = true;
      } else if (arg == "-C" || arg == "--directory") {
        if (i + 1 >= args.size() || args[i + 1].empty()) {
          error = arg + " needs a directory";
          return false;
        }
        command.directory = args[++i];
      } else if (arg.compare(0, 12, "--directory=") == 0) {
        command.directory = arg.substr(12);
        if (command.directory.empty()) {
          error = "--directory needs a directory";
          return false;
        }
      } else {
        error = "unknown option " + arg + " (try --help)";
        return false;
      }
      continue;
    }
    if (!haveLauncher) {
      command.launcher = arg;
      haveLauncher = true;
    } else {
      command.names.push_back(arg);
    }
  }
  if (!haveLauncher || command.launcher.empty()) {
    error = "extract needs a launcher file";
    return false;
  }
  return true;
}

}  // namespace

std::string BaseName(const std::string& path) {
#ifdef _WIN32
  size_t cut = path.find_last_of("\\/:");
#else
  size_t cut = path.find_last_of('/');
#endif
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool ParseCommandLine(const std::vector<std::string>& args, Command& command, std::string& error) {
  command = Command();
  if (args.empty()) {
    error = "nothing to do (try --help)";
    return false;
  }
  if (args[0] == "list" || args[0] == "verify") {
    command.kind = args[0] == "list" ? CommandKind::List : CommandKind::Verify;
    if (args.size() != 2) {
      error = args[0] + " takes one launcher file";
      return false;
    }
    command.launcher = args[1];
    return true;
  }
  if (args[0] == "extract") return ParseExtract(args, command, error);

  command.kind = CommandKind::Pack;
  bool haveName = false;
  std::string pendingName;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        optionsEnded = true;
        continue;
      }
      if (arg == "-h" || arg == "--help") {
        command = Command();
        command.kind = CommandKind::Help;
        return true;
      }
      if (arg == "--version") {
        command = Command();
        command.kind = CommandKind::Version;
        return true;
      }
      std::string option = arg;
      std::string value;
      bool inlineValue = SplitValue(arg, option, value);
      static const char* const valued[] = {"-o",
                                           "--output",
                                           "--launcher",
                                           "--level",
                                           "--jobs",
                                           "--name",
                                           "--icon",
                                           "--version-string",
                                           "--file-version",
                                           "--product-version",
                                           "--execution-level"};
      bool known = false;
      for (const char* name : valued) known = known || option == name;
      if (!known) {
        error = "unknown option " + arg + " (try --help)";
        return false;
      }
      if (!inlineValue) {
        if (i + 1 >= args.size()) {
          error = option + " needs a value";
          return false;
        }
        value = args[++i];
      }
      if (option == "-o" || option == "--output") {
        command.output = value;
      } else if (option == "--launcher") {
        command.launcher = value;
      } else if (option == "--level") {
        long level;
        if (!ParseNumber(value, 0, 9, level)) {
          error = "--level takes a number from 0 to 9, not \"" + value + "\"";
          return false;
        }
        command.level = static_cast<int>(level);
      } else if (option == "--jobs") {
        long jobs;
        if (!ParseNumber(value, 1, 4096, jobs)) {
          error = "--jobs takes a number from 1 to 4096, not \"" + value + "\"";
          return false;
        }
        command.jobs = static_cast<unsigned>(jobs);
      } else if (option == "--icon") {
        if (value.empty()) {
          error = "--icon needs a .ico file";
          return false;
        }
        command.branding.iconPath = value;
      } else if (option == "--version-string") {
        size_t cut = value.find('=');
        std::string name = value.substr(0, cut);
        if (cut == std::string::npos) {
          error = "--version-string takes NAME=VALUE, not \"" + value + "\"";
          return false;
        }
        if (!IsVersionStringName(name)) {
          error = "--version-string: unknown name \"" + name + "\"; the version record's " +
                  "strings are " + VersionStringNameList();
          return false;
        }
        command.branding.version.strings.push_back({name, value.substr(cut + 1)});
      } else if (option == "--file-version" || option == "--product-version") {
        VersionNumber number;
        if (!ParseVersionNumber(value, number)) {
          error = option + " takes four numbers from 0 to 65535 as A.B.C.D, not \"" + value + "\"";
          return false;
        }
        bool file = option == "--file-version";
        (file ? command.branding.version.setFileVersion
              : command.branding.version.setProductVersion) = true;
        (file ? command.branding.version.fileVersion : command.branding.version.productVersion) =
            number;
      } else if (option == "--execution-level") {
        if (!IsExecutionLevel(value)) {
          error =
              "--execution-level takes asInvoker, highestAvailable or requireAdministrator, "
              "not \"" +
              value + "\"";
          return false;
        }
        command.branding.executionLevel = value;
      } else {
        if (haveName) {
          error = "--name " + pendingName + " is not followed by a FILE";
          return false;
        }
        haveName = true;
        pendingName = value;
      }
      continue;
    }
    if (haveName) {
      command.inputs.push_back({pendingName, arg});
      haveName = false;
      continue;
    }
    size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      command.inputs.push_back({arg.substr(0, equals), arg.substr(equals + 1)});
      if (command.inputs.back().path.empty()) {
        error = "\"" + arg + "\" names no PATH after '='";
        return false;
      }
    } else {
      command.inputs.push_back({BaseName(arg), arg});
    }
  }
  if (haveName) {
    error = "--name " + pendingName + " is not followed by a FILE";
    return false;
  }
  if (command.output.empty()) {
    error = "no output given (-o OUTPUT)";
    return false;
  }
  if (command.launcher.empty()) {
    error = "no launcher image given (--launcher Installer.exe)";
    return false;
  }
  if (command.inputs.empty()) {
    error = "no FILE to store";
    return false;
  }
  return true;
}
