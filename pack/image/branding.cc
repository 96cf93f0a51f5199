#include "image/branding.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>

#include "format/launcher_features.h"
#include "format/vendor_texts.h"
#include "image/icon_file.h"
#include "image/image_resources.h"
#include "image/launcher_image.h"
#include "image/manifest_level.h"
#include "image/resource_tree.h"
#include "io/text_encoding.h"

namespace {

constexpr uint16_t ManifestNumber = 1;  // the manifest the loader reads for an executable
constexpr uint16_t VersionNumberOne = 1;

// The image numbers that the groups of `items` list, except the item `skip`.
std::set<uint16_t> ListedImages(const std::vector<ResourceItem>& items, const ResourceItem* only,
                                const ResourceItem* skip) {
  // A null `only` admits all groups and a null `skip` leaves none out. Both are compared by
  // address, so they must point into `items` itself. A group that does not parse adds no numbers,
  // so its images do not count as listed.
  std::set<uint16_t> ids;
  for (const ResourceItem& item : items) {
    if (&item == skip || (only != nullptr && &item != only)) continue;
    for (const ResourceLanguage& language : item.languages) {
      std::vector<IconGroupEntry> entries;
      if (!ParseIconGroup(language.data.data(), language.data.size(), entries)) continue;
      for (const IconGroupEntry& entry : entries) ids.insert(entry.id);
    }
  }
  return ids;
}

// Swaps the first icon group and the images that only it uses for `icons`. Both types are
// requested before a reference to either is kept, so that adding the second cannot leave a
// reference to the first stale.
bool ReplaceIcon(const std::vector<IconImage>& icons, ResourceTree& tree, std::string& error) {
  ResourceTypeOf(tree, ResourceTypeIcon);
  ResourceTypeOf(tree, ResourceTypeGroupIcon);
  ResourceType& images = *FindResourceType(tree, ResourceTypeIcon);
  ResourceType& groups = *FindResourceType(tree, ResourceTypeGroupIcon);

  const ResourceItem* first = FirstResourceItem(groups);
  ResourceName groupName = first != nullptr ? first->name : ResourceName::Number(1);
  // The new images and the new group all take their language and code page from here: those of the
  // old group's first language, or US English when there is no group.
  ResourceLanguage layout;
  layout.language = ResourceName::Number(ResourceLanguageEnglishUs);
  if (first != nullptr) {
    layout.language = first->languages[0].language;
    layout.codePage = first->languages[0].codePage;
  }
  // An image that another group lists as well must stay. If the first group lists 1, 2 and 3 and
  // another lists 3, then 1 and 2 are erased, and three new images get the numbers 1, 2 and 4.
  std::set<uint16_t> dropped = ListedImages(groups.items, first, nullptr);
  std::set<uint16_t> kept = ListedImages(groups.items, nullptr, first);
  // An image without any language is no image (the section is written without it), so
  // it goes too and its number is free: otherwise a second branding would find the
  // number free and give the images other numbers than the first did.
  images.items.erase(std::remove_if(images.items.begin(), images.items.end(),
                                    [&](const ResourceItem& item) {
                                      return item.languages.empty() ||
                                             (item.name.isNumber &&
                                              dropped.count(item.name.number) != 0 &&
                                              kept.count(item.name.number) == 0);
                                    }),
                     images.items.end());
  std::set<uint16_t> used;
  for (const ResourceItem& item : images.items) {
    if (item.name.isNumber) used.insert(item.name.number);
  }
  std::vector<uint16_t> ids;
  // The counter is wider than the 16-bit numbers it hands out; a uint16_t would wrap from 0xFFFF
  // to 0 and the loop could not end when numbers run out. Number 0 is not given out.
  for (uint32_t id = 1; id <= 0xFFFF && ids.size() < icons.size(); ++id) {
    if (used.count(static_cast<uint16_t>(id)) == 0) ids.push_back(static_cast<uint16_t>(id));
  }
  // The old images are already gone from the tree here, so after a failure the tree must not be
  // written.
  if (ids.size() < icons.size()) {
    error = "the launcher image has no room for " + std::to_string(icons.size()) + " more icons";
    return false;
  }
  for (size_t i = 0; i < icons.size(); ++i) {
    ResourceItem item;
    item.name = ResourceName::Number(ids[i]);
    ResourceLanguage language = layout;
    language.data = icons[i].data;
    item.languages.push_back(std::move(language));
    images.items.push_back(std::move(item));
  }
  ResourceItem* group = nullptr;
  for (ResourceItem& item : groups.items) {
    if (item.name == groupName) group = &item;
  }
  // Reached with null when the image had no group to replace; the new group then gets number 1,
  // chosen above.
  if (group == nullptr) {
    groups.items.emplace_back();
    group = &groups.items.back();
    group->name = groupName;
  }
  // ids[i] is the number under which icons[i] was added above, so the group's entries point at the
  // right images. Assigning a list of one language drops the group's other languages, whose
  // entries could name erased images.
  layout.data = EncodeIconGroup(icons, ids);
  group->languages = {layout};
  return true;
}

// Edits the first version item in each of its languages, so that they agree whichever one is
// shown. Without such an item, EditVersionRecord starts from empty data, and the new item joins
// the tree only if that succeeds. A failure in a later language leaves the earlier ones edited in
// the tree.
bool EditVersion(const VersionEdit& edit, ResourceTree& tree, std::string& error) {
  ResourceType& versions = ResourceTypeOf(tree, ResourceTypeVersion);
  const ResourceItem* first = FirstResourceItem(versions);
  if (first == nullptr) {
    ResourceItem item;
    item.name = ResourceName::Number(VersionNumberOne);
    ResourceLanguage language;
    language.language = ResourceName::Number(ResourceLanguageEnglishUs);
    if (!EditVersionRecord(edit, language.data, error)) return false;
    item.languages.push_back(std::move(language));
    versions.items.push_back(std::move(item));
    return true;
  }
  // `first` points to a const item, so the loop finds the same item again by address to get at it
  // for writing.
  for (ResourceItem& item : versions.items) {
    if (&item != first) continue;
    for (ResourceLanguage& language : item.languages) {
      if (!EditVersionRecord(edit, language.data, error)) return false;
    }
  }
  return true;
}

// Sets the level in each language of the manifest, since any of them could be the one that is
// used. The manifest's bytes pass through a string and back, and its length may change.
bool SetLevel(const std::string& level, ResourceTree& tree, std::string& error) {
  ResourceType& manifests = ResourceTypeOf(tree, ResourceTypeManifest);
  ResourceItem* item = FindResourceItem(manifests, ManifestNumber);
  // An item without languages holds no manifest text to edit, so it is treated like a missing one
  // but keeps its place in the tree.
  if (item == nullptr || item->languages.empty()) {
    std::string text = MinimalManifest(level);
    ResourceLanguage language;
    language.language = ResourceName::Number(ResourceLanguageEnglishUs);
    language.data.assign(text.begin(), text.end());
    if (item == nullptr) {
      manifests.items.emplace_back();
      item = &manifests.items.back();
      item->name = ResourceName::Number(ManifestNumber);
    }
    item->languages.push_back(std::move(language));
    return true;
  }
  for (ResourceLanguage& language : item->languages) {
    std::string text(language.data.begin(), language.data.end());
    if (!SetExecutionLevel(level, text, error)) return false;
    language.data.assign(text.begin(), text.end());
  }
  return true;
}

// The vendor texts resource replaces any the image had, in the neutral language, which
// the loader's search finds whatever the user's language.
bool SetVendorTexts(const VendorBranding& vendor, ResourceTree& tree, std::string& error) {
  ResourceLanguage language;
  language.language = ResourceName::Number(0);
  // Encoded before the type is looked up or added, so texts that cannot be encoded leave the tree
  // as it was.
  if (!EncodeVendorTexts(vendor, language.data, error)) return false;
  ResourceType& type = ResourceTypeOf(tree, VendorTextsResourceType);
  ResourceItem* item = FindResourceItem(type, VendorTextsResourceNumber);
  if (item == nullptr) {
    type.items.emplace_back();
    item = &type.items.back();
    item->name = ResourceName::Number(VendorTextsResourceNumber);
  }
  // The whole list is replaced, so no older text in another language stays beside the neutral one.
  item->languages = {std::move(language)};
  return true;
}

// The data of the first language of item `name` of `type`, or null.
const std::vector<unsigned char>* FindData(const ResourceTree& tree, uint16_t type,
                                           const ResourceName& name) {
  // The result points into `tree` and holds only while the tree lives unchanged. Items without a
  // language are passed over.
  const ResourceType* found = FindResourceType(tree, type);
  if (found == nullptr) return nullptr;
  for (const ResourceItem& item : found->items) {
    if (item.name == name && !item.languages.empty()) return &item.languages[0].data;
  }
  return nullptr;
}

// Every language of the vendor texts resource's item, in the item's order.
std::vector<VendorTextsCopy> VendorTextsCopies(const ResourceTree& tree) {
  std::vector<VendorTextsCopy> copies;
  const ResourceType* type = FindResourceType(tree, VendorTextsResourceType);
  if (type == nullptr) return copies;
  for (const ResourceItem& item : type->items) {
    if (!(item.name == ResourceName::Number(VendorTextsResourceNumber))) continue;
    for (const ResourceLanguage& language : item.languages) {
      VendorTextsCopy copy;
      copy.languageIsNumber = language.language.isNumber;
      copy.language = language.language.number;
      if (!copy.languageIsNumber) copy.languageName = Utf16ToUtf8(language.language.text);
      copy.bytes = language.data;
      copies.push_back(std::move(copy));
    }
  }
  return copies;
}

}  // namespace

