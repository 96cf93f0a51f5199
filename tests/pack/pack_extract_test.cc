// stagelift-pack extract driven as a program, natively and (stagelift-pack.exe) under Wine:
// the files come out byte for byte, a hostile launcher writes nothing, a damaged row stops
// the run and says what was written, and files already in DIR are replaced only on request.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "format/payload_format.h"
#include "pack_tool_fixture.h"
#include "support/bytes.h"
#include "support/payload_bytes.h"
#include "support/xz_bytes.h"
#include "test_data.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

class PackExtract : public PackTool {
 protected:
  void SetUp() override {
    PackTool::SetUp();
    ASSERT_EQ(Pack({PathOf("app.exe"), "--name", "Library.dll", PathOf("lib.dll"),
                    "readme.txt=" + PathOf("empty.txt")})
                  .exitCode,
              0);
    stored_ = {{"app.exe", Read("app.exe")}, {"Library.dll", Read("lib.dll")}, {"readme.txt", {}}};
  }

  // extract LAUNCHER -C DIR ARGS...
  ToolRun Extract(const std::string& launcher, const std::string& dir,
                  const std::vector<std::string>& args = {}) {
    std::vector<std::string> line = {"extract", PathOf(launcher), "-C", PathOf(dir)};
    line.insert(line.end(), args.begin(), args.end());
    return RunTool(line);
  }

