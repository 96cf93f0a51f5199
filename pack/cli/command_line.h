// The command line of stagelift-pack, parsed into what to do. Portable, so it is tested
// natively and under Wine alike.
#ifndef STAGELIFT_PACK_COMMAND_LINE_H_
#define STAGELIFT_PACK_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "container/codec.h"
#include "image/branding.h"

// One file to store: its stored name and the path it is read from.
struct PackInput {
  std::string name;
  std::string path;
};

enum class CommandKind { Pack, List, Verify, Extract, Help, Version };

struct Command {
  CommandKind kind = CommandKind::Help;
  std::string output;  // Pack: the launcher to write
  // Pack: the bare launcher image (empty: the installed one, DefaultLauncherPaths); List,
  // Verify, Extract: the file to read
  std::string launcher;
  Codec codec = Codec::Zlib;  // Pack: how every file is compressed
  int level = DefaultLevel;   // Pack: LowestLevel(codec) to HighestLevel(codec)
  bool solid = true;          // Pack, xz: the files in groups (--no-solid: one stream each)
  unsigned jobs = 0;          // 0: one worker per core
  std::vector<PackInput> inputs;
  std::string directory = ".";     // Extract: where the files are written
  bool force = false;              // Extract: replace files that exist
  bool quiet = false;              // nothing on standard output or error but errors
  bool progress = true;            // a progress line on a terminal (--no-progress: none)
  bool json = false;               // List, Verify: one JSON document on standard output
  std::string helpTopic;           // Help: the command whose usage to print; empty: all
  std::vector<std::string> names;  // Extract: the stored names to take; none: every file
  Branding branding;               // Pack: what to change in the launcher image
  // Extract: go on past a certificate table that verify refuses.
  bool extractUnsignedPayload = false;
};

// The usage that --help and `help` print: every command.
std::string Usage();

// The usage of one command ("pack", "list", "verify", "extract") as `help COMMAND` prints
// it; empty for any other word.
std::string CommandUsage(const std::string& command);

// The line that --version prints: "stagelift-pack MAJOR.MINOR.PATCH\n", the project's
// version.
extern const char* const VersionText;

// Parses the arguments after the program's name. False with a message in `error` when
// they are not a valid command line (an unknown option, a missing value, a level outside
// the codec's range, no -o, no FILE, extract without a LAUNCHER, list or verify without
// exactly one LAUNCHER, help with an unknown COMMAND, an unknown version
// string name, a version number that is not A.B.C.D, an unknown execution level);
// `command` then holds nothing of use. A name is not checked against the stored-name
// rules here.
bool ParseCommandLine(const std::vector<std::string>& args, Command& command, std::string& error);

// Where pack looks for the launcher image when no --launcher is given, in order, for the
// tool at `programPath`: Installer.exe in share/stagelift/ beside the tool's folder (the
// layout of every release archive: bin/ and share/ under one prefix), then beside the
// tool itself.
std::vector<std::string> DefaultLauncherPaths(const std::string& programPath);

// The last component of `path`: after the last '/' (on Windows also '\\' and a drive's
// ':').
std::string BaseName(const std::string& path);

#endif  // STAGELIFT_PACK_COMMAND_LINE_H_
