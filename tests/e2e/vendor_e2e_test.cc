// The real Installer.exe branded with a vendor's texts and names, as stagelift-pack
// brands it, run under Wine as a user would run it: the vendor's failure box in the
// user's language read off the screen, the vendor's single-instance event and work
// directory, and the launcher's own values for a damaged resource.
#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "fs/scoped_handle.h"
#include "image/branding.h"
#include "support/vendor_copies.h"
#include "support/win/scratch_directory.h"

namespace {

const char OwnCaption[] = "Installer";
const char OwnMessage[] =
    "Sorry, the installer was unable to start up. You may be out of hard drive space.";

// A row whose stream is damaged (its checksum), so the launcher shows its failure box.
RawRow DamagedRow() {
  RawRow row = StoredRow("data.bin", Noise(3000, 5));
  row.stored.back() ^= 1;
  return row;
}

class VendorE2eTest : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    for (const char* sub : {"dist", "start", "tmp"}) {
      ASSERT_TRUE(CreateDirectoryA(PathOf(sub).c_str(), nullptr));
    }
    launcher_ = PathOf("dist\\Acme Setup.exe");
    tempDir_ = PathOf("tmp\\");
    installer_ = ReadFileBytes(InstallerExePath());
    recorder_ = ReadFileBytes(RecorderExePath());
    ASSERT_FALSE(installer_.empty());
    ASSERT_FALSE(recorder_.empty());
  }

  // Writes the launcher: Installer.exe branded with `vendor` (nothing when it gives
  // nothing), then a payload of `rows`.
  void WriteLauncher(const VendorBranding& vendor, const std::vector<RawRow>& rows) {
    Bytes image = installer_;
    if (vendor.Any()) {
      Branding branding;
      branding.vendor = vendor;
      std::string error;
      ASSERT_TRUE(ApplyBranding(branding, {}, image, error)) << error;
    }
    Bytes payload = RawPayload(static_cast<uint32_t>(image.size()), rows);
    image.insert(image.end(), payload.begin(), payload.end());
    ASSERT_TRUE(WriteFileBytes(launcher_, image));
  }

  LaunchSetup Setup() const {
    LaunchSetup setup;
    setup.program = launcher_;
    setup.currentDirectory = PathOf("start");
    setup.tempDirectory = tempDir_;
    setup.recordPath = PathOf("record.txt");
    return setup;
  }

  // Runs the launcher and expects one error box and nothing else; returns it.
  ShownWindow RunExpectingOneBox(const std::string& screenshot = "") {
    LaunchSetup setup = Setup();
    setup.screenshotPath = screenshot;
    LaunchOutcome outcome = RunLauncher(setup);
    EXPECT_EQ(outcome.error, "");
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitCode, 0u);
    if (outcome.windows.size() != 1) {
      ADD_FAILURE() << outcome.windows.size() << " windows, not one message box";
      return ShownWindow();
    }
    const ShownWindow& box = outcome.windows[0];
    EXPECT_EQ(box.className, "#32770");
    EXPECT_EQ(box.iconKind, "error");
    EXPECT_FALSE(box.screenshotBlank && !screenshot.empty()) << "the box was drawn";
    return box;
  }

  void EmptyTemporaryFolder() {
    for (const std::string& entry : EntriesOf(tempDir_)) {
      const std::string dir = tempDir_ + entry + "\\";
      for (const std::string& file : EntriesOf(dir)) DeleteFileA((dir + file).c_str());
      RemoveDirectoryA((tempDir_ + entry).c_str());
    }
    DeleteFileA(PathOf("record.txt").c_str());
  }

  std::string launcher_;
  std::string tempDir_;
  Bytes installer_;
  Bytes recorder_;
};

TEST_F(VendorE2eTest, ShowsTheVendorsCaptionAndTextInAnyScript) {
  // Each script comes through the resource and the wide call as the vendor wrote it; a
  // launcher without the options shows its own box, as it always did.
  static const struct {
    const char* what;
    const char* caption;
    const char* message;
  } cases[] = {
      {"Latin with accents", "Société Générale — Installation",
       "L'installation n'a pas pu démarrer. Téléchargez-la à nouveau, s'il vous plaît."},
      {"Cyrillic", "Установка «Акме»", "Не удалось запустить установку. Загрузите её ещё раз."},
      {"CJK", "安装程序 セットアップ", "无法启动安装程序。セットアップを開始できませんでした。"},
      {"none of the options", nullptr, nullptr},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VendorBranding vendor;
    if (c.caption != nullptr) vendor.texts.push_back({"", c.caption, c.message});
    WriteLauncher(vendor, {DamagedRow()});
    const std::string screenshot =
        ArtifactDirectory() + "vendor-box-" + std::to_string(++number) + ".bmp";
    ShownWindow box = RunExpectingOneBox(screenshot);
    EXPECT_EQ(box.caption, c.caption != nullptr ? c.caption : OwnCaption);
    EXPECT_EQ(box.text, c.message != nullptr ? c.message : OwnMessage);
    EmptyTemporaryFolder();
  }
}

