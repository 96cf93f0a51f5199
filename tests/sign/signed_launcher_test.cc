// Signed launchers under Wine: the real Installer.exe packed by stagelift-pack (or by
// sign_prepare.sh's own unaligned writer) and signed by osslsigncode, started as a user
// would start it. Each starts its program with the right --path= and extracts every file
// byte for byte; a signed file whose headers, padding or table say what no signed file
// can, or whose table was grown over a payload appended after signing, shows the one
// failure message and extracts nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "format/payload_format.h"
#include "format/pe_image.h"
#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "support/payload_bytes.h"
#include "support/pe_bytes.h"
#include "support/win/scratch_directory.h"

namespace {

const char FailureText[] =
    "Sorry, the installer was unable to start up. You may be out of hard drive space.";
const char* const PayloadNames[] = {"setup.exe", "data.bin", "readme.txt"};

// A file that sign_prepare.sh made, as a Windows path (the Unix root is drive Z:).
std::string PreparedPath(const std::string& name) {
  return WindowsPath(std::string(STAGELIFT_SIGNED_WORK) + "/" + name);
}

// Where the certificate table of `file` lies; the test fails when it names none.
PeCertificateTable TableOf(const Bytes& file) {
  PeCertificateTable table = {};
  EXPECT_EQ(LocatePeCertificateTable(file.data(), file.size(), file.size(), table),
            PeCertificateStatus::AtEnd);
  return table;
}

class SignedLauncherTest : public ScratchDirectory {
 protected:
  // Runs `image` as "<case>\dist folder\Setup.exe" from "<case>\start here", with the
  // temporary folder "<case>\tmp\", each case in a folder of its own.
  LaunchOutcome Run(const Bytes& image) {
    ++runs_;
    base_ = PathOf("case " + std::to_string(runs_) + "\\");
    for (const char* sub : {"", "dist folder", "start here", "tmp"}) {
      EXPECT_TRUE(CreateDirectoryA((base_ + sub).c_str(), nullptr)) << base_ << sub;
    }
    launcher_ = base_ + "dist folder\\Setup.exe";
    EXPECT_TRUE(WriteFileBytes(launcher_, image));
    LaunchSetup setup;
    setup.program = launcher_;
    setup.currentDirectory = base_ + "start here";
    setup.tempDirectory = base_ + "tmp\\";
    setup.recordPath = base_ + "record.txt";
    return RunLauncher(setup);
  }

