#include "cli/json_report.h"

#include <stdio.h>

#include <nlohmann/json.hpp>

#include "cli/program_checks.h"
#include "container/payload_access.h"
#include "format/vendor_texts.h"
#include "image/version_record.h"
#include "io/text_encoding.h"

namespace {

// Keeps the fields in the order they are written, as the manual page lists them.
using Json = nlohmann::ordered_json;

Json RowJson(const PayloadEntry& entry, const char* codec) {
  std::string name = RowName(entry);
  Json row;
  row["name"] = name;
  std::u16string wide;
  if (!Utf8ToUtf16(name, wide)) row["nameHex"] = HexDigits(name.data(), name.size());
  row["storedSize"] = entry.storedSize;
  row["inflatedSize"] = entry.inflatedSize;
  row["offset"] = entry.streamOffset;
  row["codec"] = codec != nullptr ? Json(codec) : Json(nullptr);
  return row;
}

// The state list and verify judge a signature by: "signed" only when its digest
// matches the file.
const char* SignatureState(const PayloadReport& report) {
  if (report.signature == PeCertificateStatus::NotAnImage ||
      report.signature == PeCertificateStatus::Unsigned) {
    return "unsigned";
  }
  if (report.signature != PeCertificateStatus::AtEnd) return "unusable";
  switch (report.digest.state) {
    case DigestState::Matches:
      return "signed";
    case DigestState::Mismatch:
      return "mismatch";
    case DigestState::NotChecked:
    case DigestState::Unusable:
      break;
  }
  return "unusable";
}

Json SignatureJson(const PayloadReport& report) {
  Json signature;
  std::string state = SignatureState(report);
  signature["state"] = state;
  if (state == "unsigned") {
    signature["tableOffset"] = nullptr;
    signature["tableSize"] = nullptr;
  } else {
    signature["tableOffset"] = report.table.offset;
    signature["tableSize"] = report.table.size;
  }
  signature["payloadSigned"] = state == "signed" && report.trailer.signedEnd != 0;
  const SignatureDigest& digest = report.digest;
  if (digest.state == DigestState::Matches || digest.state == DigestState::Mismatch) {
    signature["digest"] = {{"algorithm", AuthenticodeAlgorithmName(digest.algorithm)},
                           {"signed", DigestHex(digest.signedDigest)},
                           {"file", DigestHex(digest.fileDigest)},
                           {"matches", digest.state == DigestState::Matches}};
  } else {
    signature["digest"] = nullptr;
  }
  signature["trustChecked"] = false;
  signature["text"] =
      SigningLine(report.signature, report.table, report.digest, report.trailer, report.fileSize);
  return signature;
}

// Text that was not given becomes null. The length is passed along, so the text need not end in a
// zero byte.
Json TextOrNull(const VendorText& text) {
  return text.given() ? Json(std::string(text.text, text.length)) : Json(nullptr);
}

// One copy of the vendor's texts and names. `usable`: the launcher would read it, if
// its bytes keep the rules.
Json VendorCopyJson(const VendorTextsCopy& copy, bool usable) {
  VendorTexts texts;
  bool valid = ReadVendorTexts(copy.bytes.data(), copy.bytes.size(), texts);
  Json vendor;
  vendor["damaged"] = !valid || !usable;
  vendor["instanceName"] = TextOrNull(texts.instanceName);
  vendor["workDirectoryName"] = TextOrNull(texts.workDirectoryName);
  vendor["texts"] = Json::array();
  for (uint16_t r = 0; r < texts.rowCount; ++r) {
    const VendorTextRow& row = texts.rows[r];
    vendor["texts"].push_back({{"language", TextOrNull(row.language)},
                               {"caption", TextOrNull(row.caption)},
                               {"message", TextOrNull(row.message)},
                               {"progress", TextOrNull(row.progress)}});
  }
  vendor["passArguments"] = (texts.options & VendorOptionPassArguments) != 0;
  vendor["wait"] = (texts.options & VendorOptionWait) != 0;
  vendor["progress"] = (texts.options & VendorOptionProgress) != 0;
  vendor["program"] = TextOrNull(texts.programName);
  vendor["silentSwitches"] = Json::array();
  for (uint16_t s = 0; s < texts.switchCount; ++s) {
    vendor["silentSwitches"].push_back(TextOrNull(texts.switches[s]));
  }
  return vendor;
}

// The vendor's texts and names, null when the image has no such resource: the neutral
// copy (or the first, without one), and every copy with its language, so that a copy
// some user's language would pick is never hidden. "damaged" says the launcher would
// use its own values: for a copy that breaks the rules, and for every copy when there
// is any but a lone neutral one.
Json VendorJson(const BrandingSummary& branding) {
  if (branding.vendorTexts.empty()) return nullptr;
  const bool usable = VendorTextsAreNeutralOnly(branding);
  const VendorTextsCopy* shown = &branding.vendorTexts[0];
  for (const VendorTextsCopy& copy : branding.vendorTexts) {
    if (copy.languageIsNumber && copy.language == VendorTextsResourceLanguage) shown = &copy;
  }
  Json vendor = VendorCopyJson(*shown, usable);
  vendor["languages"] = Json::array();
  for (const VendorTextsCopy& copy : branding.vendorTexts) {
    Json one;
    one["language"] = copy.languageIsNumber ? Json(copy.language) : Json(copy.languageName);
    const Json fields = VendorCopyJson(copy, usable);
    for (const auto& field : fields.items()) one[field.key()] = field.value();
    vendor["languages"].push_back(one);
  }
  return vendor;
}

Json BrandingJson(const BrandingSummary& branding) {
  Json json;
  json["icons"] = Json::array();
  for (const IconSummary& icon : branding.icons) {
    json["icons"].push_back({{"width", icon.width},
                             {"height", icon.height},
                             {"bitCount", icon.bitCount},
                             {"png", icon.png}});
  }
  // Set to null first, which fixes the order of the keys; the assignments below replace the values
  // in place.
  json["fileVersion"] = nullptr;
  json["productVersion"] = nullptr;
  json["strings"] = Json::object();
  if (branding.haveVersion) {
    json["fileVersion"] = FormatVersionNumber(branding.version.fileVersion);
    json["productVersion"] = FormatVersionNumber(branding.version.productVersion);
    for (const auto& [name, value] : branding.version.strings) json["strings"][name] = value;
  }
  // Both arms are Json so that the missing level stays a JSON null and is not converted to a
  // string.
  json["executionLevel"] =
      branding.executionLevel.empty() ? Json(nullptr) : Json(branding.executionLevel);
  json["vendor"] = VendorJson(branding);
  return json;
}

Json MissingImportsJson(const ImportCheck& check) {
  Json missing = Json::array();
  for (const MissingImport& import : check.missing) {
    missing.push_back(
        {{"file", import.file}, {"library", import.library}, {"delayLoad", import.delayLoad}});
  }
  return missing;
}

Json UnreadableImportsJson(const ImportCheck& check) {
  Json unreadable = Json::array();
  for (const UnreadableImports& file : check.unreadable) {
    unreadable.push_back({{"file", file.file}, {"problem", file.problem}});
  }
  return unreadable;
}

// `dumped`, a document as nlohmann::json writes it (well-formed UTF-8, which escapes
// only C0 controls), with DEL, every C1 control (U+007F to U+009F, which some terminals
// obey even in UTF-8) and every bidirectional control written as \u escapes, as a
// document read from a file is printed. Outside its strings a document is ASCII, so
// every such code point lies in a string, where the escape stands for the same text.
std::string EscapeControls(const std::string& dumped) {
  std::string escaped;
  for (size_t i = 0; i < dumped.size();) {
    uint32_t value;
    size_t length;
    if (DecodeUtf8At(dumped, i, value, length) != Utf8Fault::None) {
      escaped += dumped[i++];
      continue;
    }
    if ((value >= 0x7F && value <= 0x9F) || IsBidiControl(value)) {
      char code[7];
      snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(value));
      escaped += code;
    } else {
      escaped.append(dumped, i, length);
    }
    i += length;
  }
  return escaped;
}

}  // namespace

