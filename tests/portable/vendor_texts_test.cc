// The vendor texts resource as the launcher reads it: the bytes are made here by hand,
// field by field, so the reader is checked against the layout and not against the
// packer's writer.
#include "format/vendor_texts.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/bytes.h"

namespace {

// Appends the low 16 bits of the value, low byte first, so 266 (0x010A) becomes 0A 01. Higher bits
// are dropped without notice. The texts built here stay at 2048 bytes or fewer, so each length is
// written whole.
void PutU16(Bytes& bytes, size_t value) {
  bytes.push_back(static_cast<unsigned char>(value));
  bytes.push_back(static_cast<unsigned char>(value >> 8));
}

// One field: the length, the bytes, the NUL.
Bytes Field(const std::string& text) {
  // The length counts the text without its closing NUL, and it comes from size(), not from a
  // search for a NUL. A text with a NUL inside is therefore written whole, which the "Ac\0me" case
  // relies on.
  Bytes bytes;
  PutU16(bytes, text.size());
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// One row of the resource, with its members in the order they are written. An empty language makes
// the neutral row, and an empty caption or message is one the row does not give.
struct Row {
  std::string language, caption, message;
};

// Builds the resource in order: 4 bytes of magic, the format version, the row count, the two
// names, then three fields for each row. The default rowCount of ~0 means "count the rows". Any
// other value is written as it stands, so a test can state a count that disagrees with the rows
// that follow.
Bytes Resource(const std::string& instance, const std::string& directory,
               const std::vector<Row>& rows, size_t rowCount = ~size_t{0}) {
  Bytes bytes = BytesOf("SLvt");
  PutU16(bytes, 1);
  PutU16(bytes, rowCount == ~size_t{0} ? rows.size() : rowCount);
  for (const Bytes& field : {Field(instance), Field(directory)}) {
    bytes.insert(bytes.end(), field.begin(), field.end());
  }
  for (const Row& row : rows) {
    for (const Bytes& field : {Field(row.language), Field(row.caption), Field(row.message)}) {
      bytes.insert(bytes.end(), field.begin(), field.end());
    }
  }
  return bytes;
}

// A version-2 resource: `options` after the header, then what Resource writes.
Bytes ResourceWithOptions(uint16_t options, const std::string& instance,
                          const std::vector<Row>& rows) {
  const Bytes plain = Resource(instance, "", rows);
  Bytes bytes(plain.begin(), plain.begin() + 8);
  bytes[4] = 2;
  PutU16(bytes, options);
  bytes.insert(bytes.end(), plain.begin() + 8, plain.end());
  return bytes;
}

// A version-3 resource, field by field: the options, the names, the program, the switches,
// then rows of four fields.
struct Row3 {
  std::string language, caption, message, progress;
};
Bytes Resource3(uint16_t options, const std::string& program,
                const std::vector<std::string>& switches, const std::vector<Row3>& rows,
                size_t switchCount = ~size_t{0}) {
  Bytes bytes = BytesOf("SLvt");
  PutU16(bytes, 3);
  PutU16(bytes, rows.size());
  PutU16(bytes, options);
  std::vector<Bytes> fields = {Field("Acme"), Field(""), Field(program)};
  for (const Bytes& field : fields) bytes.insert(bytes.end(), field.begin(), field.end());
  PutU16(bytes, switchCount == ~size_t{0} ? switches.size() : switchCount);
  for (const std::string& value : switches) {
    const Bytes field = Field(value);
    bytes.insert(bytes.end(), field.begin(), field.end());
  }
  for (const Row3& row : rows) {
    for (const Bytes& field :
         {Field(row.language), Field(row.caption), Field(row.message), Field(row.progress)}) {
      bytes.insert(bytes.end(), field.begin(), field.end());
    }
  }
  return bytes;
}

std::string TextOf(const VendorText& text) {
  return text.given() ? std::string(text.text, text.length) : "<none>";
}

// The shared good resource. Tests patch it by offset: the header takes bytes 0 to 7, the instance
// name's length is at 8, its ten characters are at 10 to 19 and its NUL is at 20. Changing "Acme
// Setup" to a text of another length moves these places and makes the patched cases test something
// else.
const Bytes Branded = Resource("Acme Setup", "Acme - ",
                               {{"", "Acme", "Could not start."},
                                {"de", "Acme DE", "Konnte nicht starten."},
                                {"ja-JP", "", "起動できませんでした。"}});

TEST(VendorTexts, ReadsEveryField) {
  VendorTexts texts;
  ASSERT_TRUE(ReadVendorTexts(Branded.data(), Branded.size(), texts));
  EXPECT_EQ(TextOf(texts.instanceName), "Acme Setup");
  EXPECT_EQ(TextOf(texts.workDirectoryName), "Acme - ");
  ASSERT_EQ(texts.rowCount, 3);
  EXPECT_EQ(TextOf(texts.rows[0].language), "<none>");
  EXPECT_EQ(TextOf(texts.rows[1].caption), "Acme DE");
  EXPECT_EQ(TextOf(texts.rows[2].caption), "<none>");
  EXPECT_EQ(TextOf(texts.rows[2].message), "起動できませんでした。");
  // Each text is terminated in place, so the launcher hands it on as it stands.
  EXPECT_EQ(texts.rows[2].message.text[texts.rows[2].message.length], '\0');

  // texts still holds the three rows of the first read, so these checks also show that a second
  // read replaces the earlier result. Names without any rows make a valid resource.
  Bytes onlyNames = Resource("Acme Setup", "", {});
  ASSERT_TRUE(ReadVendorTexts(onlyNames.data(), onlyNames.size(), texts));
  EXPECT_EQ(TextOf(texts.workDirectoryName), "<none>");
  EXPECT_EQ(texts.rowCount, 0);
}

TEST(VendorTexts, Version2CarriesTheDeploymentOptionsAndVersion1None) {
  VendorTexts texts;
  ASSERT_TRUE(ReadVendorTexts(Branded.data(), Branded.size(), texts));
  EXPECT_EQ(texts.options, 0);
  static const struct {
    const char* what;
    uint16_t options;
  } accepted[] = {
      {"pass arguments", VendorOptionPassArguments},
      {"wait", VendorOptionWait},
      {"both", VendorOptionPassArguments | VendorOptionWait},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = ResourceWithOptions(c.options, "Acme", {{"de", "Acme DE", ""}});
    ASSERT_TRUE(ReadVendorTexts(bytes.data(), bytes.size(), texts));
    EXPECT_EQ(texts.options, c.options);
    EXPECT_EQ(TextOf(texts.instanceName), "Acme");
    ASSERT_EQ(texts.rowCount, 1);
    EXPECT_EQ(TextOf(texts.rows[0].caption), "Acme DE");
  }
  Bytes noWord = ResourceWithOptions(1, "", {});
  noWord.resize(9);
  static const struct {
    const char* what;
    Bytes bytes;
  } refused[] = {
      {"no option: version 1's business", ResourceWithOptions(0, "Acme", {})},
      {"an unknown option", ResourceWithOptions(VendorOptionWait | 4, "Acme", {})},
      {"the top bit", ResourceWithOptions(0x8000, "Acme", {})},
      {"the options word cut short", noWord},
      {"version 3 without its fields",
       [] {
         Bytes bytes = ResourceWithOptions(1, "Acme", {});
         bytes[4] = 3;
         return bytes;
       }()},
      {"version 4",
       [] {
         Bytes bytes = ResourceWithOptions(1, "Acme", {});
         bytes[4] = 4;
         return bytes;
       }()},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ReadVendorTexts(c.bytes.data(), c.bytes.size(), texts));
    EXPECT_EQ(texts.options, 0);
    EXPECT_FALSE(texts.instanceName.given());
  }
}

TEST(VendorTexts, Version3CarriesTheProgramTheSilentSwitchesAndTheProgressText) {
  VendorTexts texts;
  const Bytes full = Resource3(VendorOptionWait, "Product.msi", {"/qn", "/quiet", "/S"},
                               {{"", "Acme", "", ""}, {"de", "", "", "Wird entpackt"}});
  ASSERT_TRUE(ReadVendorTexts(full.data(), full.size(), texts));
  EXPECT_EQ(texts.options, VendorOptionWait);
  EXPECT_EQ(TextOf(texts.instanceName), "Acme");
  EXPECT_EQ(TextOf(texts.programName), "Product.msi");
  ASSERT_EQ(texts.switchCount, 3);
  EXPECT_EQ(TextOf(texts.switches[0]), "/qn");
  EXPECT_EQ(TextOf(texts.switches[2]), "/S");
  ASSERT_EQ(texts.rowCount, 2);
  EXPECT_EQ(TextOf(texts.rows[0].progress), "<none>");
  EXPECT_EQ(TextOf(texts.rows[1].progress), "Wird entpackt");
  // A row with only a progress text has no caption to choose.
  EXPECT_EQ(ChooseVendorText(texts, VendorTextKind::Caption, "de-DE"), std::string("Acme"));

  // Options may be 0 in version 3; no program and no switch read as none.
  const Bytes bare = Resource3(0, "", {}, {});
  ASSERT_TRUE(ReadVendorTexts(bare.data(), bare.size(), texts));
  EXPECT_FALSE(texts.programName.given());
  EXPECT_EQ(texts.switchCount, 0);
  EXPECT_EQ(texts.options, 0);

  const std::vector<std::string> sixteen(16, "/S");
  const Bytes most = Resource3(0, "SETUP.EXE", sixteen, {});
  ASSERT_TRUE(ReadVendorTexts(most.data(), most.size(), texts));
  EXPECT_EQ(texts.switchCount, 16);

  const std::vector<std::string> seventeen(17, "/S");
  static const struct {
    const char* what;
    Bytes bytes;
  } refused[] = {
      {"seventeen switches", Resource3(0, "", seventeen, {})},
      {"a count past the switches", Resource3(0, "", {"/S"}, {}, 2)},
      {"an empty switch", Resource3(0, "", {""}, {})},
      {"a switch with a space", Resource3(0, "", {"/D=C:\\Program Files"}, {})},
      {"a switch with a tab", Resource3(0, "", {"/a\tb"}, {})},
      {"a switch of 64 bytes", Resource3(0, "", {std::string(64, 'q')}, {})},
      {"a switch that is no UTF-8", Resource3(0, "", {"/\xc3"}, {})},
      {"a program that is no .exe or .msi", Resource3(0, "readme.txt", {}, {})},
      {"a program in a folder", Resource3(0, "bin\\setup.exe", {}, {})},
      {"a device as the program", Resource3(0, "NUL.msi", {}, {})},
      {"an unknown option", Resource3(8, "", {}, {})},
      {"a row without caption, message and progress text",
       Resource3(0, "", {}, {{"de", "", "", ""}})},
      {"a progress text with a control character", Resource3(0, "", {}, {{"", "", "", "a\x1b"}})},
      {"a progress text of 2048 bytes",
       Resource3(0, "", {}, {{"", "", "", std::string(2048, 'p')}})},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ReadVendorTexts(c.bytes.data(), c.bytes.size(), texts));
    EXPECT_FALSE(texts.programName.given());
    EXPECT_EQ(texts.switchCount, 0);
  }
  // Version 3's rows have four fields: a version-2 layout under the number 3 is refused.
  Bytes threeFields = Resource3(0, "", {}, {{"", "Acme", "m", ""}});
  threeFields.resize(threeFields.size() - 3);
  EXPECT_FALSE(ReadVendorTexts(threeFields.data(), threeFields.size(), texts));
}

