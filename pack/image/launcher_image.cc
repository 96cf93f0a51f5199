#include "image/launcher_image.h"

#include <stdint.h>

#include "format/launcher_features.h"
#include "format/pe_image.h"
#include "image/image_resources.h"
#include "image/resource_tree.h"
#include "image/section_name.h"

bool CheckSectionsInsideImage(const std::vector<unsigned char>& image, std::string& error) {
  PeHeaders headers;
  if (!ParsePeHeaders(image.data(), image.size(), headers)) return true;
  for (uint16_t i = 0; i < headers.sectionCount; ++i) {
    PeSection section;
    if (!GetPeSection(image.data(), image.size(), headers, i, section)) return true;
    if (section.sizeOfRawData == 0) continue;
    // Summed in 64 bits: two 32-bit fields can add up past 4 GiB, and a wrapped sum would look
    // like an end inside the image.
    uint64_t end = static_cast<uint64_t>(section.pointerToRawData) + section.sizeOfRawData;
    if (end <= image.size()) continue;
    error = "its section " + QuotedSectionName(section) + " (raw data at bytes " +
            std::to_string(section.pointerToRawData) + " to " + std::to_string(end) +
            ") runs past the end of the image (" + std::to_string(image.size()) + " bytes)";
    return false;
  }
  return true;
}

uint32_t LauncherImageFeatures(const std::vector<unsigned char>& image) {
  ResourceTree tree;
  std::string error;
  if (!ReadImageResources(image, tree, error)) return 0;
  const ResourceType* type = FindResourceType(tree, LauncherFeaturesResourceType);
  if (type == nullptr) return 0;
  for (const ResourceItem& item : type->items) {
    if (!(item.name == ResourceName::Number(LauncherFeaturesResourceNumber))) continue;
    for (const ResourceLanguage& language : item.languages) {
      if (!(language.language == ResourceName::Number(0))) continue;
      uint32_t features;
      ReadLauncherFeatures(language.data.data(), language.data.size(), features);
      return features;
    }
  }
  return 0;
}
