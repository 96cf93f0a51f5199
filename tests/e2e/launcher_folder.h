// The folders an end-to-end test of a branded launcher runs in: the launcher in a folder
// of its own with a space in its name, the folder it is started from, and the temporary
// folder it makes its work directory in; the recorder to store as the program.
#ifndef STAGELIFT_TESTS_E2E_LAUNCHER_FOLDER_H_
#define STAGELIFT_TESTS_E2E_LAUNCHER_FOLDER_H_

#include <string>
#include <vector>

#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "image/branding.h"
#include "support/win/scratch_directory.h"

class LauncherFolderTest : public ScratchDirectory {
 protected:
  // Makes "dist folder\", "start\" and "tmp\" in the scratch directory and reads the
  // recorder; fails the test when it cannot.
  void SetUp() override;

  // Writes the launcher at launcher_: `image` (an Installer.exe's bytes) with `branding`
  // applied, then a payload of `rows`. Fails the test when the branding is refused or the
  // file cannot be written.
  void WriteBrandedLauncher(Bytes image, const Branding& branding,
                            const std::vector<RawRow>& rows) const;

  // The launcher started from "start\" with `arguments`, its temporary folder tempDir_ and
  // the recorder's record in "record.txt".
  LaunchSetup Setup(const std::string& arguments = "") const;

  std::string launcher_;  // "dist folder\Acme Setup.exe"
  std::string tempDir_;   // "tmp\"
  Bytes recorder_;
};

#endif  // STAGELIFT_TESTS_E2E_LAUNCHER_FOLDER_H_