  // The names in the subdirectory `dir`, sorted; none when it does not exist.
  std::vector<std::string> NamesIn(const std::string& dir) const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(PathOf(dir), error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The line extract prints for a file, names padded to `width`.
  static std::string Line(const std::string& name, size_t size, size_t width) {
    char line[200];
    snprintf(line, sizeof line, "%-*s  %12zu\n", static_cast<int>(width), name.c_str(), size);
    return line;
  }

  std::vector<std::pair<std::string, Bytes>> stored_;  // Setup.exe's rows, in order
};

TEST_F(PackExtract, WritesTheStoredFilesByteForByte) {
  // Every file, or only the NAMEs asked for (letter case ignored, each once), comes out
  // under its stored name with its exact bytes, one line per file; DIR is made when
  // missing, and nothing else appears in it.
  static const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<size_t> rows;  // of stored_, in the order written
    bool quiet;
  } cases[] = {
      {"every file", {}, {0, 1, 2}, false},
      {"some names", {"readme.txt", "app.exe"}, {0, 2}, false},
      {"names in other case", {"LIBRARY.DLL", "App.Exe"}, {0, 1}, false},
      {"one name twice", {"library.dll", "Library.dll"}, {1}, false},
      {"quiet", {"-q", "app.exe"}, {0}, true},
      {"NAME after --", {"--", "readme.txt"}, {2}, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = "out" + std::to_string(round++);
    if (round % 2 == 0) {
      ASSERT_TRUE(fs::create_directory(PathOf(dir)));
    }
    ToolRun run = Extract("Setup.exe", dir, c.args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> expectedNames;
    std::string expectedOut;
    size_t width = 0;
    for (size_t row : c.rows) width = std::max(width, stored_[row].first.size());
    for (size_t row : c.rows) {
      const auto& file = stored_[row];
      expectedNames.push_back(file.first);
      if (!c.quiet) expectedOut += Line(file.first, file.second.size(), width);
      EXPECT_EQ(Read(dir + "/" + file.first), file.second) << file.first;
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(NamesIn(dir), expectedNames);
    EXPECT_EQ(run.out, expectedOut);
  }
}

TEST_F(PackExtract, MatchesNamesInOtherLetterCaseBeyondAscii) {
  // A NAME differing from a stored name only in the case of Cyrillic or Latin-1 letters
  // picks that file, which comes out under its stored name; one differing in a letter
  // that is not its case partner picks nothing.
  const std::string readme = "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x87\xD1\x82\xD0\xB8.txt";  // Прочти.txt
  const std::string library = "\xC3\x84rger.dll";                                     // Ärger.dll
  ASSERT_EQ(
      Pack({PathOf("app.exe"), readme + "=" + PathOf("lib.dll"), library + "=" + PathOf("app.exe")},
           {}, "Local.exe")
          .exitCode,
      0);
  ToolRun run =
      Extract("Local.exe", "out",
              {"-q", "\xD0\x9F\xD0\xA0\xD0\x9E\xD0\xA7\xD0\xA2\xD0\x98.TXT",  // ПРОЧТИ.TXT
               "\xC3\xA4RGER.DLL"});                                          // äRGER.DLL
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> expected = {readme, library};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(NamesIn("out"), expected);
  EXPECT_EQ(Read("out/" + readme), Read("lib.dll"));
  EXPECT_EQ(Read("out/" + library), Read("app.exe"));

  // Прочтй.txt: the last letter is short i, not i.
  run = Extract("Local.exe", "none", {"\xD0\x9F\xD1\x80\xD0\xBE\xD1\x87\xD1\x82\xD0\xB9.txt"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Contains(run.err, "does not hold")) << run.err;
  EXPECT_EQ(NamesIn("none"), std::vector<std::string>{});
}

// A launcher laid out by the test's own writer, not the packer: "first.txt", a row named
// by `nameField`, and "last.exe", each with good contents.
Bytes HostileLauncher(const Bytes& nameField) {
  PayloadFileBuilder builder(BytesOf("MZ hostile launcher image"));
  Bytes text = Text(5000, 1);
  builder.AddFile("first.txt", ZlibCompress(text), static_cast<uint32_t>(text.size()));
  Bytes stored = ZlibCompress(text);
  uint32_t offset = builder.Append(stored);
  builder.AddRow(offset, static_cast<uint32_t>(stored.size()), static_cast<uint32_t>(text.size()),
                 nameField);
  Bytes program = Noise(3000, 5);
  builder.AddFile("last.exe", ZlibCompress(program), static_cast<uint32_t>(program.size()));
  return builder.Finish();
}

TEST_F(PackExtract, RefusesBeforeWritingAnything) {
  // A row whose name breaks the packer's rules, two rows of one name, a stream outside
  // the file, a NAME that is not stored or a bad command line: the run fails before its
  // first file, whichever rows were asked for, and nothing appears in DIR or beside it.
  Bytes outside = Read("Setup.exe");
  PayloadTrailer trailer;
  ASSERT_TRUE(DecodePayloadTrailer(&outside[outside.size() - 16], trailer));
  StoreU32(&outside[trailer.directoryOffset + 76 * 2 + 4], static_cast<uint32_t>(outside.size()));
  Write("Outside.exe", outside);
  static const struct {
    const char* what;
    std::string nameField;  // of the hostile launcher's middle row; "" for a launcher file
    const char* launcher;
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {"slash", "sub/evil.txt", "", {}, 1, "'\\' or '/'"},
      {"backslash", "sub\\evil.txt", "", {}, 1, "'\\' or '/'"},
      {"dot dot", "..", "", {}, 1, "not file names"},
      {"up and out", "../evil.txt", "", {}, 1, "'\\' or '/'"},
      {"device name", "CON", "", {}, 1, "reserved device name"},
      {"device name with extension", "nul.txt", "", {}, 1, "reserved device name"},
      {"colon", "evil.txt:stream", "", {}, 1, "':'"},
      {"drive", "C:evil.txt", "", {}, 1, "':'"},
      {"trailing dot", "evil.txt.", "", {}, 1, "trailing space or dot"},
      {"question mark", "evil?.txt", "", {}, 1, "Windows does not allow"},
      {"no NUL in the field", std::string(64, 'n'), "", {}, 1, "holds no NUL"},
      {"only a good row asked for", "../evil.txt", "", {"first.txt"}, 1, "'\\' or '/'"},
      {"the same name twice", "FIRST.TXT", "", {}, 1, "rows 1 and 2 are both stored"},
      {"stream outside the file", "", "Outside.exe", {}, 1, "runs past the end of the file"},
      {"NAME not stored",
       "",
       "Setup.exe",
       {"app.exe", "setup.dll"},
       1,
       "does not hold \"setup.dll\""},
      {"no payload", "", "Installer.exe", {}, 1, "not a packed launcher (no payload found)"},
      {"unknown option", "", "Setup.exe", {"--all"}, 2, "unknown option --all"},
      {"-C without a directory", "", "Setup.exe", {"-C"}, 2, "-C needs a directory"},
  };
  const std::vector<std::string> before = Names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string launcher = c.launcher;
    if (launcher.empty()) {
      launcher = "Hostile.exe";
      Write(launcher, HostileLauncher(NameField(c.nameField)));
    }
    ASSERT_TRUE(fs::create_directory(PathOf("out")));
    ToolRun run = Extract(launcher, "out", c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    if (c.exitCode == 1 && c.launcher != std::string("Installer.exe")) {
      EXPECT_TRUE(Contains(run.err, "nothing was written")) << run.err;
    }
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(NamesIn("out"), std::vector<std::string>{});
    fs::remove_all(PathOf("out"));
    fs::remove(PathOf("Hostile.exe"));
    EXPECT_EQ(Names(), before);
  }
}

TEST_F(PackExtract, VerifyRefusesTheNamesExtractRefuses) {
  // verify reads a name as the launcher does, by the one classification extract refuses
  // names by: each name below fails both, with the same reason, and verify --json marks
  // that row bad. A name the packer may store passes both.
  static const struct {
    const char* what;
    std::string name;
    const char* reason;  // "" for a name both accept
  } cases[] = {
      {"not UTF-8", "a\xFF\xFE.txt", "is not valid UTF-8"},
      {"a trailing dot", "a.txt.", "trailing space or dot"},
      {"the program with a trailing dot", "setup.exe.", "trailing space or dot"},
      {"a trailing space", "a.txt ", "trailing space or dot"},
      {"a question mark", "evil?.txt", "Windows does not allow"},
      {"ESC", "a\x1b[2J.txt", "Windows does not allow"},
      {"right-to-left override", "setup\xE2\x80\xAEtxt.exe", "bidirectional control"},
      {"a first strong isolate", "a\xE2\x81\xA8.txt", "bidirectional control"},
      {"a device", "CON", "reserved device name"},
      {"a path", "../evil.txt", "'\\' or '/'"},
      {"plain UTF-8", "Grüße.txt", ""},
      {"C1 and DEL, which Windows allows", "a\xC2\x85\x7F.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("Hostile.exe", HostileLauncher(NameField(c.name)));
    const bool refused = c.reason[0] != '\0';
    ToolRun verify = RunTool({"verify", PathOf("Hostile.exe")});
    EXPECT_EQ(verify.exitCode, refused ? 1 : 0) << verify.err;
    EXPECT_TRUE(Contains(verify.err, c.reason)) << verify.err;
    ToolRun extract = Extract("Hostile.exe", "out");
    EXPECT_EQ(extract.exitCode, refused ? 1 : 0) << extract.err;
    EXPECT_TRUE(Contains(extract.err, c.reason)) << extract.err;
    ToolRun json = RunTool({"verify", "--json", PathOf("Hostile.exe")});
    EXPECT_EQ(json.exitCode, refused ? 1 : 0) << json.err;
    EXPECT_TRUE(Contains(json.out, refused ? "\"result\": \"bad\"" : "\"verified\": true"))
        << json.out;
    fs::remove_all(PathOf("out"));
  }
}

TEST_F(PackExtract, ADamagedRowStopsTheRunAndNamesWhatWasWritten) {
  // The rows before a damaged one are written and stay, and the message names them; the
  // damaged row and those after it are not written, and no partial file is left.
  const Bytes good = Read("Setup.exe");
  PayloadTrailer trailer;
  ASSERT_TRUE(DecodePayloadTrailer(&good[good.size() - 16], trailer));
  static const struct {
    const char* what;
    int row;
    std::vector<std::string> written;
    const char* message;
  } cases[] = {
      {"middle row", 1, {"app.exe"}, "already written into "},
      {"first row", 0, {}, "nothing was written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = good;
    size_t row = trailer.directoryOffset + 76 * static_cast<size_t>(c.row);
    size_t stream = LoadU32(&file[row]);
    size_t stored = LoadU32(&file[row + 4]);
    file[stream + stored / 2] ^= 0x55;
    Write("Damaged.exe", file);
    std::string dir = std::string("out-") + std::to_string(c.row);
    ToolRun run = Extract("Damaged.exe", dir);
    EXPECT_EQ(run.exitCode, 1);
    std::string name = stored_[static_cast<size_t>(c.row)].first;
    EXPECT_TRUE(
        Contains(run.err, "row " + std::to_string(c.row + 1) + " (\"" + name + "\") is bad"))
        << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    std::string out;
    for (const std::string& written : c.written) {
      EXPECT_TRUE(Contains(run.err, "\"" + written + "\"")) << run.err;
      EXPECT_EQ(Read(dir + "/" + written), stored_[0].second);
      out += Line(written, stored_[0].second.size(), std::string("Library.dll").size());
    }
    EXPECT_EQ(NamesIn(dir), c.written);
    EXPECT_EQ(run.out, out);
  }
}

TEST_F(PackExtract, VerifiesAndWritesXzRows) {
  // A payload of .xz rows beside a zlib one: verify accepts it and extract writes every
  // file exactly; a block whose CRC64 is broken fails both, in xz's words.
  XzOptions x86;
  x86.blockSize = 65536;
  x86.x86 = true;
  const Bytes app = Read("app.exe");
  const Bytes lib = Read("lib.dll");
  PayloadFileBuilder builder(image_);
  uint32_t appAt =
      builder.AddFile("app.exe", XzCompress(app, x86), static_cast<uint32_t>(app.size()));
  builder.AddFile("Library.dll", ZlibCompress(lib), static_cast<uint32_t>(lib.size()));
  builder.AddFile("readme.txt", XzCompress(Bytes()), 0);
  Bytes good = builder.Finish();
  Write("Xz.exe", good);
  ToolRun verify = RunTool({"verify", PathOf("Xz.exe")});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  ToolRun extract = Extract("Xz.exe", "out");
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  EXPECT_EQ(Read("out/app.exe"), app);
  EXPECT_EQ(Read("out/Library.dll"), lib);
  EXPECT_EQ(Read("out/readme.txt"), Bytes());

  // The first block's CRC64 lies 8 bytes before the second block's header; the stream's
  // last 8 bytes before its index are the last block's.
  Bytes stream(good.begin() + appAt, good.begin() + appAt + XzCompress(app, x86).size());
  Bytes damaged = good;
  damaged[appAt + XzIndexOffset(stream) - 1] ^= 1;
  Write("Damaged.exe", damaged);
  const char* message =
      "row 1 (\"app.exe\") is bad: its stream is damaged (xz: a block's CRC64 does not match)";
  verify = RunTool({"verify", PathOf("Damaged.exe")});
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_TRUE(Contains(verify.err, message)) << verify.err;
  extract = Extract("Damaged.exe", "damaged");
  EXPECT_EQ(extract.exitCode, 1);
  EXPECT_TRUE(Contains(extract.err, "row 1 (\"app.exe\") is bad")) << extract.err;
  EXPECT_EQ(NamesIn("damaged"), std::vector<std::string>());
}

TEST_F(PackExtract, VerifiesAndWritesXzRowsAsOtherWritersMakeThem) {
  // One block for the whole file, no sizes in its header and a 64 MiB dictionary claim,
  // as the xz tool writes by default; and blocks that state only one size each: verify
  // accepts them and extract writes the files exactly, as the launcher reads them.
  XzOptions single;
  single.blockSize = 64u << 20;
  single.statesCompressedSize = single.statesUncompressedSize = false;
  single.claimedDictionary = 64u << 20;
  XzOptions compressedOnly;
  compressedOnly.blockSize = 16384;
  compressedOnly.x86 = true;
  compressedOnly.statesUncompressedSize = false;
  const Bytes app = Read("app.exe");
  const Bytes lib = Read("lib.dll");
  PayloadFileBuilder builder(image_);
  builder.AddFile("app.exe", XzCompress(app, compressedOnly), static_cast<uint32_t>(app.size()));
  builder.AddFile("Library.dll", XzCompress(lib, single), static_cast<uint32_t>(lib.size()));
  Write("Foreign.exe", builder.Finish());
  ToolRun verify = RunTool({"verify", PathOf("Foreign.exe")});
  EXPECT_EQ(verify.exitCode, 0) << verify.err;
  ToolRun extract = Extract("Foreign.exe", "foreign");
  ASSERT_EQ(extract.exitCode, 0) << extract.err;
  EXPECT_EQ(Read("foreign/app.exe"), app);
  EXPECT_EQ(Read("foreign/Library.dll"), lib);
}

TEST_F(PackExtract, ReplacesAnExistingFileOnlyWithForce) {
  // A file of a stored name already in DIR refuses the run, naming it, with nothing
  // written; --force replaces it, leaving no temporary file. A directory of that name is
  // never replaced.
  static const struct {
    const char* what;
    bool directory;  // a directory named Library.dll instead of a file
    bool force;
    int exitCode;
    const char* message;
  } cases[] = {
      {"file without --force", false, false, 1, "already holds \"Library.dll\" (--force"},
      {"file with --force", false, true, 0, ""},
      {"directory with --force", true, true, 1, "a directory named \"Library.dll\""},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = "out" + std::to_string(round++);
    ASSERT_TRUE(fs::create_directory(PathOf(dir)));
    if (c.directory) {
      ASSERT_TRUE(fs::create_directory(PathOf(dir + "/Library.dll")));
    } else {
      Write(dir + "/Library.dll", BytesOf("an older library"));
    }
    ToolRun run =
        Extract("Setup.exe", dir,
                c.force ? std::vector<std::string>{"--force"} : std::vector<std::string>{});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"Library.dll", "app.exe", "readme.txt"}));
      for (const auto& file : stored_) EXPECT_EQ(Read(dir + "/" + file.first), file.second);
    } else {
      EXPECT_TRUE(Contains(run.err, "nothing was written")) << run.err;
      EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"Library.dll"});
      if (!c.directory) {
        EXPECT_EQ(Read(dir + "/Library.dll"), BytesOf("an older library"));
      }
    }
  }
}