  std::string base_;
  std::string launcher_;
  int runs_ = 0;
};

TEST_F(SignedLauncherTest, StartsItsProgramWithEveryFileIntact) {
  // Signed once, signed twice (a nested signature), written unaligned by the test's
  // own writer and then signed (so padded by the signing tool), and branded and signed.
  std::map<std::string, Bytes> expected;
  for (const char* name : PayloadNames)
    expected[name] = ReadFileBytes(PreparedPath("payload/" + std::string(name)));
  for (const char* name :
       {"Signed.exe", "Nested.exe", "UnalignedSigned.exe", "BrandedSigned.exe"}) {
    SCOPED_TRACE(name);
    LaunchOutcome outcome = Run(ReadFileBytes(PreparedPath(name)));
    ASSERT_EQ(outcome.error, "");
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_TRUE(outcome.windows.empty()) << outcome.windows[0].text;
    const std::vector<std::string> work = EntriesOf(base_ + "tmp\\");
    ASSERT_EQ(work.size(), 1u);
    const std::string workDir = base_ + "tmp\\" + work[0] + "\\";
    std::map<std::string, Bytes> extracted;
    for (const std::string& file : EntriesOf(workDir))
      extracted[file] = ReadFileBytes(workDir + file);
    EXPECT_TRUE(extracted == expected) << "the files differ from the packed ones";
    EXPECT_EQ(outcome.processesStarted, 1);
    Record record;
    ASSERT_TRUE(ReadRecord(base_ + "record.txt", record)) << "the program did not run";
    EXPECT_EQ(record.commandLine, "\"" + workDir + "setup.exe\" --path=\"" + launcher_ + "\"");
    EXPECT_EQ(record.currentDirectory, base_ + "start here");
  }
}

TEST_F(SignedLauncherTest, RefusesHostileHeadersWithTheMessage) {
  // Each change of a signed launcher: the message, no work directory, nothing started.
  const Bytes signed_ = ReadFileBytes(PreparedPath("Signed.exe"));
  const Bytes unaligned = ReadFileBytes(PreparedPath("UnalignedSigned.exe"));
  // Signed.exe with a payload (setup.exe alone) appended and its table grown over it,
  // which osslsigncode still verifies: were its end read, setup.exe would start.
  const Bytes extended = ReadFileBytes(PreparedPath("Extended.exe"));
  const size_t unalignedPayloadEnd = ReadFileBytes(PreparedPath("Unaligned.exe")).size();
  const PeCertificateTable table = TableOf(signed_);
  const uint32_t length = static_cast<uint32_t>(signed_.size());
  const uint32_t trailerAt = table.offset - PayloadTrailerSize;
  const uint32_t directory = GetU32(signed_, trailerAt + 8);
  auto setTable = [&](Bytes& file, uint64_t offset, uint64_t size) {
    PutU32(file, table.entryOffset, static_cast<uint32_t>(offset));
    PutU32(file, table.entryOffset + 4, static_cast<uint32_t>(size));
  };
  const struct {
    const char* what;
    const Bytes& from;
    std::function<void(Bytes&)> change;
  } cases[] = {
      {"offset + size passes 4 GiB", signed_, [&](Bytes& f) { setTable(f, 0xFFFFFFF8u, 0x10); }},
      {"offset + size wraps round to the file's end", signed_,
       [&](Bytes& f) { setTable(f, 0xFFFFFF00u, length + 0x100u); }},
      {"the table runs past the end", signed_,
       [&](Bytes& f) { setTable(f, table.offset, table.size + 8); }},
      {"the table starts inside the headers", signed_,
       [&](Bytes& f) { setTable(f, 0x200, length - 0x200); }},
      {"the table starts before the directory", signed_,
       [&](Bytes& f) { setTable(f, directory - 8, length - (directory - 8)); }},
      {"a good stream placed in the table", signed_,
       [&](Bytes& f) {
         // readme.txt's own stream, copied into the table, which the signature does
         // not cover: were it read from there, the file would extract as before.
         const uint32_t row = directory + 2 * PayloadEntrySize;
         const uint32_t from = GetU32(f, row), size = GetU32(f, row + 4);
         std::copy(f.begin() + from, f.begin() + from + size, f.begin() + table.offset + 8);
         PutU32(f, row, table.offset + 8);
       }},
      {"a nonzero padding byte", unaligned, [&](Bytes& f) { f[unalignedPayloadEnd + 1] = 0x01; }},
      {"a second table-like block after the table", signed_,
       [&](Bytes& f) {
         Bytes block = Hex("10 00 00 00  00 02 02 00  00 00 00 00  00 00 00 00");
         f.insert(f.end(), block.begin(), block.end());
       }},
      {"a payload appended inside the certificate table", extended, [](Bytes&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = c.from;
    c.change(file);
    LaunchOutcome outcome = Run(file);
    ASSERT_EQ(outcome.error, "");
    EXPECT_TRUE(outcome.exited);
    ASSERT_EQ(outcome.windows.size(), 1u) << "exactly one message box";
    EXPECT_EQ(outcome.windows[0].caption, "Installer");
    EXPECT_EQ(outcome.windows[0].text, FailureText);
    EXPECT_EQ(outcome.windows[0].iconKind, "error");
    EXPECT_EQ(outcome.processesStarted, 0);
    EXPECT_TRUE(EntriesOf(base_ + "tmp\\").empty()) << "nothing is extracted";
  }
}

}  // namespace
