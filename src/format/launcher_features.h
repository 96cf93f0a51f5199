// What a launcher image can read, so that the packer never writes a payload or a vendor
// option that the launcher it appends to would misread. Installer.exe carries the
// resource below; a launcher built before it carries none and reads only zlib rows and
// the first format of the vendor texts resource.
//
// The resource: type RT_RCDATA (10), number 2, language neutral, 8 bytes: the magic
// "SLft", then an unsigned 32-bit little-endian set of the LauncherFeature bits below.
// Bits this code does not know are kept and ignored. A later launcher only ever adds
// bits; a bit once given keeps its meaning.
//
// Portable: the launcher's resources and the packer's check share it.
#ifndef STAGELIFT_FORMAT_LAUNCHER_FEATURES_H_
#define STAGELIFT_FORMAT_LAUNCHER_FEATURES_H_

#include <stddef.h>
#include <stdint.h>

constexpr uint16_t LauncherFeaturesResourceType = 10;  // RT_RCDATA
constexpr uint16_t LauncherFeaturesResourceNumber = 2;
constexpr uint32_t LauncherFeaturesMagic = 0x74664C53u;  // "SLft" read as little-endian
constexpr size_t LauncherFeaturesSize = 8;

// The features themselves are added beside what they name, one bit each, as
// `constexpr uint32_t LauncherFeatureName = 1u << n;`.

// Rows stored as .xz streams (format/xz_stream.h) beside zlib ones.
constexpr uint32_t LauncherFeatureXz = 1u << 0;

// The vendor texts resource's version 2, with its options for deployment tools
// (VendorOptionPassArguments, VendorOptionWait in vendor_texts.h).
constexpr uint32_t LauncherFeatureDeploymentOptions = 1u << 1;

// The vendor texts resource's version 3: the program named by the vendor (an ".exe", or
// an ".msi" installed through msiexec.exe), the setup's silent switches that keep the
// failure box away, and each row's progress text.
constexpr uint32_t LauncherFeatureSetupOptions = 1u << 2;

// Groups: consecutive .xz rows that share one stream hold one file each, one after
// another in the stream (format/payload_groups.h). A launcher without this bit reads such
// rows as copies of one file.
constexpr uint32_t LauncherFeatureSolidGroups = 1u << 3;

// The progress window (VendorOptionProgress in vendor_texts.h, with each row's progress
// text).
constexpr uint32_t LauncherFeatureProgressWindow = 1u << 4;

// Reads the resource's `size` bytes into `features`. False (and `features` 0) when they
// are not exactly the 8 bytes above.
bool ReadLauncherFeatures(const unsigned char* bytes, size_t size, uint32_t& features);

#endif  // STAGELIFT_FORMAT_LAUNCHER_FEATURES_H_
