// A vendor's branding of the launcher image: its icon, its version record and the
// execution level its manifest asks for, applied to the image in memory before the
// payload is appended. Portable.
#ifndef STAGELIFT_PACK_BRANDING_H_
#define STAGELIFT_PACK_BRANDING_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "image/vendor_texts_resource.h"
#include "image/version_record.h"

struct Branding {
  std::string iconPath;  // the .ico file; empty: the launcher's icon stays
  VersionEdit version;
  std::string executionLevel;  // empty: the launcher's level stays
  VendorBranding vendor;       // nothing given: the launcher's own texts and names

  bool EditsVersion() const {
    return !version.strings.empty() || version.setFileVersion || version.setProductVersion;
  }
  bool Any() const {
    return !iconPath.empty() || EditsVersion() || !executionLevel.empty() || vendor.Any();
  }
};

// When `branding` edits the version record, adds the strings "OriginalFilename"
// (`outputName`, the launcher's file name) and "InternalName" (its stem: the name up
// to its last '.') unless the edit sets them already, so a branded launcher's record
// no longer names Installer.exe; and has every other string of the launcher's that the
// edit does not give removed (CompanyName, LegalCopyright, ProductName, FileDescription
// and any other that says who made the launcher or what it is: all but "FileVersion" and
// "ProductVersion"), so that nothing in the record names the launcher's maker unless the
// vendor says so. Nothing changes when it does not edit the record.
void AddVersionNameDefaults(const std::string& outputName, Branding& branding);

// The strings of the version record in `image` (its first table) that `branding`, with
// AddVersionNameDefaults applied, did not give: those kept from the launcher. Empty when
// the branding does not edit the record or the image has none.
std::vector<std::pair<std::string, std::string>> KeptLauncherStrings(
    const Branding& branding, const std::vector<unsigned char>& image);

// Applies `branding` to `image`, with `iconFile` the bytes of branding.iconPath. The
// icon: the first icon group is replaced by one listing the .ico's images, and the
// images it listed by the .ico's images, byte for byte (numbered from 1 on, skipping
// numbers other groups' images keep); an image without a group gets group 1. The
// version record (or a new one): as EditVersionRecord says. The level: the manifest
// (type 24, number 1) is rewritten as SetExecutionLevel says, and an image without one
// gets a minimal manifest holding only the level. The vendor's texts and names: the
// resource of format/vendor_texts.h, replacing one the image has. Then the resource
// section is
// rewritten as WriteImageResources says. False with a message that names what is wrong
// (the .ico first, then the image); `image` is then untouched.
bool ApplyBranding(const Branding& branding, const std::vector<unsigned char>& iconFile,
                   std::vector<unsigned char>& image, std::string& error);

// One image of the launcher's icon, as its first icon group lists it.
struct IconSummary {
  uint32_t width;  // 256 for an entry's 0
  uint32_t height;
  uint16_t bitCount;
  bool png;  // the image is stored as a PNG image
};

// One copy of the vendor texts resource: the language its item gives it (a number, or
// in a file made elsewhere a string) and its bytes, damaged or not.
struct VendorTextsCopy {
  bool languageIsNumber = true;
  uint16_t language = 0;
  std::string languageName;  // UTF-8, when !languageIsNumber
  std::vector<unsigned char> bytes;
};

// What an image carries of branding, as list shows it.
struct BrandingSummary {
  bool haveIcon = false;  // a first icon group that parses; `icons` lists it
  std::vector<IconSummary> icons;
  bool haveVersion = false;  // a version record that parses; `version` holds it
  VersionSummary version;
  std::string executionLevel;  // the manifest's; empty: no manifest, or none in it
  // Every copy of the vendor texts resource, in the order of its item's languages; the
  // packer writes one, neutral. Empty: the image has none.
  std::vector<VendorTextsCopy> vendorTexts;
};

// Whether the launcher reads the vendor texts of `summary`: its resource's item holds
// one copy, in the neutral language (IsVendorTextsItemUsable); false without one.
bool VendorTextsAreNeutralOnly(const BrandingSummary& summary);

// A copy's language as list prints it: "neutral", "0x0407", or a string name quoted.
std::string VendorTextsLanguageText(const VendorTextsCopy& copy);

// Reads the icon sizes, the version record, the execution level and the vendor texts
// resource of `image`. Parts the image lacks, or that do not parse, are left empty (the
// vendor texts' bytes are kept as they are, damaged or not); so is everything when
// `image` is no executable image.
BrandingSummary SummarizeBranding(const std::vector<unsigned char>& image);

// What `list` prints of an image's branding: one line for the icon's sizes, one for the
// fixed versions, one per version string, one for the execution level and the lines of
// DescribeVendorTexts, each that the image has, the text from the image through
// PrintableText. Empty when it has none of them or is no executable image.
std::string DescribeBranding(const std::vector<unsigned char>& image);

// Where an image stands with the vendor texts resource: it has none; it has one neutral
// copy that reads as format/vendor_texts.h says; it has a copy in another language, with
// or without a neutral one (OtherLanguage); or its copy does not read (Damaged). The
// launcher uses its own texts and names for the last two. An image whose resources cannot
// be read has none.
enum class VendorTextsState { Absent, Valid, Damaged, OtherLanguage };
VendorTextsState CheckVendorTexts(const std::vector<unsigned char>& image);

// The VendorOption bits of `image`'s vendor texts resource, as the launcher reads them: 0
// when it has none, one that is damaged, or any but one neutral copy.
uint16_t ImageVendorOptions(const std::vector<unsigned char>& image);

// The options, the named program and the silent switches of `image`'s vendor texts
// resource, as the launcher reads them: all empty when it has none, one that is damaged,
// or any but one neutral copy.
VendorLaunchSettings ImageVendorSettings(const std::vector<unsigned char>& image);

// The same from an image's summary.
VendorLaunchSettings SummaryVendorSettings(const BrandingSummary& summary);

#endif  // STAGELIFT_PACK_BRANDING_H_
