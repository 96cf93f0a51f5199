// stagelift-pack driven as a program: what it writes reads back through the launcher's
// reader, list and verify report on it, and every refusal leaves the directory as it was.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bootstrap/payload_format.h"
#include "pack_tool_fixture.h"
#include "payload_layout.h"
#include "payload_writer.h"
#include "support/bytes.h"
#include "test_data.h"
#include "tool_runner.h"

namespace {

TEST_F(PackTool, RoundTripsThroughTheLaunchersReader) {
  // The output is the image, then the files in order under their chosen names; list shows
  // each row and verify passes.
  ToolRun run = Pack({PathOf("app.exe"), "--name", "Library.dll", PathOf("lib.dll"),
                      "readme.txt=" + PathOf("empty.txt")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");  // quiet when standard error is no terminal
  EXPECT_EQ(run.out, "");
  Bytes file = Read("Setup.exe");
  ASSERT_GT(file.size(), image_.size());
  EXPECT_EQ(Bytes(file.begin(), file.begin() + image_.size()), image_);

  std::vector<std::pair<std::string, Bytes>> rows;
  std::string error;
  ASSERT_TRUE(ReadBackPayload(file, rows, error)) << error;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].first, "app.exe");
  EXPECT_EQ(rows[0].second, Read("app.exe"));
  EXPECT_EQ(rows[1].first, "Library.dll");
  EXPECT_EQ(rows[1].second, Read("lib.dll"));
  EXPECT_EQ(rows[2].first, "readme.txt");
  EXPECT_TRUE(rows[2].second.empty());
  EXPECT_EQ(Names(), (std::vector<std::string>{"Installer.exe", "Setup.exe", "app.exe", "empty.txt",
                                               "lib.dll"}));

  ToolRun list = RunTool({"list", PathOf("Setup.exe")});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  PayloadTrailer trailer;
  ASSERT_TRUE(DecodePayloadTrailer(&file[file.size() - 16], trailer));
  EXPECT_EQ(trailer.payloadStart, image_.size());
  for (uint32_t i = 0; i < trailer.entryCount; ++i) {
    PayloadEntry entry;
    DecodePayloadEntry(&file[trailer.directoryOffset + 76 * i], entry);
    char line[200];
    snprintf(line, sizeof line, "%-11s  %12u  %12u  %12u\n", entry.name, entry.storedSize,
             entry.inflatedSize, entry.streamOffset);
    SCOPED_TRACE(entry.name);
    EXPECT_TRUE(Contains(list.out, line)) << list.out;
  }
  EXPECT_TRUE(Contains(list.out, "3 files, ")) << list.out;

  ToolRun verify = RunTool({"verify", PathOf("Setup.exe")});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_TRUE(Contains(verify.out, "payload verified: 3 files, 1000000 bytes inflated"))
      << verify.out;
}

TEST_F(PackTool, WritesWhatBuildPayloadBuilds) {
  // The tool and the library behind the end-to-end tests make the same bytes, at each level.
  for (int level : {0, 1, 6, 9}) {
    SCOPED_TRACE(level);
    ToolRun run = Pack(DefaultItems(), {"--level", std::to_string(level)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<PackItem> items = {
        {"app.exe", Read("app.exe")}, {"lib.dll", Read("lib.dll")}, {"readme.txt", {}}};
    Bytes payload;
    std::string error;
    ASSERT_TRUE(BuildPayload(static_cast<uint32_t>(image_.size()), items, level, payload, error))
        << error;
    Bytes expected = image_;
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(Read("Setup.exe"), expected);
  }
}

TEST_F(PackTool, SameInputsGiveTheSameBytes) {
  // One worker, several, one per core, and a second run: byte for byte the same output.
  ASSERT_EQ(Pack(DefaultItems(), {}, "a.exe").exitCode, 0);
  ASSERT_EQ(Pack(DefaultItems(), {}, "b.exe").exitCode, 0);
  ASSERT_EQ(Pack(DefaultItems(), {"--jobs", "1"}, "c.exe").exitCode, 0);
  ASSERT_EQ(Pack(DefaultItems(), {"--jobs", "7"}, "d.exe").exitCode, 0);
  Bytes reference = Read("a.exe");
  for (const char* name : {"b.exe", "c.exe", "d.exe"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Read(name), reference);
  }
}

TEST_F(PackTool, ReplacesAnExistingOutputOnlyWhenDone) {
  // An existing output is replaced by a complete launcher, and no temporary file stays.
  Write("Setup.exe", BytesOf("an older launcher"));
  ToolRun run = Pack(DefaultItems());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::pair<std::string, Bytes>> rows;
  std::string error;
  EXPECT_TRUE(ReadBackPayload(Read("Setup.exe"), rows, error)) << error;
  EXPECT_EQ(Names(), (std::vector<std::string>{"Installer.exe", "Setup.exe", "app.exe", "empty.txt",
                                               "lib.dll"}));
}

TEST_F(PackTool, RefusalsLeaveNothingBehind) {
  // Each refusal exits non-zero with a message naming the cause, writes no output, leaves
  // no temporary file, and leaves an existing output as it was.
  Write("Setup.exe", BytesOf("old"));
  Write("bad.ico", BytesOf("not an icon file at all"));
  ASSERT_TRUE(std::filesystem::create_directory(PathOf("folder")));
  ASSERT_EQ(Pack(DefaultItems(), {}, "packed.exe").exitCode, 0);
  static const struct {
    const char* what;
    std::vector<std::string> args;  // {} stands for -o Setup.exe --launcher Installer.exe
    int exitCode;
    const char* message;
  } cases[] = {
      {"name of 64 characters", {std::string(64, 'n') + "=@app.exe"}, 1, "at most 63"},
      {"empty name", {"=@app.exe"}, 1, "may not be empty"},
      {"backslash in a name", {"sub\\a.exe=@app.exe"}, 1, "'\\' or '/'"},
      {"colon in a name", {"a.exe:s=@app.exe"}, 1, "':'"},
      {"dot", {"--name", ".", "@app.exe"}, 1, "not file names"},
      {"dot dot", {"--name", "..", "@app.exe"}, 1, "not file names"},
      {"device name", {"CON=@app.exe"}, 1, "reserved device name"},
      {"device name with extension", {"nul.txt=@app.exe", "@lib.dll"}, 1, "reserved device name"},
      {"device name in other case", {"@app.exe", "cOm1.dll=@lib.dll"}, 1, "reserved device name"},
      {"question mark", {"a?b.dll=@lib.dll", "@app.exe"}, 1, "Windows does not allow"},
      {"asterisk", {"*.dll=@lib.dll", "@app.exe"}, 1, "Windows does not allow"},
      {"control character", {"a\tb.dll=@lib.dll", "@app.exe"}, 1, "Windows does not allow"},
      {"trailing dot", {"app.exe.=@app.exe"}, 1, "trailing space or dot"},
      {"trailing space", {"app.exe =@app.exe"}, 1, "trailing space or dot"},
      {"duplicate name", {"@app.exe", "app.exe=@lib.dll"}, 1, "the same name"},
      {"duplicate in other case", {"@app.exe", "APP.EXE=@lib.dll"}, 1, "ignore case"},
      {"missing file", {"@app.exe", "@missing.dll"}, 1, "does not exist"},
      {"directory as file", {"@app.exe", "@folder"}, 1, "not a regular file"},
      {"output is an input",
       {"-o", "@lib.dll", "--launcher", "@Installer.exe", "@app.exe", "@lib.dll"},
       1,
       "never overwrites its inputs"},
      {"output is the launcher",
       {"-o", "@Installer.exe", "--launcher", "@Installer.exe", "@app.exe"},
       1,
       "never overwrites its inputs"},
      {"output spelled otherwise",
       {"-o", "@folder/../lib.dll", "--launcher", "@Installer.exe", "@app.exe", "@lib.dll"},
       1,
       "never overwrites"},
      {"output is a directory",
       {"-o", "@folder", "--launcher", "@Installer.exe", "@app.exe"},
       1,
       "not a regular file"},
      {"launcher already packed",
       {"-o", "@Setup.exe", "--launcher", "@packed.exe", "@app.exe"},
       1,
       "already carries a payload"},
      {"missing launcher",
       {"-o", "@Setup.exe", "--launcher", "@none.exe", "@app.exe"},
       1,
       "does not exist"},
      {"level 10", {"--level", "10", "@app.exe"}, 2, "0 to 9"},
      {"level not a number", {"--level", "high", "@app.exe"}, 2, "0 to 9"},
      {"jobs 0", {"--jobs", "0", "@app.exe"}, 2, "--jobs"},
      {"unknown option", {"--fast", "@app.exe"}, 2, "unknown option --fast"},
      {"--name without a file", {"@app.exe", "--name", "a.dll"}, 2, "not followed by a FILE"},
      {"no files", {}, 2, "no FILE"},
      {"no output", {"--launcher", "@Installer.exe", "@app.exe"}, 2, "no output"},
      {"no launcher", {"-o", "@Setup.exe", "@app.exe"}, 2, "no launcher"},
      {"malformed icon", {"--icon", "@bad.ico", "@app.exe"}, 1, "bad.ico: not an icon file"},
      {"missing icon", {"--icon", "@none.ico", "@app.exe"}, 1, "does not exist"},
      {"output is the icon",
       {"-o", "@bad.ico", "--launcher", "@Installer.exe", "--icon", "@bad.ico", "@app.exe"},
       1,
       "never overwrites its inputs"},
      {"branding what is no executable image",
       {"--execution-level", "asInvoker", "@app.exe"},
       1,
       "not a Windows executable image"},
      {"unknown version string",
       {"--version-string", "Company=Acme", "@app.exe"},
       2,
       "unknown name \"Company\"; the version record's strings are Comments, CompanyName"},
      {"version string without a value",
       {"--version-string", "CompanyName", "@app.exe"},
       2,
       "NAME=VALUE"},
      {"file version of three parts", {"--file-version", "1.2.3", "@app.exe"}, 2, "A.B.C.D"},
      {"product version out of range",
       {"--product-version=1.2.3.65536", "@app.exe"},
       2,
       "--product-version takes four numbers from 0 to 65535"},
      {"unknown execution level",
       {"--execution-level", "administrator", "@app.exe"},
       2,
       "asInvoker, highestAvailable or requireAdministrator, not \"administrator\""},
  };
  const std::vector<std::string> before = Names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    bool explicitFiles = false;
    for (const std::string& arg : c.args) explicitFiles |= arg == "-o" || arg == "--launcher";
    if (!explicitFiles) args = {"-o", PathOf("Setup.exe"), "--launcher", PathOf("Installer.exe")};
    for (std::string arg : c.args) {
      size_t at = arg.find('@');
      if (at != std::string::npos) arg = arg.substr(0, at) + PathOf(arg.substr(at + 1));
      args.push_back(arg);
    }
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_TRUE(Contains(run.err, "stagelift-pack: error: ")) << run.err;
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(Read("Setup.exe"), BytesOf("old"));
    EXPECT_EQ(Read("lib.dll"), Text(300000, 4));
    EXPECT_EQ(Read("Installer.exe"), image_);
  }
}

TEST_F(PackTool, WarnsAboutThePrograms) {
  // Without an .exe nothing would be started; with several the last one is; both warn and
  // still pack.
  static const struct {
    const char* what;
    std::vector<std::string> names;
    const char* warning;
  } cases[] = {
      {"no program", {"a.dll", "b.txt"}, "no stored name ends in \".exe\""},
      {"two programs",
       {"first.exe", "b.dll", "Second.EXE"},
       "starts the last of them, "
       "\"Second.EXE\""},
      {"name without dot", {"setupexe"}, "no stored name ends in \".exe\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> items;
    for (const std::string& name : c.names) items.push_back(name + "=" + PathOf("lib.dll"));
    ToolRun run = Pack(items);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "stagelift-pack: warning: ")) << run.err;
    EXPECT_TRUE(Contains(run.err, c.warning)) << run.err;
    std::vector<std::pair<std::string, Bytes>> rows;
    std::string error;
    EXPECT_TRUE(ReadBackPayload(Read("Setup.exe"), rows, error)) << error;
  }
}

// Overwrites 4 bytes of `file` at `offset` with `value`.
void Poke(Bytes& file, size_t offset, uint32_t value) { StoreU32(&file[offset], value); }

TEST_F(PackTool, VerifyNamesTheFirstBadRow) {
  // A damaged launcher fails verify with exit 1, naming the first bad row (or the damaged
  // trailer or directory); rows after it are not looked at.
  ASSERT_EQ(Pack({"a.dll=" + PathOf("lib.dll"), "b.dll=" + PathOf("lib.dll"), PathOf("app.exe"),
                  "d.txt=" + PathOf("lib.dll")})
                .exitCode,
            0);
  const Bytes good = Read("Setup.exe");
  PayloadTrailer trailer;
  ASSERT_TRUE(DecodePayloadTrailer(&good[good.size() - 16], trailer));
  auto row = [&](int i) { return static_cast<size_t>(trailer.directoryOffset) + 76 * i; };
  auto stream = [&](int i) { return static_cast<size_t>(LoadU32(&good[row(i)])); };
  auto stored = [&](int i) { return static_cast<size_t>(LoadU32(&good[row(i) + 4])); };
  auto inflated = [&](int i) { return LoadU32(&good[row(i) + 8]); };
  const size_t trailerAt = good.size() - 16;
  static const char* const noLater = "row 3";
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"Adler-32 byte of row 1 and row 3 flipped",
       [&](Bytes& f) {
         f[stream(1) + stored(1) - 1] ^= 1;
         f[stream(3) + stored(3) - 1] ^= 1;
       },
       "row 1 (\"b.dll\") is bad: its stream is damaged"},
      {"deflate data of row 2 damaged", [&](Bytes& f) { f[stream(2) + stored(2) / 2] ^= 0x55; },
       "row 2 (\"app.exe\") is bad"},
      {"row 1 one byte longer than its stream",
       [&](Bytes& f) { Poke(f, row(1) + 8, inflated(1) + 1); }, "ends after 300000 of its 300001"},
      {"row 1 one byte shorter than its stream",
       [&](Bytes& f) { Poke(f, row(1) + 8, inflated(1) - 1); }, "inflates to more than its 299999"},
      {"row 1 named into a subdirectory", [&](Bytes& f) { memcpy(&f[row(1) + 12], "x/b.dll", 8); },
       "row 1 (\"x/b.dll\") is bad"},
      {"row 0 named after a device", [&](Bytes& f) { memcpy(&f[row(0) + 12], "aux.dll", 8); },
       "row 0 (\"aux.dll\") is bad: name \"aux.dll\": a reserved device name"},
      {"row 1 name without NUL", [&](Bytes& f) { memset(&f[row(1) + 12], 'n', 64); },
       "holds no NUL"},
      {"row 2 stream past the end",
       [&](Bytes& f) { Poke(f, row(2) + 4, static_cast<uint32_t>(f.size())); },
       "row 2 (\"app.exe\") is bad: its stream"},
      {"row 1 stream at 2 GiB", [&](Bytes& f) { Poke(f, row(1), 0x80000000u); },
       "at 2 GiB or beyond"},
      {"row 1 stored size 0", [&](Bytes& f) { Poke(f, row(1) + 4, 0); }, "row 1 (\"b.dll\")"},
      {"magic in other case", [&](Bytes& f) { memcpy(&f[trailerAt + 12], "lnpk", 4); },
       "carries no payload"},
      {"one row too many", [&](Bytes& f) { Poke(f, trailerAt + 4, trailer.entryCount + 1); },
       "runs past the end of the file"},
      {"directory at 2 GiB", [&](Bytes& f) { Poke(f, trailerAt + 8, 0x80000000u); },
       "at 2 GiB or beyond"},
      {"count overflows", [&](Bytes& f) { Poke(f, trailerAt + 4, 0x80000000u); }, "4 GiB or more"},
      {"cut short", [&](Bytes& f) { f.resize(10); }, "shorter than a payload trailer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = good;
    c.damage(file);
    Write("Damaged.exe", file);
    ToolRun run = RunTool({"verify", PathOf("Damaged.exe")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_FALSE(Contains(run.err, noLater)) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(PackTool, ListAndVerifyRefuseAFileWithoutPayload) {
  // The bare launcher carries no payload.
  for (const char* command : {"list", "verify"}) {
    SCOPED_TRACE(command);
    ToolRun run = RunTool({command, PathOf("Installer.exe")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "carries no payload")) << run.err;
  }
}

TEST_F(PackTool, HelpDescribesTheCommands) {
  // --help prints the usage and succeeds.
  ToolRun run = RunTool({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* part : {"stagelift-pack -o OUTPUT --launcher LAUNCHER", "list LAUNCHER",
                           "verify LAUNCHER", "NAME=PATH", "--name NAME FILE", "--level N"}) {
    EXPECT_TRUE(Contains(run.out, part)) << part;
  }
}

}  // namespace