TEST(VendorTexts, Version3CarriesTheProgressWindowAndItsTextByLanguage) {
  // The option with the deployment options; the text chosen as the caption is.
  VendorTexts texts;
  const Bytes bytes = Resource3(VendorOptionProgress | VendorOptionWait, "", {},
                                {{"", "Acme", "", "Preparing Acme"},
                                 {"de", "", "", "Acme wird vorbereitet"},
                                 {"de-AT", "Acme AT", "", ""}});
  ASSERT_TRUE(ReadVendorTexts(bytes.data(), bytes.size(), texts));
  EXPECT_EQ(texts.options, VendorOptionProgress | VendorOptionWait);
  static const struct {
    const char* tag;
    const char* progress;
  } choices[] = {
      {"de-DE", "Acme wird vorbereitet"},
      {"de-AT", "Acme wird vorbereitet"},  // its own row has no progress text
      {"fr-FR", "Preparing Acme"},
      {"", "Preparing Acme"},
  };
  for (const auto& c : choices) {
    SCOPED_TRACE(c.tag);
    EXPECT_STREQ(ChooseVendorText(texts, VendorTextKind::Progress, c.tag), c.progress);
  }
  EXPECT_STREQ(ChooseVendorText(texts, VendorTextKind::Caption, "de-AT"), "Acme AT");
  // Without a text the launcher's own is meant.
  const Bytes bare = Resource3(VendorOptionProgress, "", {}, {{"", "Acme", "", ""}});
  ASSERT_TRUE(ReadVendorTexts(bare.data(), bare.size(), texts));
  EXPECT_EQ(ChooseVendorText(texts, VendorTextKind::Progress, "de-DE"), nullptr);
  // The window is version 3's: version 2 with it is no resource the packer writes.
  const Bytes second = ResourceWithOptions(VendorOptionProgress | VendorOptionWait, "Acme", {});
  EXPECT_FALSE(ReadVendorTexts(second.data(), second.size(), texts));
  EXPECT_EQ(texts.options, 0);
}