TEST_F(PackExtract, PrintsNamesFromTheFileEscaped) {
  // Launchers made elsewhere, with row names that would retitle, clear and recolour a
  // terminal: list prints them, and extract its refusal, with every control character
  // (C0, DEL, C1) written as \xNN, never raw; a name that extract may write (DEL and C1
  // are allowed in Windows file names) keeps its bytes on disk.
  const std::string c0 = "\x1b]0;owned\x07\x1b[2J\x1b[31mREADME.txt";
  const std::string c1 =
      "\xC2\x9B"
      "2J\x7F"
      "notes.txt";
  for (const auto& [name, launcher] : {std::pair{c0, "C0.exe"}, std::pair{c1, "C1.exe"}}) {
    PayloadFileBuilder builder(image_);
    builder.AddFile("setup.exe", ZlibCompress(Text(1000, 1)), 1000);
    builder.AddFile(name, ZlibCompress(BytesOf("read me")), 7);
    Write(launcher, builder.Finish());
  }
  auto raw = [](const ToolRun& run) {
    std::string all = run.out + run.err;
    return all.find_first_of("\x1b\x07\x7f") != std::string::npos ||
           all.find("\xC2\x9B") != std::string::npos;
  };
  static const struct {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    const char* shown;  // what the output holds, the name escaped
  } cases[] = {
      {"list C0", {"list", "@C0.exe"}, 0, "\\x1b]0;owned\\x07\\x1b[2J\\x1b[31mREADME.txt  "},
      {"list C1", {"list", "@C1.exe"}, 0, "\\xc2\\x9b2J\\x7fnotes.txt  "},
      {"extract C0",
       {"extract", "@C0.exe", "-C", "@out0"},
       1,
       "(\"\\x1b]0;owned\\x07\\x1b[2J\\x1b[31mREADME.txt\") is refused"},
      {"extract C1", {"extract", "@C1.exe", "-C", "@out1"}, 0, "\\xc2\\x9b2J\\x7fnotes.txt  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
      args.push_back(arg[0] == '@' ? PathOf(arg.substr(1)) : arg);
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(Contains(run.out + run.err, c.shown)) << run.out << run.err;
    EXPECT_FALSE(raw(run)) << run.out << run.err;
  }
  EXPECT_EQ(NamesIn("out0"), std::vector<std::string>{});
  std::vector<std::string> written = {c1, "setup.exe"};
  std::sort(written.begin(), written.end());
  EXPECT_EQ(NamesIn("out1"), written);
  EXPECT_EQ(Read("out1/" + c1), BytesOf("read me"));
}

TEST_F(PackExtract, HelpDescribesExtract) {
  // --help shows the extract line and its options.
  ToolRun run = RunTool({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* part : {"extract LAUNCHER [-C DIR] [--force] [NAME...]", "--force", "-q",
                           "--extract-unsigned-payload"}) {
    EXPECT_TRUE(Contains(run.out, part)) << part;
  }
}

}  // namespace
