#include "image/resource_tree.h"

#include <algorithm>
#include <set>

#include "format/byte_reader.h"
#include "image/byte_writer.h"
#include "io/text_encoding.h"

namespace {

constexpr uint32_t DirectoryHeaderSize = 16;
constexpr uint32_t DirectoryEntrySize = 8;
constexpr uint32_t DataEntrySize = 16;
// Has two meanings in a table entry: in the name field it marks the offset of a string, in the
// target field the offset of a table. Offsets therefore have 31 bits, which is why PlanOffsets
// also uses this value as its size limit.
constexpr uint32_t HighBit = 0x80000000u;
constexpr size_t DataAlignment = 8;

const char* const LevelNames[] = {"type", "name", "language"};

// Serves one parse: the offsets seen and the byte totals build up over the whole walk and are not
// reset. It borrows both the bytes and the error string, so they must outlive it.
class SectionParser {
 public:
  SectionParser(const unsigned char* bytes, size_t size, uint32_t sectionAddress,
                std::string& error)
      : bytes_(bytes), size_(size), sectionAddress_(sectionAddress), error_(error) {}

  // Each node is moved into its parent only once everything below it has been read, so a failure
  // leaves the types finished earlier in `tree`. The depth is fixed by the three nested loops, not
  // by the input.
  bool ParseRoot(ResourceTree& tree) {
    std::vector<Entry> entries;
    if (!ReadTable(0, 0, entries)) return false;
    for (const Entry& entry : entries) {
      ResourceType type;
      type.type = entry.name;
      std::vector<Entry> names;
      if (!ReadTable(entry.target, 1, names)) return false;
      for (const Entry& nameEntry : names) {
        ResourceItem item;
        item.name = nameEntry.name;
        std::vector<Entry> languages;
        if (!ReadTable(nameEntry.target, 2, languages)) return false;
        for (const Entry& languageEntry : languages) {
          ResourceLanguage language;
          language.language = languageEntry.name;
          if (!ReadData(languageEntry.target, language)) return false;
          item.languages.push_back(std::move(language));
        }
        type.items.push_back(std::move(item));
      }
      tree.types.push_back(std::move(type));
    }
    return true;
  }

 private:
  struct Entry {
    ResourceName name;
    uint32_t target;  // a table's offset on levels 0 and 1, a data entry's on level 2
  };

  bool Fail(const std::string& message) {
    error_ = message;
    return false;
  }

  // Uses a reader of its own, so the position of ReadTable's reader within its entries is not
  // disturbed.
  bool ReadName(uint32_t offset, std::u16string& text) {
    ByteReader reader(bytes_, size_);
    uint16_t length;
    if (!reader.Seek(offset) || !reader.ReadU16(length)) {
      return Fail("a name lies past the end of the section");
    }
    if (reader.remaining() / 2 < length) return Fail("a name runs past the end of the section");
    // Entries may share a string, but every copy is counted: what the names take in
    // memory stays within the section's size, however many entries point at one name.
    nameTotal_ += 2 + 2 * static_cast<uint64_t>(length);
    // In a section of 100 bytes, a name of 30 units counts 62; a second entry pointing at the same
    // string brings the total to 124 and the parse fails.
    if (nameTotal_ > size_) return Fail("the names add up to more than the section holds");
    text.clear();
    for (uint16_t i = 0; i < length; ++i) {
      uint16_t unit = 0;
      // The result needs no check, as the remaining bytes were compared with the length above.
      reader.ReadU16(unit);
      text.push_back(static_cast<char16_t>(unit));
    }
    return true;
  }

