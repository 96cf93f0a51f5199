// The real Installer.exe packed with the options for a setup as the program, run under
// Wine as a deployment tool runs it: a vendor's silent switch among the launcher's
// arguments keeps the failure box away; a launcher that waits with nothing to start ends
// with 575 and writes nothing; and a Windows Installer package, built at test time with
// wixl (STAGELIFT_E2E_MSI names it; msi_test.sh builds it), installed through the system
// folder's msiexec.exe with the launcher's folder and name as properties, its exit code
// back from the launcher.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <string>
#include <vector>

#include "bootstrap/launch_failure.h"
#include "e2e/launcher_folder.h"
#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "image/branding.h"

namespace {

const char InstanceName[] = "Acme Setup Test";
const char ProductKey[] = "Software\\Acme Deploy Test";

RawRow DamagedRow() {
  RawRow row = StoredRow("data.bin", Noise(3000, 5));
  row.stored.back() ^= 1;
  return row;
}

class SetupE2eTest : public LauncherFolderTest {
 protected:
  // Writes the launcher: Installer.exe with `vendor` (and the test's instance name), then
  // a payload of `rows`.
  void WriteLauncher(VendorBranding vendor, const std::vector<RawRow>& rows) {
    Branding branding;
    branding.vendor = std::move(vendor);
    branding.vendor.instanceName = InstanceName;
    WriteBrandedLauncher(ReadFileBytes(InstallerExePath()), branding, rows);
  }

  static VendorBranding Deploying() {
    VendorBranding vendor;
    vendor.passArguments = true;
    vendor.wait = true;
    return vendor;
  }
};

TEST_F(SetupE2eTest, ASilentSwitchKeepsTheFailureBoxAway) {
  // A damaged payload: the box unless one of the arguments is exactly one of the switches;
  // the exit code is the same either way.
  static const struct {
    const char* arguments;
    bool box;
  } cases[] = {
      {"/S", false},     {"/D=C:\\Acme \"/quiet\"", false},  // quotes are taken out
      {"/s", true},                                          // letter case counts
      {"/S2 x/S", true}, {"", true},
  };
  for (bool wait : {true, false}) {
    VendorBranding vendor = Deploying();
    vendor.wait = wait;
    vendor.silentSwitches = {"/S", "/quiet"};
    WriteLauncher(vendor, {StoredRow("setup.exe", recorder_), DamagedRow()});
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(wait ? "waits, " : "does not wait, ") + c.arguments);
      const LaunchOutcome outcome = RunLauncher(Setup(c.arguments), 30000);
      const DWORD code = wait ? LaunchFailureExitCode(LaunchFailure::DamagedPayload) : 0;
      if (c.box) {
        ASSERT_NO_FATAL_FAILURE(ExpectFailureMessage(outcome, code));
      } else {
        ASSERT_EQ(outcome.error, "");
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.exitCode, code);
        EXPECT_TRUE(outcome.windows.empty()) << outcome.windows[0].text;
      }
      EXPECT_EQ(outcome.processesStarted, 0);
    }
  }
}

TEST_F(SetupE2eTest, AWaitWithNothingToStartEndsWith575AndWritesNothing) {
  // Written by another tool: the packer refuses both.
  static const struct {
    const char* what;
    std::string program;
  } cases[] = {
      {"no .exe stored", ""},
      {"the named program is not stored", "Product.msi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VendorBranding vendor = Deploying();
    vendor.program = c.program;
    WriteLauncher(vendor,
                  {StoredRow("readme.txt", BytesOf("read me")), StoredRow("tool.ex", recorder_)});
    const LaunchOutcome outcome = RunLauncher(Setup("/quiet"), 30000);
    ASSERT_EQ(outcome.error, "");
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitCode, 575u);
    EXPECT_TRUE(outcome.windows.empty()) << outcome.windows[0].text;
    EXPECT_EQ(outcome.processesStarted, 0);
    EXPECT_TRUE(EntriesOf(tempDir_).empty()) << "the launcher wrote files it then left";
  }
}