bool ApplyBranding(const Branding& branding, const std::vector<unsigned char>& iconFile,
                   std::vector<unsigned char>& image, std::string& error) {
  std::vector<IconImage> icons;
  std::string problem;
  if (!branding.iconPath.empty() &&
      !ParseIconFile(iconFile.data(), iconFile.size(), icons, problem)) {
    error = "icon " + branding.iconPath + ": " + problem;
    return false;
  }
  ResourceTree tree;
  if (!ReadImageResources(image, tree, problem)) {
    error = "the launcher image cannot be branded: " + problem;
    return false;
  }
  // A launcher from before the options would refuse the whole resource, and with it the
  // vendor's texts and names, and start the program without them.
  if (branding.vendor.AnyOption() &&
      (LauncherImageFeatures(image) & LauncherFeatureDeploymentOptions) == 0) {
    error = std::string("the launcher image does not read ") +
            (branding.vendor.passArguments ? "--pass-arguments" : "--wait") +
            " (it is older than the deployment options and would ignore the vendor's texts, "
            "names and options); pack from an Installer.exe of this version";
    return false;
  }
  // The progress window needs a launcher that shows it, and the resource's version 3.
  if (branding.vendor.AnyProgressOption() &&
      (LauncherImageFeatures(image) & LauncherFeatureProgressWindow) == 0) {
    error = std::string("the launcher image does not show the progress window of ") +
            (branding.vendor.progress ? "--progress" : "--progress-text") +
            " (it is older than the progress window and would ignore the vendor's texts, "
            "names and options); pack from an Installer.exe of this version";
    return false;
  }
  if (branding.vendor.AnySetupOption() &&
      (LauncherImageFeatures(image) & LauncherFeatureSetupOptions) == 0) {
    error = std::string("the launcher image does not read ") +
            (!branding.vendor.program.empty()          ? "--program"
             : !branding.vendor.silentSwitches.empty() ? "--silent-switch"
                                                       : "--progress") +
            " (it is older than the vendor texts' version 3 and would ignore the vendor's "
            "texts, names and options); pack from an Installer.exe of this version";
    return false;
  }
  bool edited =
      (branding.iconPath.empty() || ReplaceIcon(icons, tree, problem)) &&
      (!branding.EditsVersion() || EditVersion(branding.version, tree, problem)) &&
      (branding.executionLevel.empty() || SetLevel(branding.executionLevel, tree, problem)) &&
      (!branding.vendor.Any() || SetVendorTexts(branding.vendor, tree, problem));
  if (!edited || !WriteImageResources(tree, image, problem)) {
    error = "the launcher image cannot be branded: " + problem;
    return false;
  }
  return true;
}