  // Reads the table at `offset` on `level` (0 types, 1 names, 2 languages).
  bool ReadTable(uint32_t offset, int level, std::vector<Entry>& entries) {
    std::string what = std::string("a ") + LevelNames[level] + " table";
    // One set serves the three levels, so a table cannot be shared between levels either, and an
    // entry that leads back to the root at offset 0 is refused.
    if (!visited_.insert(offset).second) return Fail(what + " is reached twice");
    ByteReader reader(bytes_, size_);
    uint16_t named, numbered;
    // The 12 skipped bytes are the characteristics, time stamp and version, which the tree does
    // not keep; WritePlannedSection writes them as zeros.
    if (!reader.Seek(offset) || !reader.Skip(12) || !reader.ReadU16(named) ||
        !reader.ReadU16(numbered)) {
      return Fail(what + " lies past the end of the section");
    }
    size_t count = static_cast<size_t>(named) + numbered;
    // Dividing what remains keeps the comparison free of overflow. It also bounds the entries by
    // the section's size before any is stored, and lets the loop read both fields without
    // checking.
    if (reader.remaining() / DirectoryEntrySize < count) {
      return Fail(what + " runs past the end of the section");
    }
    for (size_t i = 0; i < count; ++i) {
      uint32_t nameField = 0, targetField = 0;
      reader.ReadU32(nameField);
      reader.ReadU32(targetField);
      Entry entry;
      // Named entries must fill the first `named` places. With 1 named and 2 numbered, entry 0
      // must have the high bit set and entries 1 and 2 must not.
      if (((nameField & HighBit) != 0) != (i < named)) {
        return Fail(what + "'s named and numbered entries do not match its counts");
      }
      if (nameField & HighBit) {
        entry.name.isNumber = false;
        if (!ReadName(nameField & ~HighBit, entry.name.text)) return false;
      } else {
        if (nameField > 0xFFFF) return Fail(what + " holds a number above 65535");
        entry.name.number = static_cast<uint16_t>(nameField);
      }
      bool isTable = (targetField & HighBit) != 0;
      // Levels 0 and 1 must lead to tables and level 2 to data entries, so the caller can follow
      // `target` without looking at the bit again.
      if (isTable != (level < 2)) {
        return Fail(level < 2 ? what + " holds data where a table belongs"
                              : what + " holds a table where data belongs");
      }
      entry.target = targetField & ~HighBit;
      entries.push_back(std::move(entry));
    }
    return true;
  }

  // A data entry holds an address in the loaded image, not an offset in the section, so the
  // section's own address is subtracted to find the bytes.
  bool ReadData(uint32_t offset, ResourceLanguage& language) {
    if (!dataEntries_.insert(offset).second) return Fail("a data entry is reached twice");
    ByteReader reader(bytes_, size_);
    uint32_t address, length;
    if (!reader.Seek(offset) || !reader.ReadU32(address) || !reader.ReadU32(length) ||
        !reader.ReadU32(language.codePage) || !reader.Skip(4)) {
      return Fail("a data entry lies past the end of the section");
    }
    // The order matters: each test keeps the unsigned subtraction in the next from wrapping. For a
    // section of 0x200 bytes at 0x5000, address 0x5180 leaves 0x80 bytes, so a length of 0x80
    // passes and 0x81 fails.
    if (address < sectionAddress_ || address - sectionAddress_ > size_ ||
        size_ - (address - sectionAddress_) < length) {
      return Fail("a resource's bytes lie outside the section");
    }
    // Blocks that each lie inside the section but add up to more than its size must share bytes.
    // Testing the sum before the copy keeps the copied data within the section's size.
    dataTotal_ += length;
    if (dataTotal_ > size_) return Fail("the resources' bytes overlap");
    const unsigned char* start = bytes_ + (address - sectionAddress_);
    language.data.assign(start, start + length);
    return true;
  }

