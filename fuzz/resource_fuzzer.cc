// Fuzzes what branding reads from files it does not control: a resource section, an
// .ico file, a version record and a manifest, all from the same bytes. Besides the
// sanitizers' own checks, whatever is accepted must survive being written and read
// again: a written resource section or version record reads back and writes the same
// bytes, an accepted .ico's group directory reads back with an entry per image, and a
// rewritten manifest reads back with the level just set.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "image/icon_file.h"
#include "image/manifest_level.h"
#include "image/resource_tree.h"
#include "image/version_record.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr uint32_t SectionAddress = 0x15000;

void FuzzResourceSection(const uint8_t* data, size_t size) {
  ResourceTree tree;
  std::string error;
  if (!ParseResourceSection(data, size, SectionAddress, tree, error)) {
    Check(!error.empty());
    return;
  }
  // A tree read from a section counts what a table can count and is no larger than its
  // section, so it always writes.
  std::vector<unsigned char> written, rewritten;
  Check(SerializeResourceSection(tree, SectionAddress, written, error));
  ResourceTree again;
  Check(ParseResourceSection(written.data(), written.size(), SectionAddress, again, error));
  Check(SerializeResourceSection(again, SectionAddress, rewritten, error));
  Check(rewritten == written);
}

void FuzzIconFile(const uint8_t* data, size_t size) {
  std::vector<IconImage> images;
  std::string error;
  if (!ParseIconFile(data, size, images, error)) {
    Check(!error.empty());
    return;
  }
  std::vector<uint16_t> ids;
  for (size_t i = 0; i < images.size(); ++i) ids.push_back(static_cast<uint16_t>(i + 1));
  std::vector<unsigned char> group = EncodeIconGroup(images, ids);
  std::vector<IconGroupEntry> entries;
  Check(ParseIconGroup(group.data(), group.size(), entries));
  Check(entries.size() == images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    Check(entries[i].size == images[i].data.size());
    Check(entries[i].width == (images[i].width >= 256 ? 256 : images[i].width));
  }
}

void FuzzVersionRecord(const uint8_t* data, size_t size) {
  VersionBlock root;
  std::string error;
  if (ParseVersionBlock(data, size, root, error)) {
    std::vector<unsigned char> written;
    if (EncodeVersionBlock(root, written)) {
      VersionBlock again;
      Check(ParseVersionBlock(written.data(), written.size(), again, error));
      std::vector<unsigned char> rewritten;
      Check(EncodeVersionBlock(again, rewritten) && rewritten == written);
    }
  }
  VersionSummary summary;
  ReadVersionSummary(data, size, summary);
  VersionEdit edit;
  edit.strings = {{"CompanyName", "Acme"}};
  edit.setFileVersion = true;
  edit.fileVersion = {{1, 2, 3, 4}};
  std::vector<unsigned char> record(data, data + size);
  if (!record.empty() && EditVersionRecord(edit, record, error)) {
    Check(ReadVersionSummary(record.data(), record.size(), summary));
    Check(summary.fileVersion.parts[0] == 1 && summary.fileVersion.parts[3] == 4);
  }
}

void FuzzManifest(const uint8_t* data, size_t size) {
  std::string manifest(reinterpret_cast<const char*>(data), size);
  std::string level;
  ReadExecutionLevel(manifest, level);
  std::string error;
  if (SetExecutionLevel("highestAvailable", manifest, error)) {
    Check(ReadExecutionLevel(manifest, level));
    Check(level == "highestAvailable");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzResourceSection(data, size);
  FuzzIconFile(data, size);
  FuzzVersionRecord(data, size);
  FuzzManifest(data, size);
  return 0;
}
