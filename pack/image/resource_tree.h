// The resources of an executable image as plain data: a tree of types, names and
// languages whose leaves hold the bytes of each resource, read from the bytes of a
// resource section and written back as a complete new section. Portable: the packer,
// its tests and the fuzzer share it.
//
// A section is written in one pass from offsets computed beforehand: the directory
// tables (the root, then every type's, then every name's), the 16-byte data entries,
// the names' length-prefixed UTF-16 strings, then each resource's bytes at the next
// multiple of 8. Within each table the named entries come first, in ascending order of
// their names compared code unit by code unit (case-sensitive; the loader upper-cases a
// name it looks up, and resource compilers store names upper-cased), then the numbered
// ones in ascending order, as the loader's binary search requires.
#ifndef STAGELIFT_PACK_RESOURCE_TREE_H_
#define STAGELIFT_PACK_RESOURCE_TREE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Resource types (winuser.h's RT_*).
constexpr uint16_t ResourceTypeIcon = 3;
constexpr uint16_t ResourceTypeGroupIcon = 14;
constexpr uint16_t ResourceTypeVersion = 16;
constexpr uint16_t ResourceTypeManifest = 24;

// The language the packer gives resources it adds: English (United States), as the
// launcher's own resources have it.
constexpr uint16_t ResourceLanguageEnglishUs = 0x0409;

// A type, a name or a language: a number, or a string.
struct ResourceName {
  bool isNumber = true;
  uint16_t number = 0;
  std::u16string text;  // when !isNumber

  static ResourceName Number(uint16_t value) {
    ResourceName name;
    name.number = value;
    return name;
  }
  bool operator==(const ResourceName& other) const {
    return isNumber == other.isNumber && (isNumber ? number == other.number : text == other.text);
  }
};

// The order of entries in a directory table: strings first, compared code unit by code
// unit, then numbers ascending.
bool ResourceNameLess(const ResourceName& a, const ResourceName& b);

struct ResourceLanguage {
  ResourceName language;
  uint32_t codePage = 0;
  std::vector<unsigned char> data;
};

struct ResourceItem {
  ResourceName name;
  std::vector<ResourceLanguage> languages;
};

struct ResourceType {
  ResourceName type;
  std::vector<ResourceItem> items;
};

struct ResourceTree {
  std::vector<ResourceType> types;
};

// Parses the `size` bytes of a resource section that is loaded at `sectionAddress`. True
// when they hold a root directory of types, each entry a directory of names, each of
// those a directory of languages, each of those a data entry whose bytes lie inside the
// `size` bytes; every table, entry and string inside them; no directory reached twice;
// and resource bytes, and names (each counted as often as an entry names it), that do
// not add up to more than the section holds. On false `error`
// says what is wrong and `tree` holds nothing of use. The order of entries is kept as
// found; nothing outside the bytes given is read.
bool ParseResourceSection(const unsigned char* bytes, size_t size, uint32_t sectionAddress,
                          ResourceTree& tree, std::string& error);

// Writes into `out` the bytes of a resource section holding `tree`, loaded at
// `sectionAddress` (the data entries hold addresses). Entries are sorted as the format
// requires; a type, name or language without anything under it is left out. The same
// tree always gives the same bytes. Every offset is computed in 64 bits before it is
// written: false, with `out` empty and the reason in `error`, when a table would hold
// more than 65535 named or 65535 numbered entries (its two 16-bit counts), when the
// section would reach 2 GiB, or when its data would lie past 4 GiB in memory.
bool SerializeResourceSection(const ResourceTree& tree, uint32_t sectionAddress,
                              std::vector<unsigned char>& out, std::string& error);

// The type with number `type`, or null.
ResourceType* FindResourceType(ResourceTree& tree, uint16_t type);
const ResourceType* FindResourceType(const ResourceTree& tree, uint16_t type);

// The type with number `type`, added (with no names) when the tree has none.
ResourceType& ResourceTypeOf(ResourceTree& tree, uint16_t type);

// The item of `type` named by number `name`, or null.
ResourceItem* FindResourceItem(ResourceType& type, uint16_t name);

// The first item of `type` in the order of a directory table, or null when it has none.
const ResourceItem* FirstResourceItem(const ResourceType& type);

#endif  // STAGELIFT_PACK_RESOURCE_TREE_H_
