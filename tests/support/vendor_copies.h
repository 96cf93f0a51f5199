// A launcher image whose vendor texts resource the packer would never write: one copy
// per language given, each encoded as the packer encodes the neutral one. For tests that
// link stagelift_pack_image, of what the launcher and list, verify and --json make of a
// resource that shows one thing to one user's language and another to another's.
#ifndef STAGELIFT_TESTS_SUPPORT_VENDOR_COPIES_H_
#define STAGELIFT_TESTS_SUPPORT_VENDOR_COPIES_H_

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "format/vendor_texts.h"
#include "image/image_resources.h"
#include "image/resource_tree.h"
#include "image/vendor_texts_resource.h"

// `image` with its vendor texts resource's item holding `copies` (language, texts), in
// that order, in place of what it held. False with a message when a copy does not
// encode or the image cannot be rewritten; `image` is then untouched.
inline bool SetVendorTextsCopies(const std::vector<std::pair<uint16_t, VendorBranding>>& copies,
                                 std::vector<unsigned char>& image, std::string& error) {
  ResourceTree tree;
  if (!ReadImageResources(image, tree, error)) return false;
  ResourceType& type = ResourceTypeOf(tree, VendorTextsResourceType);
  ResourceItem* item = FindResourceItem(type, VendorTextsResourceNumber);
  if (item == nullptr) {
    type.items.emplace_back();
    item = &type.items.back();
    item->name = ResourceName::Number(VendorTextsResourceNumber);
  }
  item->languages.clear();
  for (const auto& [language, vendor] : copies) {
    ResourceLanguage copy;
    copy.language = ResourceName::Number(language);
    if (!EncodeVendorTexts(vendor, copy.data, error)) return false;
    item->languages.push_back(std::move(copy));
  }
  return WriteImageResources(tree, image, error);
}

#endif  // STAGELIFT_TESTS_SUPPORT_VENDOR_COPIES_H_
