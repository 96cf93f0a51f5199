#include "cli/json_report.h"

#include <nlohmann/json.hpp>

#include "format/vendor_texts.h"
#include "cli/payload_access.h"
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

Json TextOrNull(const VendorText& text) {
  return text.given() ? Json(std::string(text.text, text.length)) : Json(nullptr);
}

// The vendor's texts and names; null when the image has no such resource.
Json VendorJson(const BrandingSummary& branding) {
  if (!branding.haveVendorTexts) return nullptr;
  VendorTexts texts;
  bool valid = ReadVendorTexts(branding.vendorTexts.data(), branding.vendorTexts.size(), texts);
  Json vendor;
  vendor["damaged"] = !valid;
  vendor["instanceName"] = TextOrNull(texts.instanceName);
  vendor["workDirectoryName"] = TextOrNull(texts.workDirectoryName);
  vendor["texts"] = Json::array();
  for (uint16_t r = 0; r < texts.rowCount; ++r) {
    const VendorTextRow& row = texts.rows[r];
    vendor["texts"].push_back({{"language", TextOrNull(row.language)},
                               {"caption", TextOrNull(row.caption)},
                               {"message", TextOrNull(row.message)}});
  }
  vendor["passArguments"] = (texts.options & VendorOptionPassArguments) != 0;
  vendor["wait"] = (texts.options & VendorOptionWait) != 0;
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
  json["fileVersion"] = nullptr;
  json["productVersion"] = nullptr;
  json["strings"] = Json::object();
  if (branding.haveVersion) {
    json["fileVersion"] = FormatVersionNumber(branding.version.fileVersion);
    json["productVersion"] = FormatVersionNumber(branding.version.productVersion);
    for (const auto& [name, value] : branding.version.strings) json["strings"][name] = value;
  }
  json["executionLevel"] =
      branding.executionLevel.empty() ? Json(nullptr) : Json(branding.executionLevel);
  json["vendor"] = VendorJson(branding);
  return json;
}

}  // namespace

std::string PayloadReportJson(const PayloadReport& report) {
  Json document;
  document["file"] = report.path;
  document["rows"] = Json::array();
  uint64_t stored = 0;
  uint64_t inflated = 0;
  for (size_t i = 0; i < report.rows.size(); ++i) {
    Json row = RowJson(report.rows[i], i < report.codecs.size() ? report.codecs[i] : nullptr);
    if (report.verify && i < report.problems.size()) {
      row["result"] = report.problems[i].empty() ? "ok" : "bad";
      row["problem"] = report.problems[i].empty() ? Json(nullptr) : Json(report.problems[i]);
    }
    document["rows"].push_back(row);
    stored += report.rows[i].storedSize;
    inflated += report.rows[i].inflatedSize;
  }
  document["storedSize"] = stored;
  document["inflatedSize"] = inflated;
  document["imageSize"] = report.trailer.payloadStart;
  document["signature"] = SignatureJson(report);
  document["branding"] = BrandingJson(report.branding);
  if (report.verify) document["verified"] = report.verified;
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
