// Fuzzes the launcher's reader of the vendor texts resource. The reader's verdict and
// every field it hands back are checked against this file's own account of the
// format, written from the layout with plain strings and a table of well-formed UTF-8
// rather than from the reader and its decoder; an accepted resource must come out of the packer's
// writer byte for byte when every tag is well-formed BCP 47 (judged by a regular
// expression of RFC 5646's grammar), and be refused by it otherwise; and the language
// choice must match the account's.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "format/payload_format.h"
#include "format/vendor_texts.h"
#include "image/vendor_texts_resource.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Account {
  size_t version = 0;
  size_t options = 0;
  std::string instance, directory, program;
  std::vector<std::string> switches;
  std::vector<VendorLanguageTexts> rows;
  std::vector<std::string> progress;  // each row's, version 3 only
};

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// Well-formed UTF-8 of `limit` bytes at most, without C0, DEL or C1 controls, judged by
// the table of well-formed byte sequences (the Unicode standard's Table 3-7) rather than
// by decoding: the lead byte's row gives the range of the second byte and how many
// continuation bytes follow. The controls are the bytes 00-1F and 7F and the pairs
// C2 80 to C2 9F.
bool TextKeepsRules(const std::string& text, size_t limit) {
  if (text.empty() || text.size() > limit) return false;
  static const struct {
    uint8_t leadLow, leadHigh, secondLow, secondHigh, continuations;
  } rows[] = {
      {0x00, 0x7F, 0, 0, 0},       {0xC2, 0xDF, 0x80, 0xBF, 1}, {0xE0, 0xE0, 0xA0, 0xBF, 2},
      {0xE1, 0xEC, 0x80, 0xBF, 2}, {0xED, 0xED, 0x80, 0x9F, 2}, {0xEE, 0xEF, 0x80, 0xBF, 2},
      {0xF0, 0xF0, 0x90, 0xBF, 3}, {0xF1, 0xF3, 0x80, 0xBF, 3}, {0xF4, 0xF4, 0x80, 0x8F, 3},
  };
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const uint8_t lead = bytes[i];
    if (lead < 0x20 || lead == 0x7F) return false;
    if (lead == 0xC2 && i + 1 < text.size() && bytes[i + 1] >= 0x80 && bytes[i + 1] <= 0x9F) {
      return false;
    }
    const auto* row = std::find_if(std::begin(rows), std::end(rows), [&](const auto& r) {
      return lead >= r.leadLow && lead <= r.leadHigh;
    });
    if (row == std::end(rows)) return false;
    if (row->continuations == 0) {
      ++i;
      continue;
    }
    if (text.size() - i - 1 < row->continuations) return false;
    if (bytes[i + 1] < row->secondLow || bytes[i + 1] > row->secondHigh) return false;
    for (size_t k = 2; k <= row->continuations; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += 1 + row->continuations;
  }
  return true;
}

bool TagKeepsRules(const std::string& tag) {
  if (tag.empty() || tag.size() > VendorLanguageTagLimit) return false;
  std::vector<std::string> parts(1);
  for (char c : tag) {
    if (c == '-') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty() || part.size() > 8 || (i == 0 && part.size() < 2)) return false;
    for (char c : part) {
      const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
      const bool digit = c >= '0' && c <= '9';
      if (!letter && !(digit && i > 0)) return false;
    }
  }
  return true;
}

bool DirectoryKeepsRules(const std::string& name) {
  if (!TextKeepsRules(name, VendorWorkDirectoryNameLimit)) return false;
  if (name.find_first_of("<>\"|?*%") != std::string::npos) return false;
  return IsSafeEntryNameText((name + "0000abcd").c_str());
}

// A stored name that ends in ".exe" or ".msi", letter case aside.
bool ProgramKeepsRules(const std::string& name) {
  if (name.find('\0') != std::string::npos || !IsSafeEntryNameText(name.c_str())) return false;
  const std::string tail = Lower(name.size() >= 4 ? name.substr(name.size() - 4) : name);
  return tail == ".exe" || tail == ".msi";
}

