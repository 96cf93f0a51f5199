#include "image/version_record.h"

#include <stdlib.h>

#include <algorithm>

#include "format/byte_reader.h"
#include "format/vendor_texts.h"
#include "image/byte_writer.h"
#include "io/text_encoding.h"

namespace {

// Three 16-bit fields: the block's length, its value's length and its type.
constexpr size_t BlockHeaderSize = 6;
// Bounds the recursion of ParseAt whatever the input holds. An ordinary record needs four levels:
// root, StringFileInfo, table and string.
constexpr int DepthLimit = 8;
constexpr uint32_t FixedSignature = 0xFEEF04BDu;
constexpr size_t FixedSize = 52;
constexpr uint32_t FixedStructVersion = 0x00010000u;
constexpr uint32_t FixedFlagsMask = 0x3F;  // VS_FFI_FILEFLAGSMASK
constexpr uint32_t FixedOs = 0x00040004u;  // VOS_NT_WINDOWS32
constexpr uint32_t FixedTypeApp = 1;       // VFT_APP
constexpr size_t FixedFileVersion = 8;     // offsets inside VS_FIXEDFILEINFO
constexpr size_t FixedProductVersion = 16;

// IsVersionStringName compares with these exactly, case included. EditVersionRecord does not
// consult the list, so a caller that wants only known names has to ask first.
const char* const StringNames[] = {
    "Comments",     "CompanyName",    "FileDescription", "FileVersion",
    "InternalName", "LegalCopyright", "LegalTrademarks", "OriginalFilename",
    "PrivateBuild", "ProductName",    "ProductVersion",  "SpecialBuild",
};

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
size_t Align4(size_t offset) { return (offset + 3) & ~static_cast<size_t>(3); }

// Parses the block at `start`, where `end` is the end of its parent. Offsets count from the start
// of the record, not of the block, and alignment is measured from there too.
bool ParseAt(const unsigned char* bytes, size_t start, size_t end, int depth, VersionBlock& block,
             std::string& error) {
  if (depth > DepthLimit) {
    error = "its blocks nest deeper than " + std::to_string(DepthLimit);
    return false;
  }
  ByteReader reader(bytes, end);
  uint16_t length, valueLength;
  if (!reader.Seek(start) || !reader.ReadU16(length) || !reader.ReadU16(valueLength) ||
      !reader.ReadU16(block.type)) {
    error = "a block header runs past its parent";
    return false;
  }
  // The length includes the header. Refusing less than 6 also keeps the child loop moving: with a
  // length of 0 the next child would start where this one did.
  if (length < BlockHeaderSize || length > end - start) {
    error = "a block's length (" + std::to_string(length) + ") does not fit in its parent";
    return false;
  }
  size_t blockEnd = start + length;
  // From here the reader ends with the block, so a key without its NUL fails instead of running on
  // into the next block.
  reader = ByteReader(bytes, blockEnd);
  reader.Seek(start + BlockHeaderSize);
  block.key.clear();
  for (;;) {
    uint16_t unit;
    if (!reader.ReadU16(unit)) {
      error = "a block's key runs past the block";
      return false;
    }
    if (unit == 0) break;
    block.key.push_back(static_cast<char16_t>(unit));
  }
  // Padding after the key may point past a block that has no value: a header and a key of three
  // units with its NUL end at 14, which aligns to 16. Without the cut to blockEnd the subtraction
  // below would wrap around.
  size_t valueStart = std::min(Align4(reader.position()), blockEnd);
  // A text value's length is given in 16-bit units, a binary one's in bytes.
  size_t valueSize = block.type == 1 ? static_cast<size_t>(valueLength) * 2 : valueLength;
  if (valueSize > blockEnd - valueStart) {
    // Only text may claim too much. A 10-byte text whose length field says 10 is first taken as 20
    // bytes; if 10 are left in the block, the value becomes those 10. Clearing the low bit keeps
    // whole units.
    if (block.type != 1) {
      error = "a block's value runs past the block";
      return false;
    }
    valueSize = (blockEnd - valueStart) & ~static_cast<size_t>(1);  // counted in bytes
  }
  block.value.assign(bytes + valueStart, bytes + valueStart + valueSize);
  block.children.clear();
  size_t child = Align4(valueStart + valueSize);
  // Alignment can carry `child` past blockEnd, so that is tested before the unsigned subtraction.
  while (child < blockEnd && blockEnd - child >= BlockHeaderSize) {
    VersionBlock next;
    if (!ParseAt(bytes, child, blockEnd, depth + 1, next, error)) return false;
    // ParseAt returns no length, so it is read again from the child's header, which the call above
    // has already found to be in range.
    size_t childLength = static_cast<size_t>(bytes[child]) | static_cast<size_t>(bytes[child + 1])
                                                                 << 8;
    block.children.push_back(std::move(next));
    child = Align4(child + childLength);
  }
  return true;
}

// Appends `block`; clears `fits` when a length passes the 16 bits it is stored in.
void EncodeAt(const VersionBlock& block, std::vector<unsigned char>& out, bool& fits) {
  // Padding goes in front of a block, so it counts towards the parent's length and not that of the
  // sibling before it.
  PadTo(out, 4);
  size_t start = out.size();
  AppendLe16(out, 0);  // the length, filled in at the end
  AppendLe16(out,
             static_cast<uint16_t>(block.type == 1 ? block.value.size() / 2 : block.value.size()));
  AppendLe16(out, block.type);
  for (char16_t unit : block.key) AppendLe16(out, static_cast<uint16_t>(unit));
  AppendLe16(out, 0);
  PadTo(out, 4);
  out.insert(out.end(), block.value.begin(), block.value.end());
  for (const VersionBlock& child : block.children) EncodeAt(child, out, fits);
  // Tested at full width, because the cast below would store 65536 as 0. A child that is too long
  // also makes its parents too long.
  if (out.size() - start > 0xFFFF || block.value.size() > 0xFFFF) fits = false;
  PutLe16(out, start, static_cast<uint16_t>(out.size() - start));
}

std::vector<unsigned char> TextValue(const std::u16string& text) {
  std::vector<unsigned char> value;
  for (char16_t unit : text) AppendLe16(value, static_cast<uint16_t>(unit));
  AppendLe16(value, 0);
  return value;
}

// Stops at the first NUL or at the end of the value, so text without a NUL is read too; an odd
// last byte is ignored.
std::u16string TextOf(const std::vector<unsigned char>& value) {
  std::u16string text;
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(value[i] | value[i + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// The pointer leads into block.children and is invalid once that vector grows.
VersionBlock* ChildNamed(VersionBlock& block, const std::u16string& key) {
  for (VersionBlock& child : block.children) {
    if (child.key == key) return &child;
  }
  return nullptr;
}

// The table's key is hexadecimal text for language 0409 and code page 04B0, which is 1200. The
// Translation value says the same pair in binary, and the two must agree for Windows to find the
// strings. Blocks are text by default, so only the root and Translation set type 0.
VersionBlock NewRecord() {
  VersionBlock root;
  root.key = u"VS_VERSION_INFO";
  root.type = 0;
  root.value.resize(FixedSize, 0);
  PutLe32(root.value, 0, FixedSignature);
  PutLe32(root.value, 4, FixedStructVersion);
  PutLe32(root.value, 24, FixedFlagsMask);
  PutLe32(root.value, 32, FixedOs);
  PutLe32(root.value, 36, FixedTypeApp);
  VersionBlock strings;
  strings.key = u"StringFileInfo";
  VersionBlock table;
  table.key = u"040904B0";
  strings.children.push_back(table);
  VersionBlock variables;
  variables.key = u"VarFileInfo";
  VersionBlock translation;
  translation.key = u"Translation";
  translation.type = 0;
  AppendLe16(translation.value, 0x0409);
  AppendLe16(translation.value, 1200);
  variables.children.push_back(translation);
  root.children.push_back(strings);
  root.children.push_back(variables);
  return root;
}

bool ParseRecord(const unsigned char* bytes, size_t size, VersionBlock& root, std::string& error) {
  if (!ParseVersionBlock(bytes, size, root, error)) return false;
  if (root.key != u"VS_VERSION_INFO") {
    error = "its root block is not VS_VERSION_INFO";
    return false;
  }
  ByteReader fixed(root.value.data(), root.value.size());
  uint32_t signature;
  // The 52 bytes demanded here are what PutVersion and GetVersion rely on; the product version,
  // the later of the two, ends at offset 24.
  if (root.value.size() < FixedSize || !fixed.ReadU32(signature) || signature != FixedSignature) {
    error = "its fixed part (VS_FIXEDFILEINFO) is missing or has no signature";
    return false;
  }
  return true;
}

void PutVersion(std::vector<unsigned char>& fixed, size_t offset, const VersionNumber& number) {
  PutLe32(fixed, offset, static_cast<uint32_t>(number.parts[0]) << 16 | number.parts[1]);
  PutLe32(fixed, offset + 4, static_cast<uint32_t>(number.parts[2]) << 16 | number.parts[3]);
}

VersionNumber GetVersion(const std::vector<unsigned char>& fixed, size_t offset) {
  ByteReader reader(fixed.data(), fixed.size());
  uint32_t high = 0, low = 0;
  reader.Seek(offset);
  reader.ReadU32(high);
  reader.ReadU32(low);
  VersionNumber number;
  number.parts[0] = static_cast<uint16_t>(high >> 16);
  number.parts[1] = static_cast<uint16_t>(high);
  number.parts[2] = static_cast<uint16_t>(low >> 16);
  number.parts[3] = static_cast<uint16_t>(low);
  return number;
}

}  // namespace

bool ParseVersionBlock(const unsigned char* bytes, size_t size, VersionBlock& root,
                       std::string& error) {
  root = VersionBlock();
  return ParseAt(bytes, 0, size, 1, root, error);
}

bool EncodeVersionBlock(const VersionBlock& root, std::vector<unsigned char>& bytes) {
  bytes.clear();
  bool fits = true;
  EncodeAt(root, bytes, fits);
  return fits;
}

// Parts are stored as they are read, so `number` may be partly changed on false: "1.2.x.4" has
// already set the first two.
bool ParseVersionNumber(const std::string& text, VersionNumber& number) {
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    size_t end = text.find('.', start);
    if (part == 3) {
      if (end != std::string::npos) return false;
      end = text.size();
    } else if (end == std::string::npos) {
      return false;
    }
    std::string digits = text.substr(start, end - start);
    // Five digits at most keep strtol within range where long has 32 bits. Leading zeros count as
    // digits: "00001" is 1, but "000001" is refused.
    if (digits.empty() || digits.size() > 5) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
    }
    long value = strtol(digits.c_str(), nullptr, 10);
    if (value > 65535) return false;
    number.parts[part] = static_cast<uint16_t>(value);
    start = end + 1;
  }
  return true;
}

std::string FormatVersionNumber(const VersionNumber& number) {
  return std::to_string(number.parts[0]) + "." + std::to_string(number.parts[1]) + "." +
         std::to_string(number.parts[2]) + "." + std::to_string(number.parts[3]);
}

std::string VersionStringNameList() {
  std::string list;
  for (const char* name : StringNames) list += (list.empty() ? "" : ", ") + std::string(name);
  return list;
}

bool IsVersionStringName(const std::string& name) {
  for (const char* known : StringNames) {
    if (name == known) return true;
  }
  return false;
}

bool CheckVersionStringValue(const std::string& value, std::string& error) {
  if (value.empty()) return true;
  if (value.size() > VersionStringValueLimit) {
    error = Quoted(value) + " has " + std::to_string(value.size()) + " bytes; at most " +
            std::to_string(VersionStringValueLimit) + " fit";
    return false;
  }
  if (VendorTextIsValid(value.data(), value.size(), VersionStringValueLimit)) return true;
  std::u16string ignored;
  error = Quoted(value) + (Utf8ToUtf16(value, ignored) ? " holds a control character"
                                                       : " is not well-formed UTF-8");
  return false;
}

namespace {

// With edit.removeOthers, removes every string of every table of `root` that `set` does
// not set and edit.keptStrings does not name.
void RemoveOtherStrings(VersionBlock& root, const VersionEdit& edit,
                        const std::vector<std::pair<std::u16string, std::u16string>>& set) {
  VersionBlock* stringInfo = ChildNamed(root, u"StringFileInfo");
  if (!edit.removeOthers || stringInfo == nullptr) return;
  auto removed = [&](const VersionBlock& child) {
    for (const auto& string : set) {
      if (string.first == child.key) return false;
    }
    for (const std::string& name : edit.keptStrings) {
      if (AsciiToUtf16(name) == child.key) return false;
    }
    return true;
  };
  for (VersionBlock& table : stringInfo->children) {
    auto& children = table.children;
    children.erase(std::remove_if(children.begin(), children.end(), removed), children.end());
  }
}

}  // namespace

bool EditVersionRecord(const VersionEdit& edit, std::vector<unsigned char>& record,
                       std::string& error) {
  VersionBlock root;
  if (record.empty()) {
    root = NewRecord();
  } else if (!ParseRecord(record.data(), record.size(), root, error)) {
    error = "the version record cannot be read: " + error;
    return false;
  }

  std::vector<std::pair<std::u16string, std::u16string>> strings;
  bool explicitFileVersion = false, explicitProductVersion = false;
  for (const auto& [name, value] : edit.strings) {
    std::u16string wide;
    if (!Utf8ToUtf16(value, wide)) {
      error = "the value of " + name + " is not UTF-8 text";
      return false;
    }
    strings.push_back({AsciiToUtf16(name), wide});
    explicitFileVersion = explicitFileVersion || name == "FileVersion";
    explicitProductVersion = explicitProductVersion || name == "ProductVersion";
  }
  if (edit.setFileVersion) {
    PutVersion(root.value, FixedFileVersion, edit.fileVersion);
    if (!explicitFileVersion) {
      strings.push_back({u"FileVersion", AsciiToUtf16(FormatVersionNumber(edit.fileVersion))});
    }
  }
  if (edit.setProductVersion) {
    PutVersion(root.value, FixedProductVersion, edit.productVersion);
    if (!explicitProductVersion) {
      strings.push_back(
          {u"ProductVersion", AsciiToUtf16(FormatVersionNumber(edit.productVersion))});
    }
  }

  RemoveOtherStrings(root, edit, strings);
  if (!strings.empty()) {
    VersionBlock* stringInfo = ChildNamed(root, u"StringFileInfo");
    if (stringInfo == nullptr) {
      VersionBlock added = NewRecord().children[0];
      root.children.insert(root.children.begin(), added);
      stringInfo = &root.children[0];
    }
    if (stringInfo->children.empty()) stringInfo->children = NewRecord().children[0].children;
    for (VersionBlock& table : stringInfo->children) {
      for (const auto& [name, value] : strings) {
        VersionBlock* existing = ChildNamed(table, name);
        if (existing == nullptr) {
          table.children.emplace_back();
          existing = &table.children.back();
          existing->key = name;
        }
        existing->type = 1;
        existing->value = TextValue(value);
        existing->children.clear();
      }
    }
  }
  std::vector<unsigned char> encoded;
  if (!EncodeVersionBlock(root, encoded)) {
    error = "the version record would pass 64 KB, the most its lengths can say";
    return false;
  }
  record = std::move(encoded);
  return true;
}

bool ReadVersionSummary(const unsigned char* bytes, size_t size, VersionSummary& summary) {
  VersionBlock root;
  std::string error;
  if (!ParseRecord(bytes, size, root, error)) return false;
  // Cleared only after the parse, so a failed read leaves the caller's summary as it was.
  summary = VersionSummary();
  summary.fileVersion = GetVersion(root.value, FixedFileVersion);
  summary.productVersion = GetVersion(root.value, FixedProductVersion);
  const VersionBlock* stringInfo = ChildNamed(root, u"StringFileInfo");
  if (stringInfo != nullptr && !stringInfo->children.empty()) {
    for (const VersionBlock& string : stringInfo->children[0].children) {
      summary.strings.push_back({Utf16ToUtf8(string.key), Utf16ToUtf8(TextOf(string.value))});
    }
  }
  return true;
}
