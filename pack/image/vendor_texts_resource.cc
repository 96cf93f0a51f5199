#include "image/vendor_texts_resource.h"

#include <stdint.h>

#include "format/payload_format.h"
#include "format/program_choice.h"
#include "format/vendor_texts.h"
#include "io/text_encoding.h"

namespace {

size_t LimitOf(VendorValueKind kind) {
  switch (kind) {
    case VendorValueKind::Caption:
      return VendorCaptionLimit;
    case VendorValueKind::Message:
      return VendorMessageLimit;
    case VendorValueKind::ProgressText:
      return VendorProgressTextLimit;
    case VendorValueKind::InstanceName:
      return VendorInstanceNameLimit;
    case VendorValueKind::WorkDirectoryName:
      return VendorWorkDirectoryNameLimit;
    case VendorValueKind::LanguageTag:
      return VendorLanguageTagLimit;
    case VendorValueKind::SilentSwitch:
      return VendorSwitchLengthLimit;
    case VendorValueKind::ProgramName:
      return PayloadNameSize - 1;
  }
  return 0;
}

// Low byte first: 300 (0x012C) becomes 2C 01. Higher bits are dropped without notice, so lengths
// and counts have to be held to their limits before they get here.
void PutU16(std::vector<unsigned char>& bytes, size_t value) {
  bytes.push_back(static_cast<unsigned char>(value));
  bytes.push_back(static_cast<unsigned char>(value >> 8));
}

// The length counts the text's bytes but not the NUL after it: "de" becomes 02 00 64 65 00. An
// empty text still takes three bytes, which keeps the fields of a row in their places.
void PutField(std::vector<unsigned char>& bytes, const std::string& text) {
  PutU16(bytes, text.size());
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
}

// Compares by range instead of calling tolower, so the locale plays no part and the bytes of a
// multi-byte UTF-8 character stay as they are.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The reader lets no control character through; printed as any text from a file is.
std::string Text(const VendorText& text) {
  return text.given() ? PrintableText(std::string(text.text, text.length)) : std::string();
}

// The text as it stands; "" when not given.
std::string Raw(const VendorText& text) {
  return text.given() ? std::string(text.text, text.length) : std::string();
}

}  // namespace

bool CheckVendorValue(VendorValueKind kind, const std::string& value, std::string& error) {
  const size_t limit = LimitOf(kind);
  if (value.empty()) {
    error = "is empty";
    return false;
  }
  if (value.size() > limit) {
    error = Quoted(value) + " has " + std::to_string(value.size()) + " bytes; at most " +
            std::to_string(limit) + " fit";
    return false;
  }
  // A stored name's rules, which are not a text's: the program is a stored file.
  if (kind == VendorValueKind::ProgramName) {
    if (ProgramNameIsValid(value.data(), value.size())) return true;
    error = ProgramKindOf(value.data(), value.size()) == ProgramKind::None
                ? Quoted(value) +
                      " ends neither in \".exe\" nor in \".msi\": the launcher starts a program "
                      "or installs a Windows Installer package"
                : Quoted(value) + " is no name a file can be stored under";
    return false;
  }
  if (kind == VendorValueKind::LanguageTag) {
    if (VendorLanguageTagIsWellFormed(value.data(), value.size())) return true;
    error = Quoted(value) +
            " is no language tag (such as de, ja-JP or sr-Latn-RS: a language of 2 or 3 "
            "letters, then, each after a '-', a script of 4 letters, a region of 2 letters or "
            "3 digits, variants, extensions and x- for private use, each optional)";
    return false;
  }
  if (!VendorTextIsValid(value.data(), value.size(), limit)) {
    std::u16string ignored;
    error = Quoted(value) + (Utf8ToUtf16(value, ignored) ? " holds a control character"
                                                         : " is not well-formed UTF-8");
    return false;
  }
  if (kind == VendorValueKind::SilentSwitch &&
      !VendorSilentSwitchIsValid(value.data(), value.size())) {
    error = Quoted(value) +
            " holds a space: the launcher's arguments are split at spaces, so no one of them "
            "could ever be it";
    return false;
  }
  if (kind == VendorValueKind::InstanceName &&
      !VendorInstanceNameIsValid(value.data(), value.size())) {
    error = Quoted(value) + " holds a '\\', which separates the event namespaces";
    return false;
  }
  if (kind == VendorValueKind::WorkDirectoryName &&
      !VendorWorkDirectoryNameIsValid(value.data(), value.size())) {
    error = Quoted(value) +
            " is no name for a directory: it may hold none of \\ / : < > \" | ? * (nor %, "
            "which would keep a launcher below administrator rights from having it removed at "
            "the next logon) nor a bidirectional control character, and with the 8 digits "
            "that follow it may not be . or .. or a device name (CON, NUL, COM1, ...)";
    return false;
  }
  return true;
}