  const unsigned char* bytes_;
  size_t size_;
  uint32_t sectionAddress_;
  std::string& error_;
  std::set<uint32_t> visited_;
  std::set<uint32_t> dataEntries_;
  uint64_t dataTotal_ = 0;
  uint64_t nameTotal_ = 0;  // bytes of every name read, each time it is read
};

// A directory table to write: its entries in order, each the name and the node below.
template <typename Node>
std::vector<const Node*> Sorted(const std::vector<Node>& nodes,
                                const ResourceName& (*nameOf)(const Node&)) {
  std::vector<const Node*> sorted;
  for (const Node& node : nodes) sorted.push_back(&node);
  // The sort is stable, so entries with equal names keep their order in the tree and the output
  // stays the same from run to run.
  std::stable_sort(sorted.begin(), sorted.end(), [nameOf](const Node* a, const Node* b) {
    return ResourceNameLess(nameOf(*a), nameOf(*b));
  });
  return sorted;
}

const ResourceName& TypeName(const ResourceType& node) { return node.type; }
const ResourceName& ItemName(const ResourceItem& node) { return node.name; }
const ResourceName& LanguageName(const ResourceLanguage& node) { return node.language; }

// Counts languages, not bytes: a resource whose data is empty still gets its entries and is
// written with length 0.
bool HasData(const ResourceItem& item) { return !item.languages.empty(); }
bool HasData(const ResourceType& type) {
  return std::any_of(type.items.begin(), type.items.end(),
                     [](const ResourceItem& item) { return HasData(item); });
}

// A section to write: its directory tables in the order they are written, each entry
// with what it leads to, the leaves, and where everything goes.
struct SectionPlan {
  struct Table {
    std::string what;  // "the name table of type 3", for messages
    std::vector<const ResourceName*> names;
    std::vector<size_t> targets;  // the table index below, or the leaf index on level 2
  };
  std::vector<Table> tables;
  size_t levelTwoStart = 0;  // the first language table
  std::vector<const ResourceLanguage*> leaves;
  std::vector<const ResourceName*> strings;  // in the order they are written
  // Offsets from the section's start, computed in 64 bits and checked before they are
  // narrowed into the section's 32-bit fields.
  std::vector<uint64_t> tableOffsets;
  uint64_t dataEntriesOffset = 0;
  std::vector<uint64_t> stringOffsets;
  std::vector<uint64_t> dataOffsets;
  uint64_t size = 0;
};

std::string NameText(const ResourceName& name) {
  return name.isNumber ? std::to_string(name.number) : "\"" + Utf16ToUtf8(name.text) + "\"";
}

// The tables: the root, then one name table per type in type order, then one language
// table per name, each sorted as the format requires, leaving out what holds no data.
void PlanTables(const ResourceTree& tree, SectionPlan& plan) {
  // Table 0 is the root and is present even for an empty tree, which then becomes a 16-byte
  // section with both counts zero.
  plan.tables.assign(1, SectionPlan::Table());
  plan.tables[0].what = "the type table";
  std::vector<const ResourceType*> types;
  for (const ResourceType* type : Sorted(tree.types, TypeName)) {
    if (HasData(*type)) types.push_back(type);
  }
  std::vector<std::vector<const ResourceItem*>> itemsOfType;
  for (const ResourceType* type : types) {
    std::vector<const ResourceItem*> items;
    for (const ResourceItem* item : Sorted(type->items, ItemName)) {
      if (HasData(*item)) items.push_back(item);
    }
    itemsOfType.push_back(items);
    plan.tables[0].names.push_back(&type->type);
    // The size before the append is the index the new table will get, so the target has to be
    // recorded first.
    plan.tables[0].targets.push_back(plan.tables.size());
    plan.tables.emplace_back();
    plan.tables.back().what = "the name table of type " + NameText(type->type);
  }
  // With two types the root is table 0, their name tables are 1 and 2, and the language tables
  // start at 3. WritePlannedSection uses this border to tell table targets from leaf targets.
  plan.levelTwoStart = plan.tables.size();
  for (size_t t = 0; t < types.size(); ++t) {
    for (const ResourceItem* item : itemsOfType[t]) {
      // Fetched anew for each item, because the push_back at the end of the loop may move the
      // tables and leave an older reference dangling.
      SectionPlan::Table& typeTable = plan.tables[1 + t];
      typeTable.names.push_back(&item->name);
      typeTable.targets.push_back(plan.tables.size());
      SectionPlan::Table languageTable;
      languageTable.what = "the language table of type " + NameText(types[t]->type) + ", name " +
                           NameText(item->name);
      for (const ResourceLanguage* language : Sorted(item->languages, LanguageName)) {
        languageTable.names.push_back(&language->language);
        languageTable.targets.push_back(plan.leaves.size());
        plan.leaves.push_back(language);
      }
      plan.tables.push_back(std::move(languageTable));
    }
  }
}

// A table counts its named and its numbered entries in two 16-bit fields.
bool CheckCounts(const SectionPlan& plan, std::string& error) {
  for (const SectionPlan::Table& table : plan.tables) {
    size_t named = 0;
    for (const ResourceName* name : table.names) named += name->isNumber ? 0 : 1;
    size_t numbered = table.names.size() - named;
    size_t most = std::max(named, numbered);
    if (most > 0xFFFF) {
      error = table.what + " would hold " + std::to_string(most) +
              (most == named ? " named" : " numbered") +
              " entries; a table counts at most 65535 of each kind";
      return false;
    }
  }
  return true;
}

// Offsets: the tables, the data entries, the strings, then each resource's bytes at the
// next multiple of 8. False when the section would reach 2 GiB (its tables address
// what they lead to in 31 bits) or its data would lie at addresses past 4 GiB.
bool PlanOffsets(uint32_t sectionAddress, SectionPlan& plan, std::string& error) {
  uint64_t offset = 0;
  for (const SectionPlan::Table& table : plan.tables) {
    plan.tableOffsets.push_back(offset);
    // One type, one name and one language, all numbered, give three tables of 24 bytes; the data
    // entry then starts at 72 and the first data at 88.
    offset += DirectoryHeaderSize + DirectoryEntrySize * static_cast<uint64_t>(table.names.size());
  }
  plan.dataEntriesOffset = offset;
  offset += DataEntrySize * static_cast<uint64_t>(plan.leaves.size());
  for (const SectionPlan::Table& table : plan.tables) {
    for (const ResourceName* name : table.names) {
      // Strings are collected table by table and entry by entry, the order in which
      // WritePlannedSection uses up their offsets. A name used by two entries is stored twice.
      if (name->isNumber) continue;
      plan.strings.push_back(name);
      plan.stringOffsets.push_back(offset);
      offset += 2 + 2 * static_cast<uint64_t>(name->text.size());
    }
  }
  for (const ResourceLanguage* leaf : plan.leaves) {
    // Rounds up to the alignment: 98 becomes 105 / 8 * 8 = 104, while 96 stays 96.
    offset = (offset + DataAlignment - 1) / DataAlignment * DataAlignment;
    plan.dataOffsets.push_back(offset);
    offset += leaf->data.size();
    // Stopping here leaves dataOffsets incomplete, which does no harm as the test below then fails
    // the whole plan.
    if (offset >= HighBit) break;
  }
  if (offset >= HighBit) {
    error = "the resources would add up to 2 GiB or more";
    return false;
  }
  // The sum is taken in 64 bits. A section at 0xFFFFF000 with 0x1000 bytes ends at 0x100000000 and
  // is refused.
  if (sectionAddress + offset > 0xFFFFFFFFu) {
    error = "the resources would lie past 4 GiB in memory (the section is loaded at " +
            std::to_string(sectionAddress) + ")";
    return false;
  }
  plan.size = offset;
  return true;
}

// Writes the planned section; every offset was checked against 2 GiB by PlanOffsets.
void WritePlannedSection(const SectionPlan& plan, uint32_t sectionAddress,
                         std::vector<unsigned char>& out) {
  auto narrow = [](uint64_t value) { return static_cast<uint32_t>(value); };
  out.reserve(static_cast<size_t>(plan.size));
  size_t nextString = 0;
  for (size_t t = 0; t < plan.tables.size(); ++t) {
    const SectionPlan::Table& table = plan.tables[t];
    uint16_t named = 0;
    for (const ResourceName* name : table.names) named += name->isNumber ? 0 : 1;
    AppendLe32(out, 0);  // characteristics
    AppendLe32(out, 0);  // time stamp: none, so that the output is reproducible
    AppendLe32(out, 0);  // version
    AppendLe16(out, named);
    AppendLe16(out, static_cast<uint16_t>(table.names.size() - named));
    for (size_t e = 0; e < table.names.size(); ++e) {
      const ResourceName* name = table.names[e];
      // nextString moves on only for named entries, which keeps it in step with stringOffsets.
      AppendLe32(
          out, name->isNumber ? name->number : HighBit | narrow(plan.stringOffsets[nextString++]));
      if (t >= plan.levelTwoStart) {
        AppendLe32(out, narrow(plan.dataEntriesOffset + DataEntrySize * table.targets[e]));
      } else {
        AppendLe32(out, HighBit | narrow(plan.tableOffsets[table.targets[e]]));
      }
    }
  }
  for (size_t i = 0; i < plan.leaves.size(); ++i) {
    // Data entries take addresses, whereas the tables take offsets from the section's start. The
    // sum cannot wrap, because PlanOffsets checked the section's end.
    AppendLe32(out, sectionAddress + narrow(plan.dataOffsets[i]));
    AppendLe32(out, narrow(plan.leaves[i]->data.size()));
    AppendLe32(out, plan.leaves[i]->codePage);
    AppendLe32(out, 0);
  }
  for (const ResourceName* name : plan.strings) {
    AppendLe16(out, static_cast<uint16_t>(name->text.size()));
    for (char16_t unit : name->text) AppendLe16(out, static_cast<uint16_t>(unit));
  }
  for (size_t i = 0; i < plan.leaves.size(); ++i) {
    // Fills the gap up to the aligned offset with zeros; the strings or the previous resource may
    // end short of it.
    out.resize(static_cast<size_t>(plan.dataOffsets[i]), 0);
    out.insert(out.end(), plan.leaves[i]->data.begin(), plan.leaves[i]->data.end());
  }
}

}  // namespace