std::string PayloadReportJson(const PayloadReport& report) {
  Json document;
  document["file"] = report.path;
  document["rows"] = Json::array();
  uint64_t stored = 0;
  uint64_t inflated = 0;
  const VendorLaunchSettings settings = SummaryVendorSettings(report.branding);
  const size_t program = ProgramRow(report.rows, settings.program);
  for (size_t i = 0; i < report.rows.size(); ++i) {
    Json row = RowJson(report.rows[i], i < report.codecs.size() ? report.codecs[i] : nullptr);
    const uint32_t group = i < report.groups.size() ? report.groups[i] : 0;
    row["group"] = group != 0 ? Json(group) : Json(nullptr);
    row["program"] = i == program;
    if (report.verify && i < report.problems.size()) {
      row["result"] = report.problems[i].empty() ? "ok" : "bad";
      row["problem"] = report.problems[i].empty() ? Json(nullptr) : Json(report.problems[i]);
    }
    document["rows"].push_back(row);
    // A group's stream counts once.
    if (group == 0 || i == 0 || report.groups[i - 1] != group) stored += report.rows[i].storedSize;
    inflated += report.rows[i].inflatedSize;
  }
  // Which row the launcher starts, and how; null when it starts nothing.
  document["program"] = nullptr;
  if (program < report.rows.size()) {
    const std::string name = RowName(report.rows[program]);
    const ProgramKind kind = ProgramKindOf(name.data(), name.size());
    document["program"] = {{"row", program + 1},
                           {"name", name},
                           {"named", !settings.program.empty()},
                           {"start", kind == ProgramKind::Msi ? "msiexec" : "program"},
                           {"commandLine", ProgramStartText(kind, name)}};
  }
  document["storedSize"] = stored;
  document["inflatedSize"] = inflated;
  document["imageSize"] = report.opened ? Json(report.trailer.payloadStart) : Json(nullptr);
  document["signature"] = report.opened ? SignatureJson(report) : Json(nullptr);
  document["branding"] = report.opened ? BrandingJson(report.branding) : Json(nullptr);
  if (report.verify) {
    document["missingImports"] = MissingImportsJson(report.imports);
    document["unreadableImports"] = UnreadableImportsJson(report.imports);
    document["verified"] = report.verified;
    document["problem"] = report.problem.empty() ? Json(nullptr) : Json(report.problem);
  }
  return EscapeControls(document.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
}