TEST_F(VendorE2eTest, ChoosesTheTextOfTheUsersLanguage) {
  // Texts for de and ja-JP and neutral ones. Wine takes a process's UI language from
  // LC_ALL as it starts, and passes its own on to the programs it starts, so CTest runs
  // this test once per row (e2e_vendor_language_*), with LC_ALL set; elsewhere it is
  // skipped. The neutral caption stands in where a language gives only its text, and the
  // launcher's own text where no row gives one (the second launcher: German only).
  static const struct {
    const char* language;
    LANGID uiLanguage;
    const char* caption;
    const char* message;
    const char* germanOnlyMessage;
  } cases[] = {
      {"de_DE.UTF-8", 0x0407, "Acme Installation", "Die Installation konnte nicht starten.",
       "Die Installation konnte nicht starten."},
      {"de_AT.UTF-8", 0x0C07, "Acme Installation", "Die Installation konnte nicht starten.",
       "Die Installation konnte nicht starten."},
      {"ja_JP.UTF-8", 0x0411, "Acme Setup", "セットアップを開始できませんでした。", OwnMessage},
      {"fr_FR.UTF-8", 0x040C, "Acme Setup", "Acme Setup could not start.", OwnMessage},
  };
  char language[64] = "";
  GetEnvironmentVariableA("LC_ALL", language, sizeof language);
  const auto* row = std::find_if(std::begin(cases), std::end(cases),
                                 [&](const auto& c) { return strcmp(c.language, language) == 0; });
  if (row == std::end(cases))
    GTEST_SKIP() << "LC_ALL is \"" << language << "\", no row of the table";
  SCOPED_TRACE(row->language);
  ASSERT_EQ(GetUserDefaultUILanguage(), row->uiLanguage) << "Wine took the language from LC_ALL";

  VendorBranding vendor;
  vendor.texts = {{"", "Acme Setup", "Acme Setup could not start."},
                  {"de", "Acme Installation", "Die Installation konnte nicht starten."},
                  {"ja-JP", "", "セットアップを開始できませんでした。"}};
  WriteLauncher(vendor, {DamagedRow()});
  ShownWindow box = RunExpectingOneBox();
  EXPECT_EQ(box.caption, row->caption);
  EXPECT_EQ(box.text, row->message);

  VendorBranding germanOnly;
  germanOnly.texts = {{"de", "", "Die Installation konnte nicht starten."}};
  WriteLauncher(germanOnly, {DamagedRow()});
  box = RunExpectingOneBox();
  EXPECT_EQ(box.caption, OwnCaption);
  EXPECT_EQ(box.text, row->germanOnlyMessage);
}

TEST_F(VendorE2eTest, TheVendorsInstanceNameAloneKeepsASecondCopyFromRunning) {
  // An event of the vendor's name, held by another process, ends the launcher at once:
  // no box, nothing extracted, nothing started. The launcher's own name held changes
  // nothing for it, and its work directory carries the vendor's name.
  VendorBranding vendor;
  vendor.instanceName = "Acme Setup 2.5 — Ёж";
  vendor.workDirectoryName = "Acme Setup - ";
  WriteLauncher(vendor, {StoredRow("acme setup.exe", recorder_)});

  {
    ScopedKernelHandle held(CreateEventW(nullptr, FALSE, FALSE, L"Acme Setup 2.5 — Ёж"));
    ASSERT_NE(held.get(), nullptr);
    LaunchOutcome outcome = RunLauncher(Setup());
    EXPECT_EQ(outcome.error, "");
    EXPECT_TRUE(outcome.exited);
    EXPECT_TRUE(outcome.windows.empty());
    EXPECT_EQ(outcome.processesStarted, 0);
    EXPECT_TRUE(EntriesOf(tempDir_).empty());
  }

  ScopedKernelHandle held(CreateEventA(nullptr, FALSE, FALSE, "Quenvarl Stagelift"));
  ASSERT_NE(held.get(), nullptr);
  LaunchOutcome outcome = RunLauncher(Setup());
  EXPECT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.windows.empty());
  EXPECT_EQ(outcome.processesStarted, 1);
  std::vector<std::string> entries = EntriesOf(tempDir_);
  ASSERT_EQ(entries.size(), 1u);
  const std::string& name = entries[0];
  EXPECT_EQ(name.size(), strlen("Acme Setup - ") + 8) << name;
  EXPECT_EQ(name.compare(0, 13, "Acme Setup - "), 0) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 13), std::string::npos) << name;
  Record record;
  ASSERT_TRUE(ReadRecord(PathOf("record.txt"), record)) << "the program ran";
  EXPECT_EQ(record.modulePath, tempDir_ + name + "\\acme setup.exe");
}