BrandingSummary SummarizeBranding(const std::vector<unsigned char>& image) {
  BrandingSummary summary;
  ResourceTree tree;
  std::string error;
  if (!ReadImageResources(image, tree, error)) return summary;
  if (const ResourceType* groups = FindResourceType(tree, ResourceTypeGroupIcon)) {
    const ResourceItem* first = FirstResourceItem(*groups);
    std::vector<IconGroupEntry> entries;
    if (first != nullptr &&
        ParseIconGroup(first->languages[0].data.data(), first->languages[0].data.size(), entries)) {
      summary.haveIcon = true;
      for (const IconGroupEntry& entry : entries) {
        const std::vector<unsigned char>* data =
            FindData(tree, ResourceTypeIcon, ResourceName::Number(entry.id));
        bool png = data != nullptr && data->size() >= 4 && memcmp(data->data(), "\x89PNG", 4) == 0;
        summary.icons.push_back({entry.width, entry.height, entry.bitCount, png});
      }
    }
  }
  if (const ResourceType* versions = FindResourceType(tree, ResourceTypeVersion)) {
    const ResourceItem* first = FirstResourceItem(*versions);
    summary.haveVersion =
        first != nullptr && ReadVersionSummary(first->languages[0].data.data(),
                                               first->languages[0].data.size(), summary.version);
  }
  const std::vector<unsigned char>* manifest =
      FindData(tree, ResourceTypeManifest, ResourceName::Number(ManifestNumber));
  if (manifest != nullptr) {
    ReadExecutionLevel(std::string(manifest->begin(), manifest->end()), summary.executionLevel);
  }
  summary.vendorTexts = VendorTextsCopies(tree);
  return summary;
}

