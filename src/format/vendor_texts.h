// A vendor's own texts and names for the launcher: the failure box's caption and
// message (a neutral one and one per language), the single-instance event's name, the
// work directory's name, and the options for deployment tools (the launcher's arguments
// passed on, the wait for the program). stagelift-pack stores them in the launcher image as one
// resource, so a signature covers them; the launcher reads them at start. A launcher
// without the resource, or with one that is malformed in any way, uses its own values.
//
// The resource: type RT_RCDATA (10), number 1, language neutral and in no other. Its bytes, all
// integers unsigned 16-bit little-endian:
//
//   0  magic "SLvt"
//   4  format version, 1, 2 or 3
//   6  rowCount, 0 to VendorRowLimit
//   8  versions 2 and 3: options, a set of the VendorOption bits below, no other bit
//      (in version 2 not 0)
//      field: instance name
//      field: work directory name
//      version 3: field: program name (not given: the default rule, program_choice.h)
//      version 3: switchCount, 0 to VendorSwitchLimit, then switchCount fields: the
//                 setup's silent switches
//      rowCount rows, each three fields in versions 1 and 2: language tag, caption,
//      message; four in version 3: language tag, caption, message, progress text
//
// Version 1 has no options (none is set); the packer writes it whenever no option is
// given, so such a resource reads the same in a launcher from before the options.
// Version 2 differs only in the options word; a launcher from before it refuses the
// whole resource, so the packer writes it only for a launcher whose features resource
// names LauncherFeatureDeploymentOptions (launcher_features.h). Version 3 adds the
// program name, the silent switches and the progress text; the packer writes it only
// when one of them is given, for a launcher that names LauncherFeatureSetupOptions.
//
//   field: length n, then n bytes of UTF-8, then one NUL. n = 0: not given.
//
// The resource ends right after the last row. Every text is well-formed UTF-8 without
// control characters (U+0000-U+001F, U+007F-U+009F) and within its limit below; a
// language tag is like "de" or "ja-JP" (VendorLanguageTagIsValid), and an empty one
// marks the neutral row; no two rows have the same tag (ASCII case ignored), and no row
// has none of caption, message and progress text. The instance name holds no '\\' (the
// separator of the event namespaces). The work directory name, followed by the tick count's 8
// digits, is a name the payload could store (VendorWorkDirectoryNameIsValid). The program
// name is a stored name ending in ".exe" or ".msi" (ProgramNameIsValid); the packer
// writes the stored row's own name. A silent switch
// is a valid text of at most VendorSwitchLengthLimit bytes without a space
// (VendorSilentSwitchIsValid).
//
// Portable: the launcher, stagelift-pack's branding, list and verify, and the fuzzer
// share it.
#ifndef STAGELIFT_FORMAT_VENDOR_TEXTS_H_
#define STAGELIFT_FORMAT_VENDOR_TEXTS_H_

#include <stddef.h>
#include <stdint.h>

constexpr uint16_t VendorTextsResourceType = 10;  // RT_RCDATA
constexpr uint16_t VendorTextsResourceNumber = 1;
constexpr uint32_t VendorTextsMagic = 0x74764C53u;  // "SLvt" read as little-endian
constexpr uint16_t VendorTextsFormatVersion = 1;
constexpr uint16_t VendorTextsOptionsFormatVersion = 2;
constexpr uint16_t VendorTextsSetupFormatVersion = 3;

// The options. PassArguments: the program's command line goes on with the launcher's own
// arguments, as they were given. Wait: the launcher waits for the program, removes its
// work directory at once and ends with the program's exit code, or with its own failure's
// (launch_failure.h).
constexpr uint16_t VendorOptionPassArguments = 1u << 0;
constexpr uint16_t VendorOptionWait = 1u << 1;
// Progress, in version 3 only: the launcher shows its progress window while a long
// extraction runs (src/bootstrap/progress_window.h), with a Cancel button; a launcher
// from before it refuses a resource that sets it, so the packer sets it only for a
// launcher whose features name LauncherFeatureProgressWindow.
constexpr uint16_t VendorOptionProgress = 1u << 2;
constexpr uint16_t VendorOptionsKnown =
    VendorOptionPassArguments | VendorOptionWait | VendorOptionProgress;

// The resource's one language: neutral (LANG_NEUTRAL, SUBLANG_NEUTRAL). The loader's
// search would pick another copy for a user of that language, so a file whose texts
// differ by the user's language could show one thing to whoever checks it and do
// another: an item that holds the resource in any other language, with or without a
// neutral one, is read as no resource at all (IsVendorTextsItemUsable).
constexpr uint16_t VendorTextsResourceLanguage = 0;

// Whether the resource's item, holding it in `languageCount` languages, is read: only
// when that is one, and `neutralFound` says it is VendorTextsResourceLanguage.
inline bool IsVendorTextsItemUsable(size_t languageCount, bool neutralFound) {
  return languageCount == 1 && neutralFound;
}

