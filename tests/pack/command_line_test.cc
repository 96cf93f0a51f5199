// ParseCommandLine: every form of the command line, and the lines it refuses.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PackCommandLine, ParsesPackItemsInOrder) {
  // FILE takes its base name, NAME=PATH splits at the first '=', --name applies to the next
  // FILE only and takes it as it stands; options may come anywhere and in both spellings.
  Command command;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(
      {"--level", "3", "dir/setup.exe", "-o", "Setup.exe", "--name", "Lib.dll", "a=b.dll",
       "readme.txt=docs/x=y.txt", "--launcher=Installer.exe", "--jobs=4", "--", "-dash", "plain"},
      command, error))
      << error;
  EXPECT_EQ(command.kind, CommandKind::Pack);
  EXPECT_EQ(command.output, "Setup.exe");
  EXPECT_EQ(command.launcher, "Installer.exe");
  EXPECT_EQ(command.level, 3);
  EXPECT_EQ(command.jobs, 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {{"setup.exe", "dir/setup.exe"},
                                                                     {"Lib.dll", "a=b.dll"},
                                                                     {"readme.txt", "docs/x=y.txt"},
                                                                     {"-dash", "-dash"},
                                                                     {"plain", "plain"}};
  ASSERT_EQ(command.inputs.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(command.inputs[i].name, expected[i].first);
    EXPECT_EQ(command.inputs[i].path, expected[i].second);
  }
}

TEST(PackCommandLine, DefaultsToLevel9AndOneWorkerPerCore) {
  // Without --level and --jobs: level 9, jobs 0 (one per core).
  Command command;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"-o", "S.exe", "--launcher", "I.exe", "a.exe"}, command, error));
  EXPECT_EQ(command.level, 9);
  EXPECT_EQ(command.jobs, 0u);
  EXPECT_EQ(command.codec, Codec::Zlib);
}

TEST(PackCommandLine, TakesTheLevelInTheCodecsRange) {
  // --level is checked against the codec's range wherever --codec stands, the last of
  // each winning; the message names the range of the codec in force.
  static const struct {
    const char* what;
    std::vector<std::string> options;
    Codec codec;
    int level;  // -1: refused
    const char* message;
  } cases[] = {
      {"xz, its default level", {"--codec", "xz"}, Codec::Xz, 9, ""},
      {"xz, level before the codec", {"--level", "0", "--codec=xz"}, Codec::Xz, 0, ""},
      {"xz, level 9", {"--codec", "xz", "--level", "9"}, Codec::Xz, 9, ""},
      {"xz, level 10",
       {"--level", "10", "--codec", "xz"},
       Codec::Xz,
       -1,
       "--level takes a number from 0 to 9 with --codec xz, not \"10\""},
      {"xz then zlib, level 12",
       {"--codec", "xz", "--level", "12", "--codec", "zlib"},
       Codec::Zlib,
       12,
       ""},
      {"zlib, level 13",
       {"--codec", "zlib", "--level", "13"},
       Codec::Zlib,
       -1,
       "--level takes a number from 0 to 12, not \"13\""},
      {"unknown codec",
       {"--codec", "zstd"},
       Codec::Zlib,
       -1,
       "--codec takes zlib or xz, not \"zstd\""},
      {"codec in upper case", {"--codec", "XZ"}, Codec::Zlib, -1, "--codec takes zlib or xz"},
      {"codec without a value", {"a.exe", "--codec"}, Codec::Zlib, -1, "--codec needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-o", "S.exe", "--launcher", "I.exe", "a.exe"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Command command;
    std::string error;
    bool parsed = ParseCommandLine(args, command, error);
    EXPECT_EQ(parsed, c.level >= 0);
    if (!parsed) {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(command.codec, c.codec);
    EXPECT_EQ(command.level, c.level);
  }
}

TEST(PackCommandLine, ParsesBrandingOptions) {
  // Without them nothing is branded; with them each lands in its field, the strings in
  // order (a value may hold '=' and be empty), the last version or level winning.
  Command command;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"-o", "S.exe", "--launcher", "I.exe", "a.exe"}, command, error));
  EXPECT_FALSE(command.branding.Any());
  ASSERT_TRUE(ParseCommandLine(
      {"-o", "S.exe", "--launcher", "I.exe", "--icon", "acme.ico",
       "--version-string=CompanyName=Acme = Co", "--version-string", "Comments=", "--file-version",
       "1.2.3.4", "--file-version=5.6.7.8", "--product-version", "0.0.0.9", "--execution-level",
       "requireAdministrator", "--execution-level=asInvoker", "a.exe"},
      command, error))
      << error;
  const Branding& branding = command.branding;
  EXPECT_TRUE(branding.Any());
  EXPECT_EQ(branding.iconPath, "acme.ico");
  using Strings = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(branding.version.strings, (Strings{{"CompanyName", "Acme = Co"}, {"Comments", ""}}));
  EXPECT_TRUE(branding.version.setFileVersion);
  EXPECT_EQ(FormatVersionNumber(branding.version.fileVersion), "5.6.7.8");
  EXPECT_TRUE(branding.version.setProductVersion);
  EXPECT_EQ(FormatVersionNumber(branding.version.productVersion), "0.0.0.9");
  EXPECT_EQ(branding.executionLevel, "asInvoker");
  EXPECT_EQ(command.inputs.size(), 1u);
  // A value is a text of at most 2047 bytes, as a message is (the longest is taken).
  const std::string longest = "\xe2\x80\x94" + std::string(2044, 'v');
  Command longer;
  ASSERT_TRUE(ParseCommandLine(
      {"-o", "S.exe", "--launcher", "I.exe", "--version-string", "Comments=" + longest, "a.exe"},
      longer, error))
      << error;
  EXPECT_EQ(longer.branding.version.strings, (Strings{{"Comments", longest}}));
}