bool SetVendorText(VendorBranding& branding, VendorValueKind kind, const std::string& language,
                   const std::string& text, std::string& error) {
  const std::string what = kind == VendorValueKind::Caption   ? "caption"
                           : kind == VendorValueKind::Message ? "message"
                                                              : "progress text";
  const auto slotOf = [kind](VendorLanguageTexts& row) -> std::string& {
    return kind == VendorValueKind::Caption   ? row.caption
           : kind == VendorValueKind::Message ? row.message
                                              : row.progress;
  };
  const std::string folded = AsciiLower(language);
  for (VendorLanguageTexts& row : branding.texts) {
    if (AsciiLower(row.language) != folded) continue;
    std::string& slot = slotOf(row);
    if (!slot.empty()) {
      error = "the " + what + (language.empty() ? "" : " for " + language) + " is given twice";
      return false;
    }
    slot = text;
    return true;
  }
  if (branding.texts.size() >= VendorRowLimit) {
    error = "texts for more than " + std::to_string(VendorRowLimit) + " languages";
    return false;
  }
  VendorLanguageTexts row;
  row.language = language;
  slotOf(row) = text;
  branding.texts.push_back(row);
  return true;
}

bool AddSilentSwitch(VendorBranding& branding, const std::string& value, std::string& error) {
  if (!CheckVendorValue(VendorValueKind::SilentSwitch, value, error)) return false;
  for (const std::string& given : branding.silentSwitches) {
    if (given == value) {
      error = Quoted(value) + " is given twice";
      return false;
    }
  }
  if (branding.silentSwitches.size() >= VendorSwitchLimit) {
    error = "more than " + std::to_string(VendorSwitchLimit) + " switches";
    return false;
  }
  branding.silentSwitches.push_back(value);
  return true;
}

bool EncodeVendorTexts(const VendorBranding& branding, std::vector<unsigned char>& bytes,
                       std::string& error) {
  bytes.clear();
  if (!branding.program.empty() &&
      !CheckVendorValue(VendorValueKind::ProgramName, branding.program, error)) {
    error = "program " + error;
    return false;
  }
  if (branding.silentSwitches.size() > VendorSwitchLimit) {
    error = "more than " + std::to_string(VendorSwitchLimit) + " silent switches";
    return false;
  }
  for (const std::string& value : branding.silentSwitches) {
    if (!CheckVendorValue(VendorValueKind::SilentSwitch, value, error)) {
      error = "silent switch " + error;
      return false;
    }
  }
  const struct {
    const char* what;
    VendorValueKind kind;
    const std::string& value;
  } names[] = {
      {"instance name", VendorValueKind::InstanceName, branding.instanceName},
      {"work directory name", VendorValueKind::WorkDirectoryName, branding.workDirectoryName}};
  for (const auto& name : names) {
    if (!name.value.empty() && !CheckVendorValue(name.kind, name.value, error)) {
      error = std::string(name.what) + " " + error;
      return false;
    }
  }
  for (const VendorLanguageTexts& row : branding.texts) {
    const std::string language = row.language.empty() ? "" : " for " + row.language;
    if ((!row.language.empty() &&
         !CheckVendorValue(VendorValueKind::LanguageTag, row.language, error)) ||
        (!row.caption.empty() && !CheckVendorValue(VendorValueKind::Caption, row.caption, error)) ||
        (!row.message.empty() && !CheckVendorValue(VendorValueKind::Message, row.message, error)) ||
        (!row.progress.empty() &&
         !CheckVendorValue(VendorValueKind::ProgressText, row.progress, error))) {
      error = "the texts" + language + ": " + error;
      return false;
    }
  }
  if (branding.texts.size() > VendorRowLimit) {
    error = "texts for more than " + std::to_string(VendorRowLimit) + " languages";
    return false;
  }
  const unsigned char magic[] = {'S', 'L', 'v', 't'};
  bytes.assign(magic, magic + 4);
  const uint16_t options = static_cast<uint16_t>(
      (branding.passArguments ? VendorOptionPassArguments : 0) |
      (branding.wait ? VendorOptionWait : 0) | (branding.progress ? VendorOptionProgress : 0));
  const bool setup = branding.AnySetupOption();
  PutU16(bytes, setup          ? VendorTextsSetupFormatVersion
                : options != 0 ? VendorTextsOptionsFormatVersion
                               : VendorTextsFormatVersion);
  PutU16(bytes, branding.texts.size());
  if (setup || options != 0) PutU16(bytes, options);
  PutField(bytes, branding.instanceName);
  PutField(bytes, branding.workDirectoryName);
  if (setup) {
    PutField(bytes, branding.program);
    PutU16(bytes, branding.silentSwitches.size());
    for (const std::string& value : branding.silentSwitches) PutField(bytes, value);
  }
  for (const VendorLanguageTexts& row : branding.texts) {
    PutField(bytes, row.language);
    PutField(bytes, row.caption);
    PutField(bytes, row.message);
    if (setup) PutField(bytes, row.progress);
  }
  // The launcher's own reader is the judge: what it would refuse is never written.
  VendorTexts texts;
  if (!ReadVendorTexts(bytes.data(), bytes.size(), texts)) {
    error =
        "the vendor texts break a rule of the launcher's reader (a language given twice, "
        "or one without caption, message and progress text)";
    bytes.clear();
    return false;
  }
  return true;
}