std::string DescribeBranding(const std::vector<unsigned char>& image) {
  BrandingSummary summary = SummarizeBranding(image);
  std::string text;
  if (summary.haveIcon) {
    text += "icon:";
    for (size_t i = 0; i < summary.icons.size(); ++i) {
      const IconSummary& icon = summary.icons[i];
      text += (i == 0 ? " " : ", ") + std::to_string(icon.width) + "x" +
              std::to_string(icon.height) + " " + std::to_string(icon.bitCount) + " bpp" +
              (icon.png ? " PNG" : "");
    }
    text += "\n";
  }
  if (summary.haveVersion) {
    text += "file version: " + FormatVersionNumber(summary.version.fileVersion) + "\n";
    text += "product version: " + FormatVersionNumber(summary.version.productVersion) + "\n";
    for (const auto& [name, value] : summary.version.strings) {
      text += PrintableText(name) + ": " + PrintableText(value) + "\n";
    }
  }
  if (!summary.executionLevel.empty()) {
    text += "execution level: " + PrintableText(summary.executionLevel) + "\n";
  }
  if (VendorTextsAreNeutralOnly(summary)) {
    const VendorTextsCopy& copy = summary.vendorTexts[0];
    text += DescribeVendorTexts(copy.bytes.data(), copy.bytes.size());
  } else if (!summary.vendorTexts.empty()) {
    // Every copy, each of which some user's language would pick, so none stays unseen.
    text += "vendor texts: not one neutral copy (the launcher uses its own)\n";
    for (const VendorTextsCopy& copy : summary.vendorTexts) {
      text += "vendor texts (language " + VendorTextsLanguageText(copy) + "):\n";
      std::string lines = DescribeVendorTexts(copy.bytes.data(), copy.bytes.size());
      for (size_t start = 0; start < lines.size();) {
        size_t end = lines.find('\n', start);
        text += "  " + lines.substr(start, end + 1 - start);
        start = end + 1;
      }
    }
  }
  return text;
}