TEST(PackCommandLine, ParsesEveryCommand) {
  // The subcommands take one file; --help and --version win wherever they stand, the first
  // of them if both are given. extract takes the launcher first, then NAMEs; its options
  // may stand anywhere after "extract", and after "--" every argument is a NAME. DIR
  // defaults to ".". -q, --no-progress, -h and -V stand anywhere in every command; --json
  // belongs to list and verify; help alone or with a COMMAND; -h after a command is that
  // command's help. `set` fills in what differs from a default Command besides the kind.
  using Set = void (*)(Command&);
  static const struct {
    std::vector<std::string> args;
    CommandKind kind;
    Set set;
  } cases[] = {
      {{"list", "Setup.exe"}, CommandKind::List, [](Command& c) { c.launcher = "Setup.exe"; }},
      {{"verify", "x/Setup.exe"},
       CommandKind::Verify,
       [](Command& c) { c.launcher = "x/Setup.exe"; }},
      {{"--help"}, CommandKind::Help, nullptr},
      {{"-o", "a", "-h"}, CommandKind::Help, nullptr},
      {{"--version"}, CommandKind::Version, nullptr},
      {{"-o", "a", "--version", "--help"}, CommandKind::Version, nullptr},
      {{"extract", "S.exe"}, CommandKind::Extract, [](Command& c) { c.launcher = "S.exe"; }},
      {{"extract", "-C", "out", "S.exe", "a.dll", "--force", "B.EXE"},
       CommandKind::Extract,
       [](Command& c) {
         c.launcher = "S.exe";
         c.directory = "out";
         c.force = true;
         c.names = {"a.dll", "B.EXE"};
       }},
      {{"extract", "S.exe", "--directory=d/e", "-q"},
       CommandKind::Extract,
       [](Command& c) {
         c.launcher = "S.exe";
         c.directory = "d/e";
         c.quiet = true;
       }},
      {{"extract", "S.exe", "--quiet", "--", "-C", "--force"},
       CommandKind::Extract,
       [](Command& c) {
         c.launcher = "S.exe";
         c.quiet = true;
         c.names = {"-C", "--force"};
       }},
      {{"extract", "-C", "out", "S.exe", "--help", "-x"},
       CommandKind::Help,
       [](Command& c) { c.helpTopic = "extract"; }},
      // Without --launcher, pack looks for the installed one (DefaultLauncherPaths).
      {{"-o", "S", "a"},
       CommandKind::Pack,
       [](Command& c) {
         c.output = "S";
         c.inputs = {{"a", "a"}};
       }},
      {{"-q", "-o", "S", "--launcher", "I", "a", "--no-progress"},
       CommandKind::Pack,
       [](Command& c) {
         c.output = "S";
         c.launcher = "I";
         c.inputs = {{"a", "a"}};
         c.quiet = true;
         c.progress = false;
       }},
      {{"list", "--json", "S.exe", "-q"},
       CommandKind::List,
       [](Command& c) {
         c.launcher = "S.exe";
         c.json = true;
         c.quiet = true;
       }},
      {{"verify", "S.exe", "--no-progress", "--json"},
       CommandKind::Verify,
       [](Command& c) {
         c.launcher = "S.exe";
         c.progress = false;
         c.json = true;
       }},
      {{"extract", "--quiet", "S.exe", "--no-progress"},
       CommandKind::Extract,
       [](Command& c) {
         c.launcher = "S.exe";
         c.quiet = true;
         c.progress = false;
       }},
      {{"list", "--", "-S.exe"}, CommandKind::List, [](Command& c) { c.launcher = "-S.exe"; }},
      {{"help"}, CommandKind::Help, nullptr},
      {{"help", "extract"}, CommandKind::Help, [](Command& c) { c.helpTopic = "extract"; }},
      {{"help", "--no-progress", "list", "-h"},
       CommandKind::Help,
       [](Command& c) {
         c.progress = false;
         c.helpTopic = "list";
       }},
      {{"help", "-q"}, CommandKind::Help, [](Command& c) { c.quiet = true; }},
      {{"verify", "S.exe", "-h"}, CommandKind::Help, [](Command& c) { c.helpTopic = "verify"; }},
      {{"-o", "S", "--help"}, CommandKind::Help, nullptr},
      {{"-V"}, CommandKind::Version, nullptr},
      {{"list", "S.exe", "-V"}, CommandKind::Version, nullptr},
      {{"extract", "S.exe", "--version"}, CommandKind::Version, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Command expected;
    expected.kind = c.kind;
    if (c.set != nullptr) c.set(expected);
    Command command;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(c.args, command, error)) << error;
    EXPECT_EQ(command.kind, expected.kind);
    EXPECT_EQ(command.output, expected.output);
    EXPECT_EQ(command.launcher, expected.launcher);
    ASSERT_EQ(command.inputs.size(), expected.inputs.size());
    for (size_t i = 0; i < expected.inputs.size(); ++i) {
      EXPECT_EQ(command.inputs[i].name, expected.inputs[i].name);
      EXPECT_EQ(command.inputs[i].path, expected.inputs[i].path);
    }
    EXPECT_EQ(command.directory, expected.directory);
    EXPECT_EQ(command.force, expected.force);
    EXPECT_EQ(command.quiet, expected.quiet);
    EXPECT_EQ(command.names, expected.names);
    EXPECT_EQ(command.progress, expected.progress);
    EXPECT_EQ(command.json, expected.json);
    EXPECT_EQ(command.helpTopic, expected.helpTopic);
  }
}

