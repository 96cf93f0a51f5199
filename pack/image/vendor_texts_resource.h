// The writer's side of the vendor texts resource (format/vendor_texts.h says its
// bytes and rules): the values a vendor gives on the command line, checked one by one
// with a message that names what is wrong, then encoded. Portable.
#ifndef STAGELIFT_PACK_VENDOR_TEXTS_RESOURCE_H_
#define STAGELIFT_PACK_VENDOR_TEXTS_RESOURCE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The caption and message for one language; `language` "" is the neutral one.
struct VendorLanguageTexts {
  std::string language;
  std::string caption;        // empty: not given
  std::string message;        // empty: not given
  std::string progress = {};  // the progress window's text; empty: not given
};

struct VendorBranding {
  std::string instanceName;       // empty: the launcher's own event name
  std::string workDirectoryName;  // empty: the launcher's own
  std::vector<VendorLanguageTexts> texts;
  bool passArguments = false;  // --pass-arguments: VendorOptionPassArguments
  bool wait = false;           // --wait: VendorOptionWait
  std::string program;         // --program: the stored name to start; empty: the last .exe
  std::vector<std::string> silentSwitches;  // --silent-switch, in the order given

  bool progress = false;  // --progress: VendorOptionProgress

  bool AnyOption() const { return passArguments || wait; }
  // Whether a progress text is given for any language.
  bool AnyProgressText() const {
    for (const VendorLanguageTexts& row : texts) {
      if (!row.progress.empty()) return true;
    }
    return false;
  }
  // Whether the progress window or a text of it is given: LauncherFeatureProgressWindow.
  bool AnyProgressOption() const { return progress || AnyProgressText(); }
  // Whether anything of the resource's version 3 is given.
  bool AnySetupOption() const {
    return !program.empty() || !silentSwitches.empty() || AnyProgressOption();
  }
  bool Any() const {
    return !instanceName.empty() || !workDirectoryName.empty() || !texts.empty() || AnyOption() ||
           AnySetupOption();
  }
};

enum class VendorValueKind {
  Caption,
  Message,
  InstanceName,
  WorkDirectoryName,
  LanguageTag,
  SilentSwitch,
  ProgramName,
  ProgressText
};

// Whether `value` keeps the rules of its kind. False with the reason in `error`, which
// starts with the value in quotes and does not name the option.
bool CheckVendorValue(VendorValueKind kind, const std::string& value, std::string& error);

// Sets the caption, message or progress text (`kind` Caption, Message or ProgressText)
// for `language` ("" for the neutral one) in `branding`, adding a row for a new language. False
// with a message when that text was set for that language (ASCII case ignored) already, or when
// `branding` would get more rows than the resource may hold; `branding` is then unchanged.
bool SetVendorText(VendorBranding& branding, VendorValueKind kind, const std::string& language,
                   const std::string& text, std::string& error);

// Adds `value` to the silent switches of `branding`. False with a message when it breaks
// a switch's rules (CheckVendorValue), was given already, or would be one more than
// VendorSwitchLimit; `branding` is then unchanged.
bool AddSilentSwitch(VendorBranding& branding, const std::string& value, std::string& error);

// The bytes of the resource for `branding`: format version 1 when it gives no option, so
// that a launcher without options keeps the bytes it always had; version 2 with the
// options word when it gives only those; version 3 when it names a program or silent
// switches, or gives the progress window or a progress text. False with a message when a value
// breaks its rule; `bytes` then holds nothing of use.
bool EncodeVendorTexts(const VendorBranding& branding, std::vector<unsigned char>& bytes,
                       std::string& error);

// What `list` prints of the resource's bytes: one line per value given ("instance
// name: ...", "work directory name: ...", "caption: ...", "message (de): ..."), in the
// resource's order, then, when an option is set, "deployment options: " and the options
// (DescribeVendorOptions), "program: NAME" for a named program, "silent switches: "
// with the switches, each quoted, and "progress window: yes" when it is chosen; each row's
// progress text follows its message ("progress text (de): ..."). When the bytes break a rule, the
// one line "vendor texts: damaged (the launcher uses its own)".
std::string DescribeVendorTexts(const unsigned char* bytes, size_t size);

// What the launcher takes from the resource to run the program: the options, the named
// program ("" for the default rule) and the silent switches. All empty when the bytes
// break a rule, as the launcher then uses its own values.
struct VendorLaunchSettings {
  uint16_t options = 0;
  std::string program;
  std::vector<std::string> silentSwitches;
};
VendorLaunchSettings ReadVendorLaunchSettings(const unsigned char* bytes, size_t size);

// The options as `list` and `verify` name them: "pass arguments", "wait" or "pass
// arguments, wait"; "none" for 0.
std::string DescribeVendorOptions(uint16_t options);

#endif  // STAGELIFT_PACK_VENDOR_TEXTS_RESOURCE_H_
