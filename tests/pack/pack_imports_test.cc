// stagelift-pack warning of the libraries a stored program or library imports that the
// user's machine would not have: pack and verify name both files, verify --json lists
// them, -q keeps them back, and a malformed import table is reported, never fatal.
#include <gtest/gtest.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "format/pe_imports.h"
#include "pack_tool_fixture.h"
#include "support/pe_bytes.h"

namespace {

// One import warning that a case expects: file is the stored name of the importer, library the
// name in its import table, and delayLoad picks the verb. CheckWarnings turns it into the text
// that pack and verify must print, and the test below turns the same row into an entry of
// missingImports for verify --json, so the three outputs cannot drift apart.
struct Expected {
  std::string file;
  std::string library;
  bool delayLoad;
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// What pack or verify printed names every expected library with its importer, and every
// malformed table's file, in as many warnings.
void CheckWarnings(const std::string& err, const std::vector<Expected>& missing,
                   const std::vector<std::string>& unreadable) {
  for (const Expected& e : missing) {
    std::string warning = "stagelift-pack: warning: \"" + e.file + "\" " +
                          (e.delayLoad ? "delay-loads" : "imports") + " \"" + e.library +
                          "\", which is neither stored nor a library every Windows has";
    EXPECT_TRUE(Contains(err, warning)) << err;
  }
  // The text stops at the opening parenthesis, so the detail inside it may be reworded freely.
  for (const std::string& file : unreadable) {
    EXPECT_TRUE(Contains(err, "warning: \"" + file + "\" has a malformed import table (")) << err;
  }
  // Contains alone would let a surplus or repeated warning pass; the total catches it. For a case
  // that expects nothing this is the sole check, and it demands zero.
  EXPECT_EQ(Count(err, "stagelift-pack: warning: "), missing.size() + unreadable.size()) << err;
}

TEST_F(PackTool, WarnsOfLibrariesTheProgramWouldNotFind) {
  Write("windows.exe", TestPeImportingImage({"KERNEL32.dll", "USER32.dll", "msvcrt.dll",
                                             "api-ms-win-crt-runtime-l1-1-0.dll"},
                                            {"winhttp.dll"}));
  // kernel32.dll is in lower case here and in upper case in windows.exe, so the system libraries
  // must be recognised in either spelling.
  Write("cxx.exe", TestPeImportingImage({"kernel32.dll", "libstdc++-6.dll"}));
  Write("libstdc++-6.dll", TestPeImportingImage({"msvcrt.dll", "kernel32.dll"}));
  Write("uses-a.exe", TestPeImportingImage({"a.dll"}));
  // The missing library is one step away from the program: uses-a.exe needs a.dll, and only a.dll
  // needs b.dll.
  Write("a.dll", TestPeImportingImage({"b.dll", "kernel32.dll"}));
  Write("delay.exe", TestPeImportingImage({"kernel32.dll"}, {"hook.dll"}));
  Write("uses-bad.exe", TestPeImportingImage({"bad.dll"}));
  // A table without an end: every descriptor the same, filling its section.
  Bytes endless(20 * (PeImportDescriptorLimit + 10) + 16, 0);
  // Offset of the 16 bytes left over behind the last descriptor, which hold the library's name.
  uint32_t name = static_cast<uint32_t>(endless.size() - 16);
  for (size_t i = 0; i < PeImportDescriptorLimit + 10; ++i) {
    // A descriptor has 20 bytes, with the address of the library's name at 12 and that of its
    // thunks at 16. Both are filled in, so none of them is the all-zero descriptor that ends a
    // table.
    PutU32(endless, 20 * i + 12, TestPeImportSection + name);
    PutU32(endless, 20 * i + 16, TestPeImportSection + name);
  }
  // Twelve bytes are the eleven letters and the terminating zero.
  memcpy(&endless[name], "libloop.dll", 12);
  Bytes bad = TestPeImage({{".idata", endless}});
  // The directory entry claims a single descriptor of 20 bytes, while the table itself runs on.
  SetTestPeDirectory(bad, 1, TestPeImportSection, 20);
  Write("bad.dll", bad);

  // The endless table names libloop.dll in each descriptor, yet the last case expects it once,
  // next to the warning about the table: two warnings in all.
  static const struct {
    const char* what;
    std::vector<std::string> items;  // NAME=FILE
    std::vector<Expected> missing;
    std::vector<std::string> unreadable;
  } cases[] = {
      {"only Windows' own libraries", {"readme.txt=empty.txt", "setup.exe=windows.exe"}, {}, {}},
      {"a runtime not stored",
       {"setup.exe=cxx.exe"},
       {{"setup.exe", "libstdc++-6.dll", false}},
       {}},
      {"the runtime stored", {"libstdc++-6.dll=libstdc++-6.dll", "setup.exe=cxx.exe"}, {}, {}},
      {"a stored library importing one not stored",
       {"a.dll=a.dll", "setup.exe=uses-a.exe"},
       {{"a.dll", "b.dll", false}},
       {}},
      {"a delay-load not stored", {"setup.exe=delay.exe"}, {{"setup.exe", "hook.dll", true}}, {}},
      {"a table without an end",
       {"bad.dll=bad.dll", "setup.exe=uses-bad.exe"},
       {{"bad.dll", "libloop.dll", false}},
       {"bad.dll"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> items;
    for (const std::string& item : c.items) {
      // "setup.exe=cxx.exe" becomes "setup.exe=" and the full path of cxx.exe. Stored name and
      // source name differ, so a warning that quoted the source would fail.
      size_t equals = item.find('=');
      items.push_back(item.substr(0, equals) + "=" + PathOf(item.substr(equals + 1)));
    }
    ToolRun pack = Pack(items);
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    CheckWarnings(pack.err, c.missing, c.unreadable);

    ToolRun verify = RunTool({"verify", PathOf("Setup.exe")});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    CheckWarnings(verify.err, c.missing, c.unreadable);

    ToolRun json = RunTool({"verify", "--json", PathOf("Setup.exe")});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    nlohmann::json document = nlohmann::json::parse(json.out);
    EXPECT_TRUE(document["verified"].get<bool>());
    nlohmann::json missing = nlohmann::json::array();
    for (const Expected& e : c.missing) {
      missing.push_back({{"file", e.file}, {"library", e.library}, {"delayLoad", e.delayLoad}});
    }
    // Compared as a whole, so order counts, and a case without missing libraries needs an empty
    // array rather than an absent key.
    EXPECT_EQ(document["missingImports"], missing);
    // Asserted, because the loop below indexes the array by the expected count.
    ASSERT_EQ(document["unreadableImports"].size(), c.unreadable.size());
    for (size_t i = 0; i < c.unreadable.size(); ++i) {
      EXPECT_EQ(document["unreadableImports"][i]["file"], c.unreadable[i]);
      EXPECT_NE(document["unreadableImports"][i]["problem"].get<std::string>(), "");
    }

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"verify", "-q", PathOf("Setup.exe")},
          std::vector<std::string>{"-q", "-o", PathOf("Quiet.exe"), "--launcher",
                                   PathOf("Installer.exe")}}) {
      std::vector<std::string> quiet = args;
      // Only the pack command line starts with -q; it still needs the items, while verify is
      // complete as listed.
      if (args[0] == "-q") quiet.insert(quiet.end(), items.begin(), items.end());
      ToolRun run = RunTool(quiet);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out + run.err, "");
    }
  }
}

}  // namespace