bool ResourceNameLess(const ResourceName& a, const ResourceName& b) {
  // For a mixed pair the string is the smaller, so "ZED" comes before 1. Two strings compare by
  // code unit, so "Z" (0x5A) comes before "a" (0x61).
  if (a.isNumber != b.isNumber) return !a.isNumber;
  if (a.isNumber) return a.number < b.number;
  return a.text < b.text;
}

bool ParseResourceSection(const unsigned char* bytes, size_t size, uint32_t sectionAddress,
                          ResourceTree& tree, std::string& error) {
  tree = ResourceTree();
  SectionParser parser(bytes, size, sectionAddress, error);
  return parser.ParseRoot(tree);
}

bool SerializeResourceSection(const ResourceTree& tree, uint32_t sectionAddress,
                              std::vector<unsigned char>& out, std::string& error) {
  // Cleared before the checks and filled only after they pass, so a failure leaves it empty.
  out.clear();
  SectionPlan plan;
  PlanTables(tree, plan);
  if (!CheckCounts(plan, error) || !PlanOffsets(sectionAddress, plan, error)) return false;
  WritePlannedSection(plan, sectionAddress, out);
  return true;
}

const ResourceType* FindResourceType(const ResourceTree& tree, uint16_t type) {
  for (const ResourceType& candidate : tree.types) {
    // Equality also compares the kind of name, so a type named by a string never matches, whatever
    // its number field holds.
    if (candidate.type == ResourceName::Number(type)) return &candidate;
  }
  return nullptr;
}