// RFC 5646's langtag (without the grandfathered tags and private use alone), whose
// language has 2 or 3 letters, as a regular expression.
bool TagIsWellFormedBcp47(const std::string& tag) {
  static const std::regex langtag(
      "[a-z]{2,3}(-[a-z]{3}){0,3}"            // language, extended languages
      "(-[a-z]{4})?"                          // script
      "(-([a-z]{2}|[0-9]{3}))?"               // region
      "(-([a-z0-9]{5,8}|[0-9][a-z0-9]{3}))*"  // variants
      "(-[a-wyz0-9](-[a-z0-9]{2,8})+)*"       // extensions
      "(-x(-[a-z0-9]{1,8})+)?",               // private use
      std::regex::icase | std::regex::optimize);
  return tag.size() <= VendorLanguageTagLimit && std::regex_match(tag, langtag);
}

// The account's reading: false for anything the format does not allow.
bool Read(const uint8_t* data, size_t size, Account& account) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  auto u16 = [&](size_t& value) {
    if (size - at < 2) return false;
    value = static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
    at += 2;
    return true;
  };
  auto field = [&](std::string& text) {
    size_t length;
    if (!u16(length) || size - at < length + 1 || bytes[at + length] != '\0') return false;
    text = bytes.substr(at, length);
    at += length + 1;
    return true;
  };
  size_t version, count;
  if (size < 4 || bytes.compare(0, 4, "SLvt") != 0) return false;
  at = 4;
  if (!u16(version) || version < 1 || version > 3 || !u16(count) || count > 64) return false;
  account.version = version;
  // Options from version 2 on: pass arguments (1), wait (2), and in version 3 the
  // progress window (4); version 2 only for the first two, so with at least one.
  if (version >= 2 && (!u16(account.options) || account.options > (version == 3 ? 7u : 3u) ||
                       (version == 2 && account.options == 0))) {
    return false;
  }
  if (!field(account.instance) || !field(account.directory)) return false;
  if (!account.instance.empty() && (!TextKeepsRules(account.instance, VendorInstanceNameLimit) ||
                                    account.instance.find('\\') != std::string::npos)) {
    return false;
  }
  if (!account.directory.empty() && !DirectoryKeepsRules(account.directory)) return false;
  if (version == 3) {
    size_t switchCount;
    if (!field(account.program) || account.program.size() > 63 ||
        (!account.program.empty() && !ProgramKeepsRules(account.program)) || !u16(switchCount) ||
        switchCount > 16) {
      return false;
    }
    for (size_t i = 0; i < switchCount; ++i) {
      std::string value;
      if (!field(value) || !TextKeepsRules(value, 63) || value.find(' ') != std::string::npos) {
        return false;
      }
      account.switches.push_back(value);
    }
  }
  std::set<std::string> languages;
  for (size_t r = 0; r < count; ++r) {
    VendorLanguageTexts row;
    std::string progress;
    if (!field(row.language) || !field(row.caption) || !field(row.message) ||
        (version == 3 && !field(progress))) {
      return false;
    }
    if (!row.language.empty() && !TagKeepsRules(row.language)) return false;
    if (row.caption.empty() && row.message.empty() && progress.empty()) return false;
    if (!row.caption.empty() && !TextKeepsRules(row.caption, VendorCaptionLimit)) return false;
    if (!row.message.empty() && !TextKeepsRules(row.message, VendorMessageLimit)) return false;
    if (!progress.empty() && !TextKeepsRules(progress, VendorMessageLimit)) return false;
    if (!languages.insert(Lower(row.language)).second) return false;
    account.rows.push_back(row);
    account.progress.push_back(progress);
  }
  return at == size;
}

std::string Of(const VendorText& text) {
  return text.given() ? std::string(text.text, text.length) : std::string();
}

