// The version record (the RT_VERSION resource, VS_VERSIONINFO): a tree of blocks, each a
// UTF-16 key, a value and child blocks, whose root holds the fixed part
// (VS_FIXEDFILEINFO) and whose "StringFileInfo" child holds one table of strings per
// language. Read into plain data, edited, and written back with every length and
// padding computed again. Portable.
#ifndef STAGELIFT_PACK_VERSION_RECORD_H_
#define STAGELIFT_PACK_VERSION_RECORD_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct VersionBlock {
  std::u16string key;
  uint16_t type = 1;                 // 1: the value is text, 0: binary
  std::vector<unsigned char> value;  // text includes its terminating NUL
  std::vector<VersionBlock> children;
};

// Parses a block tree. True when every block's length covers its header, its
// NUL-terminated key and its value (a text value that claims more is cut at the block's
// end), its children follow it one after another at 4-byte boundaries, each inside the
// block, and the tree is at most 8 blocks deep. Fewer bytes than a block header (up to 5)
// left at the end of a block, and bytes after the root block, are ignored. On false
// `error` says what is wrong.
bool ParseVersionBlock(const unsigned char* bytes, size_t size, VersionBlock& root,
                       std::string& error);

// Writes the bytes of `root` into `bytes`, every length field and padding computed.
// False when a block would pass 65535 bytes, which its length field cannot say.
bool EncodeVersionBlock(const VersionBlock& root, std::vector<unsigned char>& bytes);

// A version number A.B.C.D, each part 0 to 65535.
struct VersionNumber {
  uint16_t parts[4] = {0, 0, 0, 0};
};

// Parses "A.B.C.D": exactly four decimal numbers of 0 to 65535 joined by dots. False for
// anything else.
bool ParseVersionNumber(const std::string& text, VersionNumber& number);
std::string FormatVersionNumber(const VersionNumber& number);

// The names of the strings a version record may hold, as Windows' Properties dialog
// knows them ("CompanyName", ...), separated by ", ".
std::string VersionStringNameList();
bool IsVersionStringName(const std::string& name);

// The longest value --version-string takes, in bytes of UTF-8: a message's limit.
constexpr size_t VersionStringValueLimit = 2047;

// Whether `value` may be a version string's value: empty (an empty string), or at most
// VersionStringValueLimit bytes of well-formed UTF-8 without control characters, the rule
// of every text of the vendor's. False with the reason in `error`, the value quoted.
bool CheckVersionStringValue(const std::string& value, std::string& error);

// What to change in a version record.
struct VersionEdit {
  std::vector<std::pair<std::string, std::string>> strings;  // name, UTF-8 value; in order
  bool setFileVersion = false;
  VersionNumber fileVersion;
  bool setProductVersion = false;
  VersionNumber productVersion;
  // When true, every string of every table is removed but those `strings` gives (or a
  // version sets) and those named in `keptStrings`.
  bool removeOthers = false;
  std::vector<std::string> keptStrings;
};

// Applies `edit` to the record in `record`, or to a new record (a fixed part for an
// application, an English (United States) table and its translation) when `record` is
// empty. Each string is set in every string table, replacing a string of that name or
// added after the others; a file version also sets the fixed part and, unless a
// "FileVersion" string is given, the "FileVersion" string; the same for the product
// version. With `removeOthers`, the strings neither set nor kept are removed; otherwise
// everything not named is kept. False with a message when the record is not a
// version record or a value is not UTF-8; `record` is then untouched.
bool EditVersionRecord(const VersionEdit& edit, std::vector<unsigned char>& record,
                       std::string& error);

// What `list` shows of a version record.
struct VersionSummary {
  VersionNumber fileVersion;
  VersionNumber productVersion;
  std::vector<std::pair<std::string, std::string>> strings;  // the first table's, UTF-8
};

// Reads the fixed versions and the first string table. False when the bytes are not a
// version record.
bool ReadVersionSummary(const unsigned char* bytes, size_t size, VersionSummary& summary);

#endif  // STAGELIFT_PACK_VERSION_RECORD_H_