void AddVersionNameDefaults(const std::string& outputName, Branding& branding) {
  if (!branding.EditsVersion()) return;
  const size_t dot = outputName.rfind('.');
  const std::string stem = dot == std::string::npos ? outputName : outputName.substr(0, dot);
  for (const auto& [name, value] :
       {std::pair<std::string, std::string>{"OriginalFilename", outputName},
        std::pair<std::string, std::string>{"InternalName", stem}}) {
    bool given = false;
    for (const auto& string : branding.version.strings) given = given || string.first == name;
    if (!given && !value.empty()) branding.version.strings.push_back({name, value});
  }
  branding.version.removeOthers = true;
  branding.version.keptStrings = {"FileVersion", "ProductVersion"};
}

std::vector<std::pair<std::string, std::string>> KeptLauncherStrings(
    const Branding& branding, const std::vector<unsigned char>& image) {
  std::vector<std::pair<std::string, std::string>> kept;
  if (!branding.EditsVersion()) return kept;
  BrandingSummary summary = SummarizeBranding(image);
  const VersionEdit& version = branding.version;
  for (const auto& [name, value] : summary.version.strings) {
    bool given = (name == "FileVersion" && version.setFileVersion) ||
                 (name == "ProductVersion" && version.setProductVersion);
    for (const auto& string : version.strings) given = given || string.first == name;
    if (!given) kept.push_back({name, value});
  }
  return kept;
}

bool VendorTextsAreNeutralOnly(const BrandingSummary& summary) {
  bool neutral = false;
  for (const VendorTextsCopy& copy : summary.vendorTexts) {
    neutral = neutral || (copy.languageIsNumber && copy.language == VendorTextsResourceLanguage);
  }
  return IsVendorTextsItemUsable(summary.vendorTexts.size(), neutral);
}

std::string VendorTextsLanguageText(const VendorTextsCopy& copy) {
  if (!copy.languageIsNumber) return Quoted(copy.languageName);
  if (copy.language == VendorTextsResourceLanguage) return "neutral";
  char hex[8];
  snprintf(hex, sizeof hex, "0x%04x", copy.language);
  return hex;
}

VendorTextsState CheckVendorTexts(const std::vector<unsigned char>& image) {
  ResourceTree tree;
  std::string error;
  if (!ReadImageResources(image, tree, error)) return VendorTextsState::Absent;
  BrandingSummary summary;
  summary.vendorTexts = VendorTextsCopies(tree);
  if (summary.vendorTexts.empty()) return VendorTextsState::Absent;
  if (!VendorTextsAreNeutralOnly(summary)) return VendorTextsState::OtherLanguage;
  VendorTexts texts;
  const std::vector<unsigned char>& bytes = summary.vendorTexts[0].bytes;
  return ReadVendorTexts(bytes.data(), bytes.size(), texts) ? VendorTextsState::Valid
                                                            : VendorTextsState::Damaged;
}

uint16_t ImageVendorOptions(const std::vector<unsigned char>& image) {
  return ImageVendorSettings(image).options;
}

VendorLaunchSettings ImageVendorSettings(const std::vector<unsigned char>& image) {
  return SummaryVendorSettings(SummarizeBranding(image));
}

VendorLaunchSettings SummaryVendorSettings(const BrandingSummary& summary) {
  if (!VendorTextsAreNeutralOnly(summary)) return VendorLaunchSettings();
  const std::vector<unsigned char>& bytes = summary.vendorTexts[0].bytes;
  return ReadVendorLaunchSettings(bytes.data(), bytes.size());
}