TEST_F(VendorE2eTest, ADamagedResourceGivesTheLaunchersOwnValues) {
  // The resource's bytes changed after branding, each in a way the reader refuses: the
  // launcher's own box, its own event (which, held, stops it) and its own work directory.
  VendorBranding vendor;
  vendor.instanceName = "Acme";
  vendor.workDirectoryName = "Acme - ";
  vendor.texts = {{"", "Acme", "Acme could not start."}};
  Bytes branded = installer_;
  Branding branding;
  branding.vendor = vendor;
  std::string error;
  ASSERT_TRUE(ApplyBranding(branding, {}, branded, error)) << error;
  // The resource's start: magic, format 1, one row, the instance name's length and text
  // (the magic alone is in the launcher's code too).
  const Bytes magic = Hex("53 4c 76 74 01 00 01 00 04 00 41 63 6d 65");
  auto found = std::search(branded.begin(), branded.end(), magic.begin(), magic.end());
  ASSERT_NE(found, branded.end());
  const size_t at = static_cast<size_t>(found - branded.begin());
  // Header 8 bytes; "Acme" at 10, its NUL at 14; "Acme - " at 17, its NUL at 24; the
  // row's empty tag at 25-27; the caption "Acme" at 30, its NUL at 34.
  static const struct {
    const char* what;
    size_t offset;
    unsigned char value;
  } cases[] = {
      {"format version 2", 4, 2},
      {"invalid UTF-8 in the caption", 31, 0xFF},
      {"a control character in the caption", 31, 0x07},
      {"the caption's terminator missing", 34, 'x'},
      {"a length past the end", 28, 0xF0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = branded;
    ASSERT_EQ(image[at + 30], 'A');
    image[at + c.offset] = c.value;
    Bytes payload = RawPayload(static_cast<uint32_t>(image.size()), {DamagedRow()});
    image.insert(image.end(), payload.begin(), payload.end());
    ASSERT_TRUE(WriteFileBytes(launcher_, image));
    ShownWindow box = RunExpectingOneBox();
    EXPECT_EQ(box.caption, OwnCaption);
    EXPECT_EQ(box.text, OwnMessage);
    EmptyTemporaryFolder();
  }

  Bytes image = branded;
  image[at + 4] = 2;
  Bytes payload =
      RawPayload(static_cast<uint32_t>(image.size()), {StoredRow("acme setup.exe", recorder_)});
  image.insert(image.end(), payload.begin(), payload.end());
  ASSERT_TRUE(WriteFileBytes(launcher_, image));
  LaunchOutcome outcome = RunLauncher(Setup());
  EXPECT_EQ(outcome.processesStarted, 1);
  std::vector<std::string> entries = EntriesOf(tempDir_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].compare(0, 31, "Quenvarl Installer Bootstrap - "), 0) << entries[0];
  EmptyTemporaryFolder();
  ScopedKernelHandle held(CreateEventA(nullptr, FALSE, FALSE, "Quenvarl Stagelift"));
  outcome = RunLauncher(Setup());
  EXPECT_EQ(outcome.processesStarted, 0) << "the launcher's own event stops it";
  EXPECT_TRUE(EntriesOf(tempDir_).empty());
}

TEST_F(VendorE2eTest, TextsInAnotherLanguageThanNeutralGiveTheLaunchersOwnValues) {
  // A hostile launcher's resource in two languages: one that list would show first
  // ("Listed", German, or the neutral one) and one for the user's own language
  // ("Hidden"), which the loader's search would pick. The launcher reads only a lone
  // neutral copy, so it uses its own work directory name; a lone neutral copy it uses.
  const LANGID user = GetUserDefaultUILanguage();
  const uint16_t german = user == 0x0407 ? 0x0C07 : 0x0407;
  VendorBranding listed;
  listed.workDirectoryName = "Listed Name - ";
  VendorBranding hidden;
  hidden.workDirectoryName = "Hidden Name - ";
  static const struct {
    const char* what;
    bool neutralListed;
    bool hiddenToo;
    const char* expected;
  } cases[] = {
      {"German \"Listed\", the user's language \"Hidden\"", false, true,
       "Quenvarl Installer Bootstrap - "},
      {"neutral \"Listed\", the user's language \"Hidden\"", true, true,
       "Quenvarl Installer Bootstrap - "},
      {"only German \"Listed\"", false, false, "Quenvarl Installer Bootstrap - "},
      {"only a neutral \"Listed\"", true, false, "Listed Name - "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<uint16_t, VendorBranding>> copies = {
        {c.neutralListed ? VendorTextsResourceLanguage : german, listed}};
    if (c.hiddenToo) copies.push_back({user, hidden});
    Bytes image = installer_;
    std::string error;
    ASSERT_TRUE(SetVendorTextsCopies(copies, image, error)) << error;
    Bytes payload =
        RawPayload(static_cast<uint32_t>(image.size()), {StoredRow("acme setup.exe", recorder_)});
    image.insert(image.end(), payload.begin(), payload.end());
    ASSERT_TRUE(WriteFileBytes(launcher_, image));
    LaunchOutcome outcome = RunLauncher(Setup());
    EXPECT_EQ(outcome.error, "");
    EXPECT_TRUE(outcome.windows.empty());
    EXPECT_EQ(outcome.processesStarted, 1);
    std::vector<std::string> entries = EntriesOf(tempDir_);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].compare(0, strlen(c.expected), c.expected), 0) << entries[0];
    EXPECT_EQ(entries[0].size(), strlen(c.expected) + 8) << entries[0];
    EmptyTemporaryFolder();
  }
}

}  // namespace
