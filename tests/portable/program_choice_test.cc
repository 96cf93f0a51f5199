// Which stored file the launcher starts, and how letter case is ignored in a vendor's
// program name: the rule the launcher, the packer and verify share.
#include "format/program_choice.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "format/name_case.h"
#include "format/payload_format.h"

namespace {

const char* NameAt(const void* context, size_t index, size_t& length) {
  const std::string& name = (*static_cast<const std::vector<std::string>*>(context))[index];
  length = name.size();
  return name.data();
}

size_t Choose(const std::vector<std::string>& names, const std::string& wanted) {
  StoredNames stored;
  stored.context = &names;
  stored.count = names.size();
  stored.nameAt = NameAt;
  return ChooseProgramRow(stored, wanted.data(), wanted.size());
}

TEST(ProgramChoice, KindsByExtension) {
  static const struct {
    const char* name;
    ProgramKind kind;
  } cases[] = {
      {"setup.exe", ProgramKind::Exe},   {"SETUP.EXE", ProgramKind::Exe},
      {"Product.msi", ProgramKind::Msi}, {"Product.MsI", ProgramKind::Msi},
      {"readme.txt", ProgramKind::None}, {"exe", ProgramKind::None},
      {".msi", ProgramKind::Msi},        {"setup.exe.txt", ProgramKind::None},
      {"patch.msp", ProgramKind::None},  {"", ProgramKind::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgramKindOf(c.name, strlen(c.name)), c.kind);
    // The default rule's test agrees for an .exe.
    EXPECT_EQ(IsProgramName(c.name), c.kind == ProgramKind::Exe);
  }
}

TEST(ProgramChoice, AProgramNameIsAStoredNameOfAnExeOrAnMsi) {
  for (const char* valid : {"setup.exe", "Acme Product 1.2.msi", "ÉTÉ.MSI"}) {
    EXPECT_TRUE(ProgramNameIsValid(valid, strlen(valid))) << valid;
  }
  const std::string tooLong = std::string(60, 'a') + ".exe";
  for (const std::string& invalid :
       {std::string("readme.txt"), std::string("sub\\setup.exe"), std::string("../setup.exe"),
        std::string("CON.exe"), std::string("a\0b.exe", 7), tooLong, std::string()}) {
    EXPECT_FALSE(ProgramNameIsValid(invalid.data(), invalid.size())) << invalid;
  }
}

TEST(ProgramChoice, DefaultIsTheLastExeAndANamedProgramWinsWhateverTheOrder) {
  const std::vector<std::string> names = {"first.exe", "Product.msi", "readme.txt", "last.exe",
                                          "data.bin"};
  static const struct {
    const char* wanted;
    size_t row;
  } cases[] = {
      {"", 3},             // the last .exe
      {"first.exe", 0},    // named: an earlier .exe
      {"product.MSI", 1},  // letter case aside
      {"readme.txt", 2},   // whatever its kind: the packer and verify refuse such a name
      {"missing.exe", 5},  // not stored: nothing
      {"Product.ms", 5},   // the whole name
      {"Product.msi ", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(Choose(names, c.wanted), c.row);
  }
  EXPECT_EQ(Choose({"readme.txt", "Product.msi"}, ""), 2u) << "an .msi is never the default";
  EXPECT_EQ(Choose({}, ""), 0u);
  // Two rows of one name: the later one's file is the one on disk.
  EXPECT_EQ(Choose({"Setup.exe", "a.txt", "SETUP.exe"}, "setup.exe"), 2u);
}

TEST(ProgramChoice, AVendorsNameIsFoundAsExtractFindsANameAndStoredAsTheRowHasIt) {
  // The packer finds the row with Windows' case table and writes that row's own name, so
  // the launcher's choice, which ignores ASCII case only, finds it in every payload.
  const std::vector<std::string> names = {"ÉTÉ.msi", "Setup.exe", "setup.EXE"};
  StoredNames stored;
  stored.context = &names;
  stored.count = names.size();
  stored.nameAt = NameAt;
  EXPECT_EQ(FindStoredName(stored, "été.MSI", strlen("été.MSI")), 0u);
  EXPECT_EQ(FindStoredName(stored, "SETUP.exe", 9), 1u) << "the first, as extract takes it";
  EXPECT_EQ(FindStoredName(stored, "setup", 5), 3u);
  EXPECT_EQ(Choose(names, "été.MSI"), 3u) << "only the stored spelling reaches the launcher";
  EXPECT_EQ(Choose(names, names[0]), 0u);
}

TEST(ProgramChoice, ReadsTheNamesOfAPayloadDirectory) {
  std::vector<unsigned char> directory(PayloadEntrySize * 3, 0);
  const char* names[] = {"app.exe", "Product.msi", "tool.exe"};
  for (size_t i = 0; i < 3; ++i) {
    memcpy(&directory[i * PayloadEntrySize + PayloadRow::NameAt], names[i], strlen(names[i]));
  }
  EXPECT_EQ(ChooseProgramRowOfDirectory(directory.data(), 3, nullptr, 0), 2u);
  EXPECT_EQ(ChooseProgramRowOfDirectory(directory.data(), 3, "PRODUCT.msi", 11), 1u);
  // A name field without a NUL is read no further than its 64 bytes.
  memset(&directory[PayloadRow::NameAt], 'a', PayloadNameSize);
  EXPECT_EQ(ChooseProgramRowOfDirectory(directory.data(), 1, "a.exe", 5), 1u);
}

TEST(NameCase, FoldsAsWindowsFileNamesIgnoreCase) {
  static const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Setup.EXE", "setup.exe", true},
      {"ÉTÉ.msi", "été.MSI", true},
      {"ΣΕΤΑΠ.exe", "σεταπ.exe", true},
      {"ПРОГРАММА.msi", "программа.msi", true},
      {"ＡＢ.exe", "ａｂ.exe", true},
      {"İ.exe", "i.exe", false},  // Windows upper-cases i to I, not to İ
      {"setup.exe", "setup.ex", false},
      {"a\xff.exe", "a\xff.exe", true},  // bytes that are no UTF-8 compare as they are
      {"a\xff.exe", "a\xfe.exe", false},
      {"\xc3", "\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(NamesEqualIgnoringCase(c.a, strlen(c.a), c.b, strlen(c.b)), c.equal);
    EXPECT_EQ(NamesEqualIgnoringCase(c.b, strlen(c.b), c.a, strlen(c.a)), c.equal);
  }
}

}  // namespace
