// The fixture of the tests that drive stagelift-pack: a scratch directory holding a launcher
// image and a few files to pack.
#ifndef STAGELIFT_TESTS_PACK_PACK_TOOL_FIXTURE_H_
#define STAGELIFT_TESTS_PACK_PACK_TOOL_FIXTURE_H_

#include <string>
#include <vector>

#include "format/launcher_features.h"
#include "format/pe_image.h"
#include "image/resource_tree.h"
#include "support/bytes.h"
#include "support/pe_bytes.h"
#include "test_data.h"
#include "tool_runner.h"

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A PE image whose features resource names `features`, as Installer.exe carries it.
inline Bytes ImageReading(uint32_t features) {
  ResourceLanguage neutral;
  neutral.language = ResourceName::Number(0);
  neutral.data = {'S', 'L', 'f', 't'};
  for (int shift = 0; shift < 32; shift += 8) {
    neutral.data.push_back(static_cast<unsigned char>(features >> shift));
  }
  ResourceTree tree;
  tree.types.push_back({ResourceName::Number(LauncherFeaturesResourceType),
                        {{ResourceName::Number(LauncherFeaturesResourceNumber), {neutral}}}});
  const uint32_t rsrcAddress = 0x2000;
  Bytes section;
  std::string error;
  EXPECT_TRUE(SerializeResourceSection(tree, rsrcAddress, section, error)) << error;
  Bytes image = TestPeImage({{".text", Noise(3000, 1), 0x60000020u}, {".rsrc", section}});
  SetTestPeDirectory(image, PeDirectoryResource, rsrcAddress,
                     static_cast<uint32_t>(section.size()));
  return image;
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