std::string DescribeVendorTexts(const unsigned char* bytes, size_t size) {
  VendorTexts texts;
  if (!ReadVendorTexts(bytes, size, texts)) {
    return "vendor texts: damaged (the launcher uses its own)\n";
  }
  std::string lines;
  if (texts.instanceName.given()) lines += "instance name: " + Text(texts.instanceName) + "\n";
  if (texts.workDirectoryName.given()) {
    lines += "work directory name: " + Text(texts.workDirectoryName) + "\n";
  }
  for (uint16_t r = 0; r < texts.rowCount; ++r) {
    const VendorTextRow& row = texts.rows[r];
    const std::string language =
        row.language.given() ? " (" + Text(row.language) + ")" : std::string();
    if (row.caption.given()) lines += "caption" + language + ": " + Text(row.caption) + "\n";
    if (row.message.given()) lines += "message" + language + ": " + Text(row.message) + "\n";
    if (row.progress.given()) {
      lines += "progress text" + language + ": " + Text(row.progress) + "\n";
    }
  }
  if ((texts.options & ~VendorOptionProgress) != 0)
    lines += "deployment options: " + DescribeVendorOptions(texts.options) + "\n";
  if ((texts.options & VendorOptionProgress) != 0) lines += "progress window: yes\n";
  if (texts.programName.given()) lines += "program: " + Text(texts.programName) + "\n";
  if (texts.switchCount != 0) {
    lines += "silent switches:";
    for (uint16_t s = 0; s < texts.switchCount; ++s) lines += " " + Quoted(Raw(texts.switches[s]));
    lines += "\n";
  }
  return lines;
}

VendorLaunchSettings ReadVendorLaunchSettings(const unsigned char* bytes, size_t size) {
  VendorLaunchSettings settings;
  VendorTexts texts;
  if (!ReadVendorTexts(bytes, size, texts)) return settings;
  settings.options = texts.options;
  settings.program = Raw(texts.programName);
  for (uint16_t s = 0; s < texts.switchCount; ++s) {
    settings.silentSwitches.push_back(Raw(texts.switches[s]));
  }
  return settings;
}

std::string DescribeVendorOptions(uint16_t options) {
  std::string names;
  if ((options & VendorOptionPassArguments) != 0) names = "pass arguments";
  if ((options & VendorOptionWait) != 0) names += names.empty() ? "wait" : ", wait";
  return names.empty() ? "none" : names;
}
