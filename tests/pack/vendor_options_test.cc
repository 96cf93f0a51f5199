// The vendor's texts and names on stagelift-pack's command line, and the resource the
// packer writes from them.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "format/vendor_texts.h"
#include "image/branding.h"
#include "image/vendor_texts_resource.h"

namespace {

// The options last, so that one missing its value is the line's end.
std::vector<std::string> PackLine(const std::vector<std::string>& options) {
  // The version tests below take their expected "Acme Setup.exe" and "Acme Setup" from the base
  // name of this output path.
  std::vector<std::string> args = {"-o", "dist/Acme Setup.exe", "--launcher", "Installer.exe",
                                   "setup.exe"};
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

TEST(VendorOptions, EachLandsInItsPlaceAndEncodesAsTheLauncherReadsIt) {
  Command command;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(
      PackLine({"--caption", "Société Acme", "--message-for", "de", "Konnte nicht starten.",
                "--caption-for", "ja-JP", "アクメ", "--message=Could not start.", "--caption-for",
                "DE", "Acme DE", "--instance-name", "Acme Setup",
                "--work-directory-name=Acme Setup - "}),
      command, error))
      << error;
  const VendorBranding& vendor = command.branding.vendor;
  EXPECT_TRUE(command.branding.Any());
  EXPECT_EQ(vendor.instanceName, "Acme Setup");
  EXPECT_EQ(vendor.workDirectoryName, "Acme Setup - ");
  ASSERT_EQ(vendor.texts.size(), 3u) << "de and DE are one language";
  EXPECT_EQ(vendor.texts[0].language, "");
  EXPECT_EQ(vendor.texts[0].caption, "Société Acme");
  EXPECT_EQ(vendor.texts[0].message, "Could not start.");
  EXPECT_EQ(vendor.texts[1].language, "de");
  EXPECT_EQ(vendor.texts[1].caption, "Acme DE");
  EXPECT_EQ(vendor.texts[2].caption, "アクメ");
  EXPECT_EQ(vendor.texts[2].message, "");

  std::vector<unsigned char> bytes;
  ASSERT_TRUE(EncodeVendorTexts(vendor, bytes, error)) << error;
  VendorTexts texts;
  ASSERT_TRUE(ReadVendorTexts(bytes.data(), bytes.size(), texts));
  EXPECT_STREQ(ChooseVendorText(texts, VendorTextKind::Caption, "ja-JP"), "アクメ");
  EXPECT_STREQ(ChooseVendorText(texts, VendorTextKind::Message, "ja-JP"), "Could not start.");
  EXPECT_STREQ(ChooseVendorText(texts, VendorTextKind::Message, "de-CH"), "Konnte nicht starten.");
  EXPECT_EQ(DescribeVendorTexts(bytes.data(), bytes.size()),
            "instance name: Acme Setup\n"
            "work directory name: Acme Setup - \n"
            "caption: Société Acme\n"
            "message: Could not start.\n"
            "caption (de): Acme DE\n"
            "message (de): Konnte nicht starten.\n"
            "caption (ja-JP): アクメ\n");
  bytes[4] = 3;
  EXPECT_EQ(DescribeVendorTexts(bytes.data(), bytes.size()),
            "vendor texts: damaged (the launcher uses its own)\n");
}

TEST(VendorOptions, DeploymentOptionsWriteVersion2AndOnlyThey) {
  // Without an option the resource stays version 1, byte for byte what the packer wrote
  // before the options; with one it is version 2 with the options word after the header.
  static const struct {
    std::vector<std::string> options;
    uint16_t bits;
    const char* line;
  } cases[] = {
      {{"--instance-name", "Acme"}, 0, ""},
      {{"--pass-arguments"}, VendorOptionPassArguments, "deployment options: pass arguments\n"},
      {{"--wait", "--instance-name", "Acme"}, VendorOptionWait, "deployment options: wait\n"},
      {{"--wait", "--pass-arguments"},
       VendorOptionPassArguments | VendorOptionWait,
       "deployment options: pass arguments, wait\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Command command;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(PackLine(c.options), command, error)) << error;
    const VendorBranding& vendor = command.branding.vendor;
    EXPECT_TRUE(command.branding.Any());
    EXPECT_EQ(vendor.passArguments, (c.bits & VendorOptionPassArguments) != 0);
    EXPECT_EQ(vendor.wait, (c.bits & VendorOptionWait) != 0);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(EncodeVendorTexts(vendor, bytes, error)) << error;
    VendorTexts texts;
    ASSERT_TRUE(ReadVendorTexts(bytes.data(), bytes.size(), texts));
    EXPECT_EQ(texts.options, c.bits);
    EXPECT_EQ(bytes[4], c.bits == 0 ? 1 : 2);
    if (c.bits == 0) {
      const std::vector<unsigned char> version1 = {'S', 'L', 'v', 't', 1,   0, 0, 0, 4,
                                                   0,   'A', 'c', 'm', 'e', 0, 0, 0, 0};
      EXPECT_EQ(bytes, version1);
    }
    const std::string described = DescribeVendorTexts(bytes.data(), bytes.size());
    EXPECT_EQ(described.substr(described.size() - strlen(c.line)), c.line);
  }
}

TEST(VendorOptions, TheProgressWindowAndItsTextsWriteVersion3) {
  // --progress and its texts, alone or beside the deployment options: version 3, the
  // option's bit, each text in its language's row, and what list shows of them.
  Command command;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(
      PackLine({"--progress", "--wait", "--caption", "Acme", "--progress-text", "Preparing Acme…",
                "--progress-text-for", "de", "Acme wird vorbereitet…"}),
      command, error))
      << error;
  const VendorBranding& vendor = command.branding.vendor;
  EXPECT_TRUE(vendor.progress);
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(EncodeVendorTexts(vendor, bytes, error)) << error;
  EXPECT_EQ(bytes[4], 3);
  VendorTexts texts;
  ASSERT_TRUE(ReadVendorTexts(bytes.data(), bytes.size(), texts));
  EXPECT_EQ(texts.options, VendorOptionProgress | VendorOptionWait);
  EXPECT_STREQ(ChooseVendorText(texts, VendorTextKind::Progress, "de-CH"),
               "Acme wird vorbereitet…");
  EXPECT_STREQ(ChooseVendorText(texts, VendorTextKind::Progress, "fr"), "Preparing Acme…");
  EXPECT_STREQ(ChooseVendorText(texts, VendorTextKind::Caption, "de"), "Acme");
  const std::string described = DescribeVendorTexts(bytes.data(), bytes.size());
  for (const char* line : {"caption: Acme\n", "progress text: Preparing Acme…\n",
                           "progress text (de): Acme wird vorbereitet…\n",
                           "deployment options: wait\n", "progress window: yes\n"}) {
    EXPECT_NE(described.find(line), std::string::npos) << line << " in " << described;
  }

  // A text alone (the window chosen elsewhere, or later) is version 3 too; the option
  // alone names no deployment option.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--progress-text-for", "ja", "準備中"},
        std::vector<std::string>{"--progress"}}) {
    Command one;
    ASSERT_TRUE(ParseCommandLine(PackLine(options), one, error)) << error;
    ASSERT_TRUE(EncodeVendorTexts(one.branding.vendor, bytes, error)) << error;
    EXPECT_EQ(bytes[4], 3);
    EXPECT_EQ(DescribeVendorTexts(bytes.data(), bytes.size()).find("deployment options"),
              std::string::npos);
  }

  // The limits and rules of the failure message's text.
  static const struct {
    std::vector<std::string> options;
    const char* message;
  } refused[] = {
      {{"--progress-text", std::string(2048, 'p')}, "2048 bytes; at most 2047"},
      {{"--progress-text", "a\tb"}, "control character"},
      {{"--progress-text", ""}, "is empty"},
      {{"--progress-text-for", "german", "Text"}, "no language tag"},
      {{"--progress-text", "a", "--progress-text", "b"}, "given twice"},
      {{"--progress-text-for", "de"}, "a language tag and a text"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    Command bad;
    EXPECT_FALSE(ParseCommandLine(PackLine(c.options), bad, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  Command most;
  EXPECT_TRUE(ParseCommandLine(PackLine({"--progress-text", std::string(2047, 'p')}), most, error))
      << error;
}

TEST(VendorOptions, RefusesValuesTheLauncherWouldNotTake) {
  std::vector<std::vector<std::string>> tooManyLanguages;
  std::vector<std::string> sixtyFive;
  for (int i = 0; i < 65; ++i) {
    sixtyFive.insert(sixtyFive.end(), {"--caption-for", "xx-" + std::to_string(100 + i), "c"});
  }
  static const struct {
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {{"--caption", ""}, "--caption: is empty"},
      {{"--caption", std::string(256, 'c')}, "--caption: \"ccc"},
      {{"--message", "one\ntwo"}, "--message: \"one\\x0atwo\" holds a control character"},
      {{"--message", "caf\xc3"}, "--message: \"caf\\xc3\" is not well-formed UTF-8"},
      {{"--caption-for", "de_DE", "Acme"}, "--caption-for: \"de_DE\" is no language tag"},
      {{"--caption-for", "german", "Acme"},
       "--caption-for: \"german\" is no language tag (such as de, ja-JP or sr-Latn-RS: a "
       "language of 2 or 3 letters, then"},
      {{"--message-for", "de-DE-AT", "Acme"}, "--message-for: \"de-DE-AT\" is no language tag"},
      {{"--caption-for", "de"}, "--caption-for needs a language tag and a text"},
      {{"--caption-for=de", "Acme"}, "unknown option --caption-for=de"},
      {{"--message-for", "de", "a", "--message-for", "DE", "b"},
       "--message-for: the message for DE is given twice"},
      {{"--caption", "a", "--caption", "b"}, "--caption: the caption is given twice"},
      {sixtyFive, "--caption-for: texts for more than 64 languages"},
      {{"--instance-name", "Global\\Acme"}, "holds a '\\', which separates the event namespaces"},
      {{"--instance-name", std::string(201, 'i')}, "has 201 bytes; at most 200 fit"},
      {{"--work-directory-name", "Acme/Setup"}, "--work-directory-name: \"Acme/Setup\" is no name"},
      {{"--work-directory-name", "CON."}, "is no name for a directory"},
      {{"--work-directory-name", "100% - "}, "(nor %, which would keep"},
      {{"--work-directory-name", std::string(56, 'w')}, "has 56 bytes; at most 55 fit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Command command;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(PackLine(c.options), command, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(VendorOptions, AVersionOptionNamesTheOutputInTheRecord) {
  static const struct {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> strings;
  } cases[] = {
      {"a file version",
       {"--file-version", "1.2.3.4"},
       {{"OriginalFilename", "Acme Setup.exe"}, {"InternalName", "Acme Setup"}}},
      {"a string",
       {"--version-string", "InternalName=acme"},
       {{"InternalName", "acme"}, {"OriginalFilename", "Acme Setup.exe"}}},
      {"both given",
       {"--version-string", "OriginalFilename=a.exe", "--version-string", "InternalName=b"},
       {{"OriginalFilename", "a.exe"}, {"InternalName", "b"}}},
      {"no version option", {"--caption", "Acme"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Command command;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(PackLine(c.options), command, error)) << error;
    // Adds whichever of the two names the options left out, behind those already given. The
    // comparison below covers order as well: a given InternalName stays first and OriginalFilename
    // follows it. With both given nothing is added, and with only a caption the record stays
    // empty.
    AddVersionNameDefaults(BaseName(command.output), command.branding);
    EXPECT_EQ(command.branding.version.strings, c.strings);
  }
  // A name without an extension serves whole as both strings. Setting the product version flag by
  // hand stands in for a version option, since without one no names would be added.
  Branding stemless;
  stemless.version.setProductVersion = true;
  AddVersionNameDefaults("setup", stemless);
  EXPECT_EQ(stemless.version.strings,
            (std::vector<std::pair<std::string, std::string>>{{"OriginalFilename", "setup"},
                                                              {"InternalName", "setup"}}));
}

}  // namespace
