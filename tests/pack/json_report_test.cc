// The document of list --json and verify --json, made from reports held in memory: text
// from the file that a terminal would obey comes out escaped, every copy of the vendor
// texts is shown with its language, and a file verify could not read still gets a
// document that says why.
#include "cli/json_report.h"

#include <gtest/gtest.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <string>

#include "image/branding.h"

namespace {

using Json = nlohmann::json;

PayloadEntry Row(const std::string& name) {
  PayloadEntry entry = {};
  memcpy(entry.name, name.data(), name.size());
  entry.storedSize = 10;
  entry.inflatedSize = 20;
  entry.streamOffset = 100;
  return entry;
}

// Whether `document` holds a byte of DEL, of a C1 control (C2 80 to C2 9F) or of a
// bidirectional control, raw.
bool HoldsRawControl(const std::string& document) {
  for (size_t i = 0; i < document.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(document[i]);
    if (byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < document.size() &&
        static_cast<unsigned char>(document[i + 1]) <= 0x9F) {
      return true;
    }
    if (byte == 0xE2 && document.compare(i, 2, "\xE2\x80") == 0 && i + 2 < document.size() &&
        static_cast<unsigned char>(document[i + 2]) >= 0xAA &&
        static_cast<unsigned char>(document[i + 2]) <= 0xAE) {
      return true;
    }
  }
  return false;
}

TEST(JsonReport, EscapesDelC1AndBidirectionalControls) {
  // A row name with CSI (U+009B) and NEL (U+0085), a version string with CSI and DEL, a
  // row name with a right-to-left override: written as \u escapes, which read back as
  // the same text; other text beyond ASCII stays as it is.
  PayloadReport report;
  report.path = "Setup.exe";
  report.opened = true;
  const std::string name =
      "a\xC2\x9B"
      "2J\xC2\x85.txt";
  report.rows = {Row(name), Row("Grüße.txt")};
  report.branding.haveVersion = true;
  const std::string company =
      "Acme\xC2\x9B"
      "31m\x7F";
  report.branding.version.strings = {{"CompanyName", company}};
  const std::string document = PayloadReportJson(report);
  EXPECT_FALSE(HoldsRawControl(document)) << document;
  EXPECT_NE(document.find("a\\u009b2J\\u0085.txt"), std::string::npos) << document;
  EXPECT_NE(document.find("Acme\\u009b31m\\u007f"), std::string::npos) << document;
  EXPECT_NE(document.find("Grüße.txt"), std::string::npos) << document;
  Json parsed = Json::parse(document);
  EXPECT_EQ(parsed["rows"][0]["name"], name);
  EXPECT_EQ(parsed["branding"]["strings"]["CompanyName"], company);

  PayloadReport bidi = report;
  bidi.rows = {Row("setup\xE2\x80\xAEtxt.exe")};
  const std::string escaped = PayloadReportJson(bidi);
  EXPECT_FALSE(HoldsRawControl(escaped)) << escaped;
  EXPECT_EQ(Json::parse(escaped)["rows"][0]["name"], "setup\xE2\x80\xAEtxt.exe");
}

TEST(JsonReport, AFileVerifyCouldNotReadStillGetsADocument) {
  // No trailer, no directory: the document's fields are all there, null or empty, with
  // "verified" false and the reason.
  PayloadReport report;
  report.path = "Installer.exe";
  report.verify = true;
  report.problem = "Installer.exe: carries no payload";
  Json parsed = Json::parse(PayloadReportJson(report));
  EXPECT_EQ(parsed["file"], "Installer.exe");
  EXPECT_EQ(parsed["rows"], Json::array());
  EXPECT_TRUE(parsed["imageSize"].is_null());
  EXPECT_TRUE(parsed["signature"].is_null());
  EXPECT_TRUE(parsed["branding"].is_null());
  EXPECT_EQ(parsed["verified"], false);
  EXPECT_EQ(parsed["problem"], "Installer.exe: carries no payload");
}

// The bytes of the vendor texts resource for a work directory name alone.
std::vector<unsigned char> WorkDirectoryTexts(const std::string& name) {
  VendorBranding vendor;
  vendor.workDirectoryName = name;
  std::vector<unsigned char> bytes;
  std::string error;
  EXPECT_TRUE(EncodeVendorTexts(vendor, bytes, error)) << error;
  return bytes;
}

TEST(JsonReport, ShowsEveryLanguageOfTheVendorTexts) {
  // A resource with a German copy and an English one: both listed with their language,
  // and all of it damaged, since the launcher reads neither; a lone neutral copy is the
  // one the launcher reads.
  PayloadReport report;
  report.path = "Setup.exe";
  report.opened = true;
  VendorTextsCopy listed;
  listed.language = 0x0407;
  listed.bytes = WorkDirectoryTexts("Listed Name - ");
  VendorTextsCopy hidden;
  hidden.language = 0x0409;
  hidden.bytes = WorkDirectoryTexts("Hidden Name - ");
  report.branding.vendorTexts = {listed, hidden};
  Json vendor = Json::parse(PayloadReportJson(report))["branding"]["vendor"];
  EXPECT_EQ(vendor["damaged"], true);
  ASSERT_EQ(vendor["languages"].size(), 2u) << vendor;
  EXPECT_EQ(vendor["languages"][0]["language"], 0x0407);
  EXPECT_EQ(vendor["languages"][0]["workDirectoryName"], "Listed Name - ");
  EXPECT_EQ(vendor["languages"][0]["damaged"], true);
  EXPECT_EQ(vendor["languages"][1]["language"], 0x0409);
  EXPECT_EQ(vendor["languages"][1]["workDirectoryName"], "Hidden Name - ");

  VendorTextsCopy neutral = listed;
  neutral.language = 0;
  report.branding.vendorTexts = {neutral};
  vendor = Json::parse(PayloadReportJson(report))["branding"]["vendor"];
  EXPECT_EQ(vendor["damaged"], false);
  EXPECT_EQ(vendor["workDirectoryName"], "Listed Name - ");
  ASSERT_EQ(vendor["languages"].size(), 1u);
  EXPECT_EQ(vendor["languages"][0]["language"], 0);
}

TEST(JsonReport, ShowsTheProgressWindowAndEachRowsText) {
  // "progress" says whether the window is chosen; each row of "texts" has its text, null
  // where the row gives none.
  VendorBranding branding;
  branding.progress = true;
  VendorLanguageTexts neutral;
  neutral.caption = "Acme";
  VendorLanguageTexts german;
  german.language = "de";
  german.progress = "Wird vorbereitet";
  branding.texts = {neutral, german};
  VendorTextsCopy copy;
  std::string error;
  ASSERT_TRUE(EncodeVendorTexts(branding, copy.bytes, error)) << error;
  PayloadReport report;
  report.path = "Setup.exe";
  report.opened = true;
  report.branding.vendorTexts = {copy};
  Json vendor = Json::parse(PayloadReportJson(report))["branding"]["vendor"];
  EXPECT_EQ(vendor["progress"], true);
  EXPECT_EQ(vendor["wait"], false);
  ASSERT_EQ(vendor["texts"].size(), 2u) << vendor;
  EXPECT_TRUE(vendor["texts"][0]["progress"].is_null());
  EXPECT_EQ(vendor["texts"][1]["progress"], "Wird vorbereitet");

  branding.progress = false;
  ASSERT_TRUE(EncodeVendorTexts(branding, copy.bytes, error)) << error;
  report.branding.vendorTexts = {copy};
  EXPECT_EQ(Json::parse(PayloadReportJson(report))["branding"]["vendor"]["progress"], false);
}

}  // namespace