ResourceType* FindResourceType(ResourceTree& tree, uint16_t type) {
  // The cast to const picks the other overload; without it this function would call itself without
  // end.
  return const_cast<ResourceType*>(FindResourceType(static_cast<const ResourceTree&>(tree), type));
}

// A new type goes at the end, as sorting is left to PlanTables, and it is not written until one of
// its items has a language. Adding it may move the vector's elements, so pointers and references
// to types obtained earlier must not be used afterwards.
ResourceType& ResourceTypeOf(ResourceTree& tree, uint16_t type) {
  if (ResourceType* found = FindResourceType(tree, type)) return *found;
  tree.types.emplace_back();
  tree.types.back().type = ResourceName::Number(type);
  return tree.types.back();
}

// May return an item without languages, which FirstResourceItem would pass over.
ResourceItem* FindResourceItem(ResourceType& type, uint16_t name) {
  for (ResourceItem& item : type.items) {
    if (item.name == ResourceName::Number(name)) return &item;
  }
  return nullptr;
}

// Scans without sorting and skips items that PlanTables would leave out, so the result is the
// entry a written name table would start with. Of items 5, 2 and "APP" it picks "APP"; among equal
// names the earliest in the tree wins.
const ResourceItem* FirstResourceItem(const ResourceType& type) {
  const ResourceItem* first = nullptr;
  for (const ResourceItem& item : type.items) {
    if (item.languages.empty()) continue;
    if (first == nullptr || ResourceNameLess(item.name, first->name)) first = &item;
  }
  return first;
}