TEST_F(SetupE2eTest, ANamedExeIsStartedWhateverTheOrder) {
  VendorBranding vendor = Deploying();
  vendor.program = "SETUP.exe";
  WriteLauncher(vendor, {StoredRow("setup.exe", recorder_), StoredRow("helper.exe", recorder_),
                         StoredRow("readme.txt", BytesOf("r"))});
  const LaunchOutcome outcome = RunLauncher(Setup("/quiet"));
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_EQ(outcome.processesStarted, 1);
  Record record;
  ASSERT_TRUE(ReadRecord(PathOf("record.txt"), record));
  EXPECT_EQ(record.modulePath.substr(record.modulePath.size() - strlen("\\setup.exe")),
            "\\setup.exe");
  EXPECT_EQ(record.commandLine,
            "\"" + record.modulePath + "\" --path=\"" + launcher_ + "\" /quiet");
  EXPECT_TRUE(EntriesOf(tempDir_).empty());
}

// A value of the package's key, "" when there is none.
std::string ProductValue(const char* name) {
  char value[MAX_PATH] = "";
  DWORD size = sizeof value;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, ProductKey, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return "";
  }
  return value;
}

std::string SystemFolder() {
  char system[MAX_PATH];
  const UINT length = GetSystemDirectoryA(system, MAX_PATH);
  return length != 0 && length < MAX_PATH ? std::string(system) : std::string();
}

// Runs msiexec.exe with `arguments` and waits for it; its exit code.
DWORD RunMsiexec(const std::string& arguments) {
  std::string line = "\"" + SystemFolder() + "\\msiexec.exe\" " + arguments;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return GetLastError();
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

TEST_F(SetupE2eTest, AStoredPackageInstallsSilentlyAndItsExitCodeComesBack) {
  const char* built = getenv("STAGELIFT_E2E_MSI");
  ASSERT_NE(built, nullptr) << "msi_test.sh names the package wixl built";
  const Bytes package = ReadFileBytes(WindowsPath(built));
  ASSERT_FALSE(package.empty()) << built;
  const std::string copy = PathOf("Product.msi");
  ASSERT_TRUE(WriteFileBytes(copy, package));
  // What an earlier run may have left. Wine's msiexec holds the launch condition against
  // a removal too, so the property goes with it.
  RunMsiexec("/x \"" + copy + "\" /qn ACME_OK=1");
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, ProductKey);
  ASSERT_EQ(ProductValue("SetupExeDir"), "");

  VendorBranding vendor = Deploying();
  vendor.program = "product.MSI";
  vendor.silentSwitches = {"/qn"};
  WriteLauncher(vendor, {StoredRow("setup.exe", recorder_), StoredRow("Product.msi", package)});

  // The package's launch condition wants ACME_OK: without it msiexec fails the install.
  const LaunchOutcome refused = RunLauncher(Setup("/qn"));
  ASSERT_EQ(refused.error, "");
  EXPECT_TRUE(refused.exited);
  EXPECT_EQ(refused.exitCode, 1603u);
  EXPECT_TRUE(refused.windows.empty()) << refused.windows[0].text;
  EXPECT_EQ(ProductValue("SetupExeDir"), "");
  EXPECT_TRUE(EntriesOf(tempDir_).empty());

  const LaunchOutcome installed = RunLauncher(Setup("/qn ACME_OK=1"));
  ASSERT_EQ(installed.error, "");
  EXPECT_TRUE(installed.exited);
  EXPECT_EQ(installed.exitCode, 0u);
  EXPECT_TRUE(installed.windows.empty()) << installed.windows[0].text;
  // msiexec.exe installed it, never the stored setup.exe.
  EXPECT_GE(installed.processesStarted, 1);
  Record record;
  EXPECT_FALSE(ReadRecord(PathOf("record.txt"), record)) << "the stored setup.exe ran";
  EXPECT_EQ(ProductValue("SetupExeDir"), PathOf("dist folder"));
  EXPECT_EQ(ProductValue("SetupExeName"), "Acme Setup.exe");
  char programFiles[MAX_PATH];
  ASSERT_TRUE(ExpandEnvironmentStringsA("%ProgramFiles%", programFiles, MAX_PATH));
  const Bytes installedFile =
      ReadFileBytes(std::string(programFiles) + "\\Acme Deploy Test\\payload.txt");
  EXPECT_EQ(installedFile, BytesOf("installed by the package\n"));
  EXPECT_TRUE(EntriesOf(tempDir_).empty()) << "the work directory is still there";

  // The package goes again; Wine's removal leaves the values, which the test takes away.
  EXPECT_EQ(RunMsiexec("/x \"" + copy + "\" /qn ACME_OK=1"), 0u);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, ProductKey);
}

}  // namespace
