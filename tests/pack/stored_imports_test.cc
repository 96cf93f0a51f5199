// The import check over a payload's files, each a small PE image built here: which
// libraries the programs and libraries would not find, through stored libraries and
// loops, and which tables could not be read; and the table of Windows' own libraries.
#include "container/stored_imports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/windows_libraries.h"
#include "support/bytes.h"
#include "support/pe_bytes.h"

namespace {

struct StoredFile {
  std::string name;
  Bytes contents;
};

ImportCheck Check(const std::vector<StoredFile>& stored) {
  std::vector<FileImports> files;
  for (const StoredFile& file : stored) {
    PeImageSpan span{file.contents.data(), file.contents.size()};
    files.push_back(ReadFileImports(file.name, PeImageSourceOf(span)));
  }
  return CheckStoredImports(files);
}

std::vector<std::string> Missing(const ImportCheck& check) {
  std::vector<std::string> missing;
  for (const MissingImport& import : check.missing) {
    missing.push_back(import.file + " -> " + import.library + (import.delayLoad ? " (delay)" : ""));
  }
  return missing;
}

Bytes Importing(const std::vector<std::string>& libraries,
                const std::vector<std::string>& delayLoaded = {}) {
  return TestPeImportingImage(libraries, delayLoaded);
}

TEST(StoredImports, FindsWhatTheLoaderWouldNotFind) {
  const Bytes windowsOnly = Importing(
      {"KERNEL32.dll", "msvcrt.dll", "USER32", "ws2_32.DLL", "api-ms-win-crt-runtime-l1-1-0.dll"},
      {"WINHTTP.dll"});
  const Bytes runtime = Importing({"libstdc++-6.dll", "kernel32.dll"});
  Bytes malformed = Importing({"libgcc_s_dw2-1.dll", "b.dll"});
  PutU32(malformed, ParsedPeSection(malformed, 0).pointerToRawData + 20 + 12, 0x7000000);
  const Bytes text = BytesOf("not an image");

  static const struct {
    const char* what;
    std::vector<StoredFile> files;
    std::vector<std::string> missing;
    std::vector<std::string> unreadable;
  } cases[] = {
      {"only Windows' own libraries", {{"readme.txt", text}, {"setup.exe", windowsOnly}}, {}, {}},
      {"a runtime not stored", {{"setup.exe", runtime}}, {"setup.exe -> libstdc++-6.dll"}, {}},
      {"the runtime stored, in other letter case",
       {{"LIBSTDC++-6.DLL", Importing({"msvcrt.dll"})}, {"setup.exe", runtime}},
       {},
       {}},
      {"a stored library importing one not stored",
       {{"a.dll", Importing({"b.dll"})}, {"setup.exe", Importing({"a.dll"})}},
       {"a.dll -> b.dll"},
       {}},
      {"through a stored file of another extension",
       {{"plugin.ocx", Importing({"z.dll"})},
        {"unused.ocx", Importing({"y.dll"})},
        {"setup.exe", Importing({"plugin.ocx"})}},
       {"plugin.ocx -> z.dll"},
       {}},
      {"libraries that import each other",
       {{"a.dll", Importing({"b.dll", "c.dll"})},
        {"b.dll", Importing({"a.dll", "c.dll"})},
        {"setup.exe", Importing({"a.dll"})}},
       {"a.dll -> c.dll", "b.dll -> c.dll"},
       {}},
      {"a delay-load, and a library imported twice",
       {{"setup.exe", Importing({"x.dll", "X.DLL"}, {"x.dll", "hook.dll"})}},
       {"setup.exe -> x.dll", "setup.exe -> hook.dll (delay)"},
       {}},
      {"a malformed table: what it names before the fault is checked",
       {{"setup.exe", Importing({"bad.dll"})}, {"bad.dll", malformed}},
       {"bad.dll -> libgcc_s_dw2-1.dll"},
       {"bad.dll"}},
      {"a program that is no image", {{"setup.exe", text}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImportCheck check = Check(c.files);
    EXPECT_EQ(Missing(check), c.missing);
    std::vector<std::string> unreadable;
    for (const UnreadableImports& file : check.unreadable) unreadable.push_back(file.file);
    EXPECT_EQ(unreadable, c.unreadable);
  }
}

TEST(StoredImports, ListsEachLibraryOnceInFullTables) {
  // Both tables full (1,023 names each): every library once, in table order, under the
  // key the loader compares, an import before a delay-load of the same library however
  // its name is spelt; the stored library among them is found by that key.
  std::vector<std::string> imports, delayLoads;
  for (int i = 0; i < 1023; ++i) {
    imports.push_back((i % 2 == 0 ? "Vendor-" : "vendor-") + std::to_string(i));
    delayLoads.push_back("VENDOR-" + std::to_string(1022 - i) + (i % 3 == 0 ? ".DLL" : ""));
  }
  const Bytes program = Importing(imports, delayLoads);
  PeImageSpan span{program.data(), program.size()};
  const FileImports read = ReadFileImports("setup.exe", PeImageSourceOf(span));
  ASSERT_EQ(read.status, PeImportStatus::Read);
  ASSERT_EQ(read.libraries.size(), 1023u);
  for (size_t i = 0; i < read.libraries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read.libraries[i].name, imports[i]);
    EXPECT_FALSE(read.libraries[i].delayLoad);
    EXPECT_EQ(read.libraries[i].key, "vendor-" + std::to_string(i) + ".dll");
  }
  const ImportCheck check = Check({{"setup.exe", program}, {"VENDOR-7.dll", Importing({})}});
  EXPECT_EQ(check.missing.size(), 1022u);
  for (const MissingImport& missing : check.missing) EXPECT_NE(missing.library, "vendor-7");
}

TEST(StoredImports, WordsEachWarning) {
  // A program's warning says it will not start and names both fixes; a library's says
  // it will not load; a delay-load's when it fails; a fault's where it lies.
  EXPECT_EQ(MissingImportMessage({"setup.exe", "libstdc++-6.dll", false}),
            "\"setup.exe\" imports \"libstdc++-6.dll\", which is neither stored nor a library "
            "every Windows has: Windows will not start \"setup.exe\"; store \"libstdc++-6.dll\" "
            "too, or link \"setup.exe\" with -static");
  EXPECT_EQ(MissingImportMessage({"a.dll", "b\x1b.dll", false}),
            "\"a.dll\" imports \"b\\x1b.dll\", which is neither stored nor a library every "
            "Windows has: Windows will not load \"a.dll\"; store \"b\\x1b.dll\" too");
  EXPECT_EQ(MissingImportMessage({"helper.EXE", "x.dll", false}),
            "\"helper.EXE\" imports \"x.dll\", which is neither stored nor a library every "
            "Windows has: Windows will not start \"helper.EXE\"; store \"x.dll\" too, or link "
            "\"helper.EXE\" with -static");
  EXPECT_EQ(MissingImportMessage({"setup.exe", "x.dll", true}),
            "\"setup.exe\" delay-loads \"x.dll\", which is neither stored nor a library every "
            "Windows has: its first call into \"x.dll\" fails; store \"x.dll\" too");
  PeImportFault fault;
  fault.problem = PeImportProblem::NameOutside;
  fault.delayLoad = true;
  fault.descriptor = 2;
  fault.address = 0x7000000;
  EXPECT_EQ(UnreadableImportsMessage({"a.dll", DescribePeImportFault(fault)}),
            "\"a.dll\" has a malformed import table (descriptor 2 of the delay-load import "
            "directory names a library at 0x7000000, in no section): its imports were not all "
            "checked, and Windows may refuse to load it");
}

TEST(WindowsLibraries, HoldsWindowsOwnAndNoRuntimeItLacks) {
  // Any letter case, ".dll" added as the loader adds it ("Kernel32." names a file
  // "kernel32"), API sets by prefix; never a runtime or redistributable Windows lacks.
  for (const char* name : {"kernel32.dll",
                           "KERNEL32.DLL",
                           "kernel32",
                           "ntdll.dll",
                           "user32.dll",
                           "gdi32.dll",
                           "advapi32.dll",
                           "shell32.dll",
                           "ole32.dll",
                           "oleaut32.dll",
                           "comctl32.dll",
                           "comdlg32.dll",
                           "shlwapi.dll",
                           "ws2_32.dll",
                           "crypt32.dll",
                           "winhttp.dll",
                           "wininet.dll",
                           "version.dll",
                           "msvcrt.dll",
                           "ucrtbase.dll",
                           "WINSPOOL.DRV",
                           "api-ms-win-crt-runtime-l1-1-0.dll",
                           "API-MS-WIN-CORE-SYNCH-L1-2-0.DLL",
                           "ext-ms-win-ntuser-window-l1-1-0.dll"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsWindowsLibrary(name));
  }
  for (const char* name :
       {"libgcc_s_dw2-1.dll", "libgcc_s_seh-1.dll", "libstdc++-6.dll",    "libwinpthread-1.dll",
        "libgomp-1.dll",      "libssp-0.dll",       "msvcp140.dll",       "msvcp140_1.dll",
        "msvcp140_2.dll",     "vcruntime140.dll",   "vcruntime140_1.dll", "concrt140.dll",
        "vccorlib140.dll",    "msvcr100.dll",       "msvcr110.dll",       "msvcr120.dll",
        "msvcr90.dll",        "msvcr80.dll",        "msvcr71.dll",        "msvcp100.dll",
        "ucrtbased.dll",      "mfc140u.dll",        "d3dx9_43.dll",       "xinput1_3.dll",
        "Kernel32.",          "kernel32.dll.dll",   "kernel32.exe",       "api-ms-win",
        "mfplat.dll"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsWindowsLibrary(name));
  }
}

}  // namespace