TEST(VendorTexts, RefusesHostileResourcesAndLeavesNothingGiven) {
  // Both helpers take the bytes by value, so each case changes its own copy and Branded stays good
  // for the other tests.
  auto with = [](Bytes bytes, size_t at, unsigned char value) {
    bytes[at] = value;
    return bytes;
  };
  auto cut = [](Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
  };
  // Offset 6 is the low byte of the row count. This claims 65 rows with none behind it, whereas
  // sixtyFive below really carries its 65 rows.
  Bytes tooMany = Resource("a", "", {});
  tooMany[6] = 65;
  Bytes trailing = Branded;
  trailing.push_back(0);
  // The tags run from xx-100 to xx-164, all different and well formed, so the refusal comes from
  // the number of rows and not from a repeated or bad tag.
  std::vector<Row> sixtyFive;
  for (int i = 0; i < 65; ++i) sixtyFive.push_back({"xx-" + std::to_string(100 + i), "c", ""});
  // The message's length claims 50 bytes where one is left.
  Bytes pastEnd = Resource("", "", {{"", "c", "m"}});
  // The last field is four bytes: two of length, the 'm' and the NUL. Four from the end is thus
  // the low byte of the message's length.
  pastEnd[pastEnd.size() - 4] = 50;
  // Each case breaks one rule. Setting byte 9, for example, turns the name's length from 10 into
  // 0x010A, 266, which is over the limit of 200, and byte 20 is the name's terminator.
  static const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"cut inside the header", cut(Branded, 7)},
      {"cut inside a field's text", cut(Branded, 15)},
      {"cut before the last NUL", cut(Branded, Branded.size() - 1)},
      {"magic in other case", with(Branded, 2, 'V')},
      {"format version 2", with(Branded, 4, 2)},
      {"more rows counted than there are", Resource("a", "", {{"", "c", "m"}}, 2)},
      {"fewer rows counted than there are", Resource("a", "", {{"", "c", "m"}}, 0)},
      {"65 rows", Resource("", "", sixtyFive)},
      {"a row count past the limit", tooMany},
      {"a byte after the last row", trailing},
      {"a length past the end", pastEnd},
      {"a length past its limit", with(Branded, 9, 0x01)},
      {"the terminator missing", with(Branded, 8 + 2 + 10, 'x')},
      {"a NUL inside a text", Resource(std::string("Ac\0me", 5), "", {})},
      {"invalid UTF-8", Resource("", "", {{"", "caf\xc3", "m"}})},
      {"an overlong form", Resource("", "", {{"", "\xc0\xaf", "m"}})},
      {"a surrogate", Resource("", "", {{"", "\xed\xa0\x80", "m"}})},
      {"past U+10FFFF", Resource("", "", {{"", "\xf4\x90\x80\x80", "m"}})},
      {"a line break in the message", Resource("", "", {{"", "c", "one\ntwo"}})},
      {"a C1 control character", Resource("", "", {{"", "\xc2\x85", "m"}})},
      {"a caption of 256 bytes", Resource("", "", {{"", std::string(256, 'c'), ""}})},
      {"a message of 2048 bytes", Resource("", "", {{"", "", std::string(2048, 'm')}})},
      {"an instance name of 201 bytes", Resource(std::string(201, 'i'), "", {})},
      {"a backslash in the instance name", Resource("Global\\Acme", "", {})},
      {"a work directory name of 56 bytes", Resource("", std::string(56, 'w'), {})},
      {"a slash in the work directory name", Resource("", "Acme/", {})},
      {"a colon in the work directory name", Resource("", "C:", {})},
      {"a '?' in the work directory name", Resource("", "Acme?", {})},
      {"a device name with the digits", Resource("", "CON.", {})},
      {"a row without caption and message", Resource("", "", {{"de", "", ""}})},
      {"a language tag with '_'", Resource("", "", {{"de_DE", "c", ""}})},
      {"a language tag starting with a digit", Resource("", "", {{"1e", "c", ""}})},
      {"a language twice", Resource("", "", {{"de", "c", ""}, {"DE", "", "m"}})},
      {"the neutral row twice", Resource("", "", {{"", "c", ""}, {"", "", "m"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VendorTexts texts;
    // A leftover count, so that the 0 expected below proves that a refused read resets it and does
    // not merely leave it alone.
    texts.rowCount = 7;
    EXPECT_FALSE(ReadVendorTexts(c.bytes.data(), c.bytes.size(), texts));
    EXPECT_FALSE(texts.instanceName.given());
    EXPECT_FALSE(texts.workDirectoryName.given());
    EXPECT_EQ(texts.rowCount, 0);
    // After a refusal no text can be chosen, not even a neutral one from rows that were read
    // before the fault was met.
    EXPECT_EQ(ChooseVendorText(texts, VendorTextKind::Caption, "de"), nullptr);
  }
  VendorTexts texts;
  EXPECT_FALSE(ReadVendorTexts(nullptr, 0, texts)) << "no resource at all";
}

// The counterpart of the refusals above: 64 rows, 255, 2047, 200 and 55 bytes pass where one more
// is refused. Change a limit in both tests together.
TEST(VendorTexts, AcceptsEachLimitExactly) {
  std::vector<Row> sixtyFour;
  for (int i = 0; i < 64; ++i) sixtyFour.push_back({"xx-" + std::to_string(100 + i), "", "m"});
  // Puts a tag of two letters among the longer ones; NameRules refuses a single letter.
  sixtyFour[0].language = "ab";
  static const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"64 rows", Resource("", "", sixtyFour)},
      {"a caption of 255 bytes", Resource("", "", {{"", std::string(255, 'c'), ""}})},
      {"a message of 2047 bytes", Resource("", "", {{"", "", std::string(2047, 'm')}})},
      {"an instance name of 200 bytes", Resource(std::string(200, 'i'), "", {})},
      {"a work directory name of 55 bytes", Resource("", std::string(55, 'w'), {})},
      {"a device name without the dot", Resource("", "CON", {})},
      {"a name ending in a blank", Resource("", "Acme Setup - ", {})},
      {"four-byte UTF-8", Resource("", "", {{"", "\xf0\x9f\x93\xa6", ""}})},
      {"a long tag", Resource("", "", {{"sr-Latn-RS-x-private1", "c", ""}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VendorTexts texts;
    EXPECT_TRUE(ReadVendorTexts(c.bytes.data(), c.bytes.size(), texts));
  }
}

// The choice is made for each kind of text, not for a whole row. "de-AT" has no row, so it is
// shortened to "de" and gets "Acme DE". Tags match whatever their case, and an empty or null tag
// goes straight to the neutral row.
TEST(VendorTexts, ChoosesTheUsersLanguageThenItsPrimaryThenNeutral) {
  VendorTexts texts;
  ASSERT_TRUE(ReadVendorTexts(Branded.data(), Branded.size(), texts));
  static const struct {
    const char* userTag;
    VendorTextKind kind;
    const char* expected;
  } cases[] = {
      {"de", VendorTextKind::Caption, "Acme DE"},
      {"de-AT", VendorTextKind::Caption, "Acme DE"},
      {"DE-de", VendorTextKind::Message, "Konnte nicht starten."},
      {"ja-JP", VendorTextKind::Message, "起動できませんでした。"},
      // The Japanese row gives no caption: the neutral one stands in.
      {"ja-JP", VendorTextKind::Caption, "Acme"},
      // "ja" is no row of its own, and a primary language never takes a regional row.
      {"ja", VendorTextKind::Message, "Could not start."},
      {"fr-FR", VendorTextKind::Caption, "Acme"},
      {"", VendorTextKind::Message, "Could not start."},
      {nullptr, VendorTextKind::Caption, "Acme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userTag == nullptr ? "(null)" : c.userTag);
    const char* chosen = ChooseVendorText(texts, c.kind, c.userTag);
    ASSERT_NE(chosen, nullptr);
    EXPECT_STREQ(chosen, c.expected);
  }

  Bytes germanOnly = Resource("", "", {{"de", "Acme DE", ""}});
  ASSERT_TRUE(ReadVendorTexts(germanOnly.data(), germanOnly.size(), texts));
  EXPECT_EQ(ChooseVendorText(texts, VendorTextKind::Caption, "ja-JP"), nullptr)
      << "without a neutral row the launcher's own text is meant";
  // The German row matches but gives no message, and there is no neutral row to fall back on. The
  // result is null, not an empty string, so callers must check for it.
  EXPECT_EQ(ChooseVendorText(texts, VendorTextKind::Message, "de-DE"), nullptr);
}

// Checks the three validators on the same values, as their rules differ: a slash or colon is
// allowed in an instance name but not in a directory name. All three refuse the empty string,
// although ReadVendorTexts accepts an empty field as a text not given. In tags, a part of 10
// characters is refused, while "private1" with 8 passes above.
TEST(VendorTexts, NameRules) {
  static const struct {
    const char* value;
    bool instance, directory, tag;
  } cases[] = {
      {"Acme Setup", true, true, false},
      {"de", true, true, true},
      {"zh-Hant-TW", true, true, true},
      {"Société Générale", true, true, false},
      {"Local\\Acme", false, false, false},
      {"a/b", true, false, false},
      {"Acme: Setup", true, false, false},
      {"<Acme>", true, false, false},
      {"100% Setup", true, false, false},
      // The directory's name is the text and 8 digits: ".." and "nul " make plain names.
      {"..", true, true, false},
      {"nul ", true, true, false},
      {"LPT1.", true, false, false},
      {"aux .", true, false, false},
      {"de-", true, true, false},
      {"-de", true, true, false},
      {"d", true, true, false},
      {"de--DE", true, true, false},
      {"de-toolongsub", true, true, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // strlen stops at the first NUL, so this table cannot hold a value with a NUL inside. That
    // case is covered by the refused resources.
    const size_t length = strlen(c.value);
    EXPECT_EQ(VendorInstanceNameIsValid(c.value, length), c.instance);
    EXPECT_EQ(VendorWorkDirectoryNameIsValid(c.value, length), c.directory);
    EXPECT_EQ(VendorLanguageTagIsValid(c.value, length), c.tag);
  }
}

// The packer writes only tags well-formed as BCP 47 has them; the reader takes every
// valid tag, so what an earlier packer wrote still reads. Well-formed implies valid.
TEST(VendorTexts, LanguageTagsThePackerWrites) {
  static const struct {
    const char* tag;
    bool wellFormed;
    bool valid;
  } cases[] = {
      {"de", true, true},
      {"fil", true, true},
      {"DE-de", true, true},
      {"ja-JP", true, true},
      {"sr-Latn-RS", true, true},
      {"zh-Hant-TW", true, true},
      {"es-419", true, true},
      {"zh-yue-HK", true, true},
      {"de-CH-1996", true, true},
      {"sl-rozaj-biske", true, true},
      {"en-US-u-ca-gregory", true, true},
      {"en-a-bbb-x-a-ccc", true, true},
      {"de-x-phonebk", true, true},
      {"german", false, true},      // a primary language of more than 3 letters
      {"deut", false, true},        // 4 letters: reserved
      {"d", false, false},          // of 1 letter
      {"x-klingon", false, false},  // private use alone
      {"i-klingon", false, false},  // grandfathered
      {"de-DE-AT", false, true},    // two regions
      {"de-Latn-Latn", false, true},
      {"de-DE-Latn", false, true},  // the script after the region
      {"de-1", false, true},        // a subtag of one digit
      {"de-12", false, true},
      {"de-199", true, true},   // a region of three digits
      {"de-u", false, true},    // an extension without parts
      {"de-u-c", false, true},  // an extension part of one character
      {"de-x", false, true},    // private use without parts
      {"de-x-toolongsub", false, false},
      {"de_DE", false, false},
      {"de-", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const size_t length = strlen(c.tag);
    EXPECT_EQ(VendorLanguageTagIsWellFormed(c.tag, length), c.wellFormed);
    EXPECT_EQ(VendorLanguageTagIsValid(c.tag, length), c.valid);
  }
  // The length limit holds for well-formed tags too.
  std::string longest = "deu";
  for (int i = 0; i < 9; ++i) longest += "-abcdefgh";
  ASSERT_EQ(longest.size(), VendorLanguageTagLimit);
  EXPECT_TRUE(VendorLanguageTagIsWellFormed(longest.data(), longest.size()));
  longest += "x";
  EXPECT_FALSE(VendorLanguageTagIsWellFormed(longest.data(), longest.size()));
}

}  // namespace