// The account's choice: the user's tag, its part before the first '-', the neutral row.
std::string Choose(const Account& account, VendorTextKind kind, const std::string& userTag) {
  std::vector<std::string> tried;
  if (!userTag.empty()) {
    tried.push_back(Lower(userTag));
    if (userTag.find('-') != std::string::npos) {
      tried.push_back(Lower(userTag.substr(0, userTag.find('-'))));
    }
  }
  tried.push_back("");
  for (const std::string& tag : tried) {
    for (size_t r = 0; r < account.rows.size(); ++r) {
      const VendorLanguageTexts& row = account.rows[r];
      const std::string& text = kind == VendorTextKind::Caption   ? row.caption
                                : kind == VendorTextKind::Message ? row.message
                                                                  : account.progress[r];
      if (Lower(row.language) == tag && !text.empty()) return text;
    }
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VendorTexts texts;
  Account account;
  const bool accepted = ReadVendorTexts(data, size, texts);
  Check(accepted == Read(data, size, account));
  if (!accepted) {
    Check(!texts.instanceName.given() && !texts.workDirectoryName.given() && texts.rowCount == 0 &&
          texts.options == 0 && !texts.programName.given() && texts.switchCount == 0);
    return 0;
  }
  Check(texts.options == account.options);
  Check(Of(texts.instanceName) == account.instance);
  Check(Of(texts.workDirectoryName) == account.directory);
  Check(texts.rowCount == account.rows.size());
  Check(Of(texts.programName) == account.program);
  Check(texts.switchCount == account.switches.size());
  for (uint16_t i = 0; i < texts.switchCount; ++i) {
    Check(Of(texts.switches[i]) == account.switches[i]);
  }
  VendorBranding branding;
  branding.program = account.program;
  branding.silentSwitches = account.switches;
  branding.instanceName = account.instance;
  branding.workDirectoryName = account.directory;
  branding.passArguments = (account.options & 1) != 0;
  branding.wait = (account.options & 2) != 0;
  branding.progress = (account.options & 4) != 0;
  for (uint16_t r = 0; r < texts.rowCount; ++r) {
    Check(Of(texts.rows[r].language) == account.rows[r].language);
    Check(Of(texts.rows[r].caption) == account.rows[r].caption);
    Check(Of(texts.rows[r].message) == account.rows[r].message);
    Check(Of(texts.rows[r].progress) == account.progress[r]);
  }
  branding.texts = account.rows;
  for (size_t r = 0; r < account.rows.size(); ++r) branding.texts[r].progress = account.progress[r];
  bool wellFormed = true;
  for (const VendorLanguageTexts& row : account.rows) {
    const bool tagWellFormed = row.language.empty() || TagIsWellFormedBcp47(row.language);
    Check(row.language.empty() ||
          VendorLanguageTagIsWellFormed(row.language.data(), row.language.size()) == tagWellFormed);
    wellFormed = wellFormed && tagWellFormed;
  }
  std::vector<unsigned char> written;
  std::string error;
  Check(EncodeVendorTexts(branding, written, error) == wellFormed);
  // The writer's version is the least that holds what is given.
  const size_t writersVersion = branding.AnySetupOption() ? 3 : account.options != 0 ? 2 : 1;
  if (wellFormed && writersVersion == account.version) {
    Check(written == std::vector<unsigned char>(data, data + size));
  }

  std::vector<std::string> userTags = {"", "de-DE", "ja-JP", "ja"};
  for (const VendorLanguageTexts& row : account.rows) {
    userTags.push_back(row.language);
    userTags.push_back(row.language + "-XX");
  }
  for (const std::string& tag : userTags) {
    for (VendorTextKind kind :
         {VendorTextKind::Caption, VendorTextKind::Message, VendorTextKind::Progress}) {
      const char* chosen = ChooseVendorText(texts, kind, tag.c_str());
      Check((chosen == nullptr ? std::string() : std::string(chosen)) ==
            Choose(account, kind, tag));
    }
  }
  return 0;
}
