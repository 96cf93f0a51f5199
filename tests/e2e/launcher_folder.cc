#include "e2e/launcher_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

void LauncherFolderTest::SetUp() {
  ScratchDirectory::SetUp();
  for (const char* sub : {"dist folder", "start", "tmp"}) {
    ASSERT_TRUE(CreateDirectoryA(PathOf(sub).c_str(), nullptr));
  }
  launcher_ = PathOf("dist folder\\Acme Setup.exe");
  tempDir_ = PathOf("tmp\\");
  recorder_ = ReadFileBytes(RecorderExePath());
  ASSERT_FALSE(recorder_.empty());
}

void LauncherFolderTest::WriteBrandedLauncher(Bytes image, const Branding& branding,
                                              const std::vector<RawRow>& rows) const {
  ASSERT_FALSE(image.empty());
  std::string error;
  ASSERT_TRUE(ApplyBranding(branding, {}, image, error)) << error;
  const Bytes payload = RawPayload(static_cast<uint32_t>(image.size()), rows);
  image.insert(image.end(), payload.begin(), payload.end());
  ASSERT_TRUE(WriteFileBytes(launcher_, image));
}

LaunchSetup LauncherFolderTest::Setup(const std::string& arguments) const {
  LaunchSetup setup;
  setup.program = launcher_;
  setup.arguments = arguments;
  setup.currentDirectory = PathOf("start");
  setup.tempDirectory = tempDir_;
  setup.recordPath = PathOf("record.txt");
  return setup;
}