TEST(PackCommandLine, RefusesBadLines) {
  // Each bad line is refused with a message that names the problem.
  static const struct {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"nothing", {}, "nothing to do"},
      {"list without a file", {"list"}, "takes one launcher file"},
      {"verify with two files", {"verify", "a", "b"}, "takes one launcher file"},
      {"no output", {"--launcher", "I.exe", "a.exe"}, "no output"},
      {"no file", {"-o", "S.exe", "--launcher", "I.exe"}, "no FILE"},
      {"value missing",
       {"-o", "S.exe", "--launcher", "I.exe", "a.exe", "--level"},
       "needs a value"},
      {"level -1", {"-o", "S", "--launcher", "I", "--level", "-1", "a"}, "0 to 12"},
      {"level 13", {"-o", "S", "--launcher", "I", "--level", "13", "a"}, "0 to 12, not \"13\""},
      {"level empty", {"-o", "S", "--launcher", "I", "--level=", "a"}, "0 to 12"},
      {"jobs 0", {"-o", "S", "--launcher", "I", "--jobs", "0", "a"}, "1 to 4096"},
      {"unknown option", {"-o", "S", "--launcher", "I", "-x", "a"}, "unknown option -x"},
      {"flag given a value", {"-o", "S", "--launcher", "I", "--help=1", "a"}, "unknown option"},
      {"short option with =", {"-o=S", "--launcher", "I", "a"}, "unknown option -o=S"},
      {"extract option in pack", {"-o", "S", "--launcher", "I", "--force", "a"}, "unknown option"},
      {"--name at the end", {"-o", "S", "--launcher", "I", "a", "--name", "b"}, "not followed"},
      {"--name twice",
       {"-o", "S", "--launcher", "I", "--name", "a", "--name", "b", "c"},
       "not followed"},
      {"NAME= without PATH", {"-o", "S", "--launcher", "I", "a.exe="}, "no PATH"},
      {"extract: no launcher", {"extract"}, "needs a launcher file"},
      {"extract: only options", {"extract", "-C", "out", "--force"}, "needs a launcher file"},
      {"extract: -C at the end", {"extract", "S.exe", "-C"}, "-C needs a directory"},
      {"extract: -C empty", {"extract", "S.exe", "-C", ""}, "-C needs a directory"},
      {"extract: --directory= empty", {"extract", "S.exe", "--directory="}, "--directory needs a"},
      {"extract: pack option", {"extract", "S.exe", "--level", "3"}, "unknown option --level"},
      {"extract: --json", {"extract", "S.exe", "--json"}, "unknown option --json"},
      {"list: no launcher", {"list", "--json"}, "list takes one launcher file"},
      {"verify: two launchers", {"verify", "a.exe", "b.exe"}, "verify takes one launcher file"},
      {"list: pack option", {"list", "S.exe", "--level", "3"}, "unknown option --level"},
      {"pack: --json", {"-o", "S", "--launcher", "I", "--json", "a"}, "unknown option --json"},
      {"help: unknown command", {"help", "nope"}, "no command \"nope\""},
      {"help: two commands", {"help", "list", "verify"}, "help takes one COMMAND"},
      {"help: --json", {"help", "--json"}, "unknown option --json"},
      {"extract: flag given a value", {"extract", "S.exe", "--force=1"}, "unknown option"},
      {"--extract-unsigned-payload in pack",
       {"-o", "S", "--launcher", "I", "--extract-unsigned-payload", "a"},
       "unknown option"},
      {"extract: the option cut short",
       {"extract", "S.exe", "--extract-unsigned"},
       "unknown option"},
      {"version string with a newline",
       {"-o", "S", "--launcher", "I", "--version-string", "Comments=one\ntwo", "a"},
       "--version-string Comments: \"one\\x0atwo\" holds a control character"},
      {"version string with a C1 control",
       {"-o", "S", "--launcher", "I", "--version-string", "Comments=one\xc2\x85two", "a"},
       "--version-string Comments: \"one\\xc2\\x85two\" holds a control character"},
      {"version string not UTF-8",
       {"-o", "S", "--launcher", "I", "--version-string", "CompanyName=caf\xe9", "a"},
       "--version-string CompanyName: \"caf\\xe9\" is not well-formed UTF-8"},
      {"version string too long",
       {"-o", "S", "--launcher", "I", "--version-string", "Comments=" + std::string(2048, 'v'),
        "a"},
       "has 2048 bytes; at most 2047 fit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Command command;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(c.args, command, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(PackCommandLine, TakesBaseNames) {
  // The stored name of a FILE is its last path component; on Windows '\\' and a drive's
  // ':' separate components too.
  EXPECT_EQ(BaseName("setup.exe"), "setup.exe");
  EXPECT_EQ(BaseName("a/b/setup.exe"), "setup.exe");
  EXPECT_EQ(BaseName("dir/"), "");
#ifdef _WIN32
  EXPECT_EQ(BaseName("C:\\dist\\setup.exe"), "setup.exe");
  EXPECT_EQ(BaseName("C:setup.exe"), "setup.exe");
#else
  EXPECT_EQ(BaseName("dist\\setup.exe"), "dist\\setup.exe");
#endif
}

TEST(PackCommandLine, LooksForTheLauncherInstalledWithTheTool) {
  // share/stagelift/ beside the tool's folder (every archive's layout), then the folder.
  static const struct {
    const char* program;
    std::vector<std::string> paths;
  } cases[] = {
#ifdef _WIN32
      {"C:\\Tools\\stagelift-1.0.0-win32\\bin\\stagelift-pack.exe",
       {"C:\\Tools\\stagelift-1.0.0-win32\\share\\stagelift\\Installer.exe",
        "C:\\Tools\\stagelift-1.0.0-win32\\bin\\Installer.exe"}},
      {"Z:/opt/bin/stagelift-pack.exe",
       {"Z:/opt\\share\\stagelift\\Installer.exe", "Z:/opt/bin\\Installer.exe"}},
#endif
      {"/usr/bin/stagelift-pack", {"/usr/share/stagelift/Installer.exe", "/usr/bin/Installer.exe"}},
      {"/home/v/stagelift-1.0.0-Linux/bin/stagelift-pack",
       {"/home/v/stagelift-1.0.0-Linux/share/stagelift/Installer.exe",
        "/home/v/stagelift-1.0.0-Linux/bin/Installer.exe"}},
      {"/stagelift-pack", {"/../share/stagelift/Installer.exe", "/Installer.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    std::vector<std::string> paths = DefaultLauncherPaths(c.program);
#ifdef _WIN32
    // The separator between the parts added is the platform's.
    if (c.program[0] == '/') {
      for (std::string& path : paths) {
        for (char& ch : path) ch = ch == '\\' ? '/' : ch;
      }
    }
#endif
    EXPECT_EQ(paths, c.paths);
  }
}

}  // namespace
