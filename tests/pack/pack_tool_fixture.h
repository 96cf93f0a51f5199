// The fixture of the tests that drive stagelift-pack: a scratch directory holding a launcher
// image and a few files to pack.
#ifndef STAGELIFT_TESTS_PACK_PACK_TOOL_FIXTURE_H_
#define STAGELIFT_TESTS_PACK_PACK_TOOL_FIXTURE_H_

#include <string>
#include <vector>

#include "support/bytes.h"
#include "test_data.h"
#include "tool_runner.h"

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class PackTool : public PackScratch {
 protected:
  void SetUp() override {
    PackScratch::SetUp();
    image_ = Bytes{'M', 'Z'};
    Bytes noise = Noise(70000, 11);
    image_.insert(image_.end(), noise.begin(), noise.end());
    Write("Installer.exe", image_);
    Write("app.exe", Mixed(700000));
    Write("lib.dll", Text(300000, 4));
    Write("empty.txt", {});
  }

  // Runs -o dir/OUTPUT --launcher dir/Installer.exe EXTRA... ITEM...
  ToolRun Pack(const std::vector<std::string>& items, const std::vector<std::string>& extra = {},
               const std::string& output = "Setup.exe") {
    std::vector<std::string> args = {"-o", PathOf(output), "--launcher", PathOf("Installer.exe")};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& item : items) args.push_back(item);
    return RunTool(args);
  }

  // app.exe, lib.dll, and empty.txt stored as readme.txt.
  std::vector<std::string> DefaultItems() {
    return {PathOf("app.exe"), PathOf("lib.dll"), "readme.txt=" + PathOf("empty.txt")};
  }

  Bytes image_;
};

#endif  // STAGELIFT_TESTS_PACK_PACK_TOOL_FIXTURE_H_