// Limits in bytes of UTF-8, terminator not counted.
constexpr size_t VendorCaptionLimit = 255;
constexpr size_t VendorMessageLimit = 2047;
constexpr size_t VendorInstanceNameLimit = 200;  // an event name may have up to 259
// The directory's name, with the tick count's 8 digits, stays within a stored name's 63.
constexpr size_t VendorWorkDirectoryNameLimit = 55;
constexpr size_t VendorLanguageTagLimit = 84;  // LOCALE_NAME_MAX_LENGTH less its NUL
constexpr uint16_t VendorRowLimit = 64;
constexpr size_t VendorProgressTextLimit = VendorMessageLimit;
constexpr uint16_t VendorSwitchLimit = 16;
constexpr size_t VendorSwitchLengthLimit = 63;

// A text inside the resource's bytes: `length` bytes at `text`, followed by a NUL.
// Null with length 0 when not given.
struct VendorText {
  const char* text = nullptr;
  uint16_t length = 0;

  bool given() const { return text != nullptr; }
};

struct VendorTextRow {
  VendorText language;  // not given: the neutral row
  VendorText caption;
  VendorText message;
  VendorText progress;  // version 3 only
};

struct VendorTexts {
  uint16_t options = 0;  // VendorOption bits; 0 in a version-1 resource
  VendorText instanceName;
  VendorText workDirectoryName;
  VendorText programName;    // version 3 only; not given: the default rule
  uint16_t switchCount = 0;  // version 3 only
  VendorText switches[VendorSwitchLimit];
  uint16_t rowCount = 0;
  VendorTextRow rows[VendorRowLimit];
};

// Reads the resource's `size` bytes. True when they keep every rule above; `texts` then
// points into `bytes`, which must outlive it. False otherwise; `texts` is then left as
// a default VendorTexts (nothing given, no option), so a caller that ignores the result still uses
// its own values. Nothing outside the `size` bytes is read.
bool ReadVendorTexts(const unsigned char* bytes, size_t size, VendorTexts& texts);

// Whether `length` bytes at `text` are 1 to `limit` bytes of well-formed UTF-8 (no
// overlong form, surrogate, cut sequence or code point above U+10FFFF) without control
// characters.
bool VendorTextIsValid(const char* text, size_t length, size_t limit);

// The instance name's rules: a valid text of at most VendorInstanceNameLimit bytes
// without '\\'.
bool VendorInstanceNameIsValid(const char* text, size_t length);

// The work directory name's rules: a valid text of at most VendorWorkDirectoryNameLimit
// bytes that, followed by 8 hexadecimal digits, is a name ClassifyEntryName finds no
// fault in, and that holds none of the characters Windows refuses in file names
// (< > " | ? *), nor '%', with which the directory could not be recorded for removal at
// the user's next logon (the command interpreter expands it even in quotes).
bool VendorWorkDirectoryNameIsValid(const char* text, size_t length);

// A silent switch's rules: a valid text of at most VendorSwitchLengthLimit bytes without a
// space (a tab is a control character already), since the launcher's arguments are split
// at spaces and such a switch could never be one of them.
bool VendorSilentSwitchIsValid(const char* text, size_t length);

// A language tag: 1 to VendorLanguageTagLimit bytes of subtags joined by '-', each 1 to
// 8 ASCII letters or digits, the first 2 to 8 letters ("de", "ja-JP", "sr-Latn-RS").
bool VendorLanguageTagIsValid(const char* text, size_t length);

// The language tags the packer writes: valid ones that are also well-formed as BCP 47
// (RFC 5646) has them, in this order: a language of 2 or 3 letters ("de", "fil"), up to
// three extended languages of 3 letters ("zh-yue"), a script of 4 letters ("Latn"), a
// region of 2 letters or 3 digits ("DE", "419"), variants of 5 to 8 letters and digits
// or 4 starting with a digit ("1996"), extensions (a letter or digit other than x, then
// parts of 2 to 8) and private use ("x-", then parts of 1 to 8); each but the language
// optional. A tag Windows reports for a user ("de-DE", "sr-Latn-RS") is one of them.
// Every well-formed tag is valid; the reader keeps to VendorLanguageTagIsValid, so a
// launcher still reads what an earlier packer wrote (such a tag simply never matches).
bool VendorLanguageTagIsWellFormed(const char* text, size_t length);

enum class VendorTextKind { Caption, Message, Progress };

// The caption, message or progress text for a user whose UI language has the tag `userTag` (such as
// "de-DE"; null or "" when unknown): the row of that tag, else the row of its primary
// language (the tag's first subtag, "de"), else the neutral row, each only when it gives
// that text; ASCII case is ignored. Null when none gives it: the launcher's own text is
// meant then.
const char* ChooseVendorText(const VendorTexts& texts, VendorTextKind kind, const char* userTag);

#endif  // STAGELIFT_FORMAT_VENDOR_TEXTS_H_
