// stagelift-pack's options for a setup as the program: --program (an .exe or an .msi
// named in place of the last .exe) and --silent-switch, written into the vendor texts'
// version 3 for a launcher that reads it; what list, verify and --json say of them; the
// refusals when there is nothing to start; and the warnings about a setup whose options
// or execution level do not suit the launcher. NSIS setups are built at test time with
// makensis (the Linux tree); Inno Setup and WiX Burn setups are small images that carry
// the markers those setups carry.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "container/payload_layout.h"
#include "format/launcher_features.h"
#include "format/vendor_texts.h"
#include "image/branding.h"
#include "image/manifest_level.h"
#include "image/resource_tree.h"
#include "pack_tool_fixture.h"
#include "support/bytes.h"
#include "support/pe_bytes.h"
#include "test_data.h"
#include "tool_runner.h"

namespace {

// The features that SetUp gives the launcher image Installer.exe, enough for every option used
// here; the test of an older launcher overwrites that file before it packs. From there each test
// packs a few stored files and judges the exit code and the messages, and the first one also reads
// the result back through list and verify. The setups that the warnings are about come from
// SetupImage or, where makensis is configured, from BuildNsisSetup.
constexpr uint32_t AllFeatures =
    LauncherFeatureXz | LauncherFeatureDeploymentOptions | LauncherFeatureSetupOptions;

// A PE image with `tree` as its resources and `extra` sections after them.
Bytes ImageWithResources(const ResourceTree& tree, const std::vector<TestPeSection>& extra = {}) {
  // Must be the address at which TestPeImage places the second section, because resource data
  // entries hold addresses relative to the image, not to the section. The size of .text in front
  // of it therefore matters to this number.
  const uint32_t rsrcAddress = 0x2000;
  Bytes section;
  std::string error;
  // EXPECT rather than ASSERT, since the fatal form works only in functions that return void.
  EXPECT_TRUE(SerializeResourceSection(tree, rsrcAddress, section, error)) << error;
  std::vector<TestPeSection> sections = {{".text", Noise(3000, 1), 0x60000020u},
                                         {".rsrc", section}};
  // Appended behind .rsrc, so that they cannot move it away from rsrcAddress.
  sections.insert(sections.end(), extra.begin(), extra.end());
  Bytes image = TestPeImage(sections);
  // Resources are found through this directory entry, not through the section's name.
  SetTestPeDirectory(image, PeDirectoryResource, rsrcAddress,
                     static_cast<uint32_t>(section.size()));
  return image;
}

// Builds the three levels a resource tree has, type, number and language, with one entry on each;
// language 0 is the neutral one.
ResourceType OneResource(uint16_t type, uint16_t number, const Bytes& data) {
  ResourceLanguage neutral;
  neutral.language = ResourceName::Number(0);
  neutral.data = data;
  return {ResourceName::Number(type), {{ResourceName::Number(number), {neutral}}}};
}

Bytes Manifest(const std::string& level) {
  const std::string text = MinimalManifest(level);
  return Bytes(text.begin(), text.end());
}

enum class Fixture { Plain, Inno, Burn };

// A program with a manifest that asks for `level`, carrying the marker of `kind`.
Bytes SetupImage(Fixture kind, const std::string& level) {
  ResourceTree tree;
  // Type 24 with number 1 is where Windows looks for a program's manifest. All kinds get one,
  // Plain included, so that the kind alone decides whether the level is worth a warning.
  tree.types.push_back(OneResource(24, 1, Manifest(level)));
  if (kind == Fixture::Inno) {
    Bytes table = {'r', 'D', 'l', 'P', 't', 'S', 0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A};
    // Fills the twelve bytes above up to 64 with zeros.
    table.resize(64, 0);
    tree.types.push_back(OneResource(10, 11111, table));
  }
  std::vector<TestPeSection> extra;
  // This marker is a section of its own instead of a resource, so it travels through extra.
  if (kind == Fixture::Burn) {
    Bytes burn(0x200, 0);
    burn[1] = 0x43;
    burn[2] = 0xF1;
    extra.push_back({".wixburn", burn});
  }
  return ImageWithResources(tree, extra);
}

class SetupOptions : public PackTool {
 protected:
  // The base fixture goes first, so the launcher image written here is the one in place when a
  // test starts.
  void SetUp() override {
    PackTool::SetUp();
    Write("Installer.exe", ImageReading(AllFeatures));
    Write("Product.msi", Text(5000, 2));
    Write("readme.txt", Text(100, 3));
  }

  // parse throws on anything that is not JSON, so stray text on standard output fails the test.
  static nlohmann::json Json(const ToolRun& run) { return nlohmann::json::parse(run.out); }
};

TEST_F(SetupOptions, WritesTheProgramAndTheSwitchesForALauncherThatReadsThem) {
  // The option says PRODUCT.msi and the file is Product.msi: the match ignores case, and the
  // checks below expect the stored spelling throughout.
  ToolRun run = Pack({PathOf("app.exe"), PathOf("Product.msi"), PathOf("readme.txt")},
                     {"--program", "PRODUCT.msi", "--silent-switch", "/qn", "--silent-switch",
                      "/quiet", "--pass-arguments", "--wait"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Named as the program and packed with both deployment options, the package gives no cause for a
  // warning.
  EXPECT_FALSE(Contains(run.err, "warning: \"Product.msi\"")) << run.err;

  ToolRun list = RunTool({"list", PathOf("Setup.exe")});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // Rows count from 1 in the order packed, so app.exe is row 1 and Product.msi row 2, although
  // app.exe would have been the default program.
  EXPECT_TRUE(Contains(list.out,
                       "\nthe launcher installs \"Product.msi\" (row 2, named by "
                       "--program) through msiexec.exe /i\n"))
      << list.out;
  EXPECT_TRUE(Contains(list.out, "\nprogram: Product.msi\nsilent switches: \"/qn\" \"/quiet\"\n"))
      << list.out;

  ToolRun verify = RunTool({"verify", PathOf("Setup.exe")});
  ASSERT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_TRUE(Contains(verify.out,
                       "program: \"Product.msi\" (row 2), installed through "
                       "msiexec.exe\nsilent switches: \"/qn\" \"/quiet\"\n"))
      << verify.out;

  // Both commands must give the same account of the program in JSON.
  for (const char* command : {"list", "verify"}) {
    SCOPED_TRACE(command);
    ToolRun json = RunTool({command, "--json", PathOf("Setup.exe")});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json document = Json(json);
    const nlohmann::json& program = document["program"];
    EXPECT_EQ(program["row"], 2);
    EXPECT_EQ(program["name"], "Product.msi");
    EXPECT_EQ(program["named"], true);
    EXPECT_EQ(program["start"], "msiexec");
    // A template: the parts in angle brackets are known only once the launcher runs on the user's
    // machine.
    EXPECT_EQ(program["commandLine"],
              "\"<system folder>\\msiexec.exe\" /i \"<work directory>\\Product.msi\" "
              "SETUPEXEDIR=\"<launcher's folder>\" SETUPEXENAME=\"<launcher's file name>\"");
    // The array counts from 0, so rows[1] is the row that "row" calls 2.
    EXPECT_EQ(document["rows"][1]["program"], true);
    EXPECT_EQ(document["rows"][0]["program"], false);
    const nlohmann::json& vendor = document["branding"]["vendor"];
    EXPECT_EQ(vendor["program"], "Product.msi") << "the name as stored";
    // The outer parentheses keep the macro from splitting at the comma. Two plain strings in
    // braces make a JSON array, here in the order the switches were given.
    EXPECT_EQ(vendor["silentSwitches"], (nlohmann::json{"/qn", "/quiet"}));
    EXPECT_EQ(vendor["wait"], true);
  }

  // The default program, and no version 3 without its options: the resource stays what it
  // was, and --json says so.
  ASSERT_EQ(Pack({PathOf("app.exe"), PathOf("readme.txt")}, {"--wait"}, "Plain.exe").exitCode, 0);
  ToolRun plain = RunTool({"list", "--json", PathOf("Plain.exe")});
  const nlohmann::json document = Json(plain);
  EXPECT_EQ(document["program"]["name"], "app.exe");
  // "named" tells a program picked by default from one chosen with --program.
  EXPECT_EQ(document["program"]["named"], false);
  EXPECT_EQ(document["program"]["start"], "program");
  EXPECT_EQ(document["program"]["commandLine"],
            "\"<work directory>\\app.exe\" --path=\"<launcher>\"");
  // An option that was not given reads as null, and a list that was not given as an empty array.
  EXPECT_EQ(document["branding"]["vendor"]["program"], nullptr);
  EXPECT_EQ(document["branding"]["vendor"]["silentSwitches"], nlohmann::json::array());
}

TEST_F(SetupOptions, AnOlderLauncherIsRefusedTheSetupOptions) {
  // Without LauncherFeatureSetupOptions; the additional high bit must not be taken for it.
  Write("Installer.exe",
        ImageReading(LauncherFeatureXz | LauncherFeatureDeploymentOptions | 0x80000000u));
  // The second case gives both options, and the message has to be about --program.
  static const struct {
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {{"--silent-switch", "/S"}, "the launcher image does not read --silent-switch"},
      {{"--program", "app.exe", "--silent-switch", "/S"},
       "the launcher image does not read --program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ToolRun run = Pack({PathOf("app.exe")}, c.options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    // A refusal must leave nothing under the output's name.
    EXPECT_FALSE(Exists("Setup.exe"));
  }
  // Stays behind the loop, because this run succeeds and creates the Setup.exe that the loop
  // expects to be absent.
  EXPECT_EQ(Pack({PathOf("app.exe")}, {"--wait"}).exitCode, 0) << "version 2 stays open to it";
}

TEST_F(SetupOptions, RefusesAProgramThatIsNotStoredAndAWaitWithNothingToStart) {
  // The exit code tells two kinds of refusal apart. It is 2 when the options are wrong by
  // themselves, as with "app.ex" or a repeated --program, and 1 when they are well formed but do
  // not fit the stored files. The --wait case with Product.msi shows that a package is never
  // picked by default.
  static const struct {
    std::vector<std::string> items;
    std::vector<std::string> options;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"app.exe"}, {"--program", "setup.exe"}, 1, "--program \"setup.exe\" names no stored file"},
      {{"app.exe"}, {"--program", "app.ex"}, 2, "ends neither in \".exe\" nor in \".msi\""},
      {{"app.exe"}, {"--program", "bin\\app.exe"}, 2, "is no name a file can be stored under"},
      {{"app.exe"},
       {"--program", "app.exe", "--program", "app.exe"},
       2,
       "--program is given twice"},
      {{"readme.txt", "Product.msi"},
       {"--wait"},
       1,
       "--wait: no stored name ends in \".exe\" and no --program names a file"},
      {{"readme.txt"}, {"--wait", "--pass-arguments"}, 1, "nothing to wait for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> items;
    for (const std::string& item : c.items) items.push_back(PathOf(item));
    ToolRun run = Pack(items, c.options);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    // Holds only while no run before it has succeeded, so the successful pack has to follow the
    // loop.
    EXPECT_FALSE(Exists("Setup.exe"));
  }
  // An .msi named is something to wait for.
  EXPECT_EQ(
      Pack({PathOf("readme.txt"), PathOf("Product.msi")}, {"--wait", "--program", "product.msi"})
          .exitCode,
      0);
}

TEST_F(SetupOptions, RefusesSilentSwitchesTheLauncherCouldNeverSee) {
  // The switches "/0" to "/16", one more than the limit. They all differ, so the refusal cannot
  // come from the check for duplicates. The vector must be full before the table below copies it.
  std::vector<std::string> seventeen;
  for (int i = 0; i < 17; ++i)
    seventeen.insert(seventeen.end(), {"--silent-switch", "/" + std::to_string(i)});
  // Each row breaks one rule. The 64 letters are one byte too many, and "/S" is repeated in the
  // same case, because "/s" beside "/S" is accepted further down.
  static const struct {
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {{"--silent-switch", ""}, "--silent-switch: is empty"},
      {{"--silent-switch", "/D=C:\\Program Files"}, "holds a space"},
      {{"--silent-switch", "/a\tb"}, "holds a control character"},
      {{"--silent-switch", std::string(64, 's')}, "has 64 bytes; at most 63 fit"},
      {{"--silent-switch", "/S", "--silent-switch", "/S"}, "\"/S\" is given twice"},
      {seventeen, "--silent-switch: more than 16 switches"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ToolRun run = Pack({PathOf("app.exe")}, c.options);
    // These are faults of the command line itself, hence 2 for each.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
  }
  // Both forms of a switch that is not case-sensitive, and sixteen, are taken.
  std::vector<std::string> sixteen = {"--silent-switch", "/s", "--silent-switch", "/S"};
  // Fourteen more, "/0" to "/13", join the two above and reach the limit of sixteen exactly.
  for (int i = 0; i < 14; ++i)
    sixteen.insert(sixteen.end(), {"--silent-switch", "/" + std::to_string(i)});
  ToolRun run = Pack({PathOf("app.exe")}, sixteen);
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST_F(SetupOptions, WarnsWhenAStoredPackageIsNotTheProgram) {
  // The package comes first, yet app.exe is what the launcher starts: the order of the files does
  // not make a package the program.
  ToolRun run = Pack({PathOf("Product.msi"), PathOf("app.exe")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.err,
                       "warning: \"Product.msi\" is a Windows Installer package, but the "
                       "launcher starts \"app.exe\"; install it with --program "
                       "Product.msi\n"))
      << run.err;
  ToolRun quiet = Pack({PathOf("Product.msi"), PathOf("app.exe")}, {"-q"}, "Quiet.exe");
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
  // Naming the package and giving both options removes each reason for a warning about it.
  ToolRun named = Pack({PathOf("Product.msi"), PathOf("app.exe")},
                       {"--program", "Product.msi", "--pass-arguments", "--wait"}, "Named.exe");
  EXPECT_EQ(named.exitCode, 0);
  EXPECT_FALSE(Contains(named.err, "Windows Installer")) << named.err;
  // Named, but without the options a deployment tool's /qn would not reach msiexec.
  ToolRun bare = Pack({PathOf("Product.msi")}, {"--program", "Product.msi"}, "Bare.exe");
  EXPECT_EQ(bare.exitCode, 0);
  // Compared up to the colon; the explanation that follows it is not fixed here.
  EXPECT_TRUE(Contains(bare.err,
                       "warning: \"Product.msi\" is a Windows Installer package, "
                       "which takes silent switches, but the launcher is packed "
                       "without --pass-arguments --wait: "))
      << bare.err;
}

TEST_F(SetupOptions, WarnsAboutASetupWithoutTheOptionsOrWithAnotherLevel) {
  // A warning may be given in part, since the loop compares only as many characters as the table
  // holds. Two things are judged separately: whether the setup's level differs from the
  // launcher's, and which of --pass-arguments and --wait is absent. The Burn bundle packed with
  // --wait is thus told of --pass-arguments alone. The plain program has both conditions and still
  // expects silence, as it is no known kind of setup.
  static const struct {
    const char* what;
    Fixture kind;
    const char* name;
    const char* level;
    std::vector<std::string> options;
    std::vector<std::string> warnings;  // each one line, in order
  } cases[] = {
      {"an Inno setup per user under an administrator launcher",
       Fixture::Inno,
       "setup.exe",
       "asInvoker",
       {"--execution-level", "requireAdministrator"},
       {"\"setup.exe\" is an Inno Setup setup whose manifest asks for asInvoker (it installs per "
        "user), but the launcher asks for requireAdministrator, so the setup gets an elevation "
        "prompt it never asked for; pack with --execution-level asInvoker",
        "\"setup.exe\" is an Inno Setup setup, which takes silent switches, but the launcher is "
        "packed without --pass-arguments --wait: a deployment tool's switches would not reach it "
        "and the launcher would end at once with 0; pack with --pass-arguments --wait"}},
      {"a Burn bundle that asks for the highest level, packed for deployment",
       Fixture::Burn,
       "bundle.exe",
       "highestAvailable",
       {"--execution-level", "requireAdministrator", "--pass-arguments", "--wait"},
       {"\"bundle.exe\" is a WiX Burn bundle whose manifest asks for highestAvailable"}},
      {"a Burn bundle under a launcher of its own level",
       Fixture::Burn,
       "bundle.exe",
       "asInvoker",
       {"--execution-level", "asInvoker", "--wait"},
       {"\"bundle.exe\" is a WiX Burn bundle, which takes silent switches, but the launcher is "
        "packed without --pass-arguments:"}},
      {"an Inno setup for administrators",
       Fixture::Inno,
       "setup.exe",
       "requireAdministrator",
       {"--execution-level", "requireAdministrator", "--pass-arguments", "--wait"},
       {}},
      {"a plain program that asks for asInvoker, as compilers write it",
       Fixture::Plain,
       "tool.exe",
       "asInvoker",
       {"--execution-level", "requireAdministrator"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Names repeat among the cases, so each image is written immediately before it is packed.
    Write(c.name, SetupImage(c.kind, c.level));
    // The output is not left at Setup.exe, which would be the input setup.exe itself where file
    // names ignore case.
    ToolRun run = Pack({PathOf(c.name)}, c.options, "Packed.exe");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> warnings;
    // Collects the warnings about this file only. Each hit is cut at its line's end, and the
    // search goes on from there; without a final newline, at becomes npos and the loop ends.
    for (size_t at = 0;
         (at = run.err.find("warning: \"" + std::string(c.name), at)) != std::string::npos;) {
      const size_t end = run.err.find('\n', at);
      // Skips the nine characters of "warning: ", so the text starts at the quote before the file
      // name, as in the table.
      warnings.push_back(run.err.substr(at + 9, end - at - 9));
      at = end;
    }
    // The count rules out extra warnings, and it must hold before the loop indexes c.warnings.
    ASSERT_EQ(warnings.size(), c.warnings.size()) << run.err;
    for (size_t i = 0; i < warnings.size(); ++i) {
      // Cuts the actual text to the expected length, so the comparison is by prefix.
      EXPECT_EQ(warnings[i].substr(0, strlen(c.warnings[i].c_str())), c.warnings[i]);
    }
    ToolRun quiet = Pack(
        {PathOf(c.name)},
        [&] {
          // The table is const, so -q goes onto a copy of its options.
          std::vector<std::string> options = c.options;
          options.push_back("-q");
          return options;
        }(),
        "Quiet.exe");
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
  }
}

#ifdef STAGELIFT_MAKENSIS
// A real NSIS setup, built here with makensis: `level` is what RequestExecutionLevel says.
bool BuildNsisSetup(const std::string& directory, const std::string& level, std::string& error) {
  // Writes a script next to the setup it will produce, then runs makensis on it. On failure it
  // returns false with the reason in error, and a setup.exe from an earlier call is replaced on
  // success.
  const std::string script = directory + "/setup.nsi";
  // The empty section is there because makensis rejects a script that has none.
  const std::string text = "Name \"Acme\"\nOutFile \"" + directory +
                           "/setup.exe\"\nRequestExecutionLevel " + level +
                           "\nUnicode true\nSilentInstall silent\nSection\nSectionEnd\n";
  // fwrite is not reached when fopen failed, and the branch closes the file only if it was opened.
  FILE* file = fopen(script.c_str(), "w");
  if (file == nullptr || fwrite(text.data(), 1, text.size(), file) != text.size()) {
    error = "cannot write " + script;
    if (file != nullptr) fclose(file);
    return false;
  }
  // Closing flushes the script to disk, which has to happen before makensis reads it.
  fclose(file);
  // -V1 limits makensis to printing errors, and the quotes keep a script path with spaces in one
  // piece.
  const std::string command = std::string(STAGELIFT_MAKENSIS) + " -V1 \"" + script + "\"";
  if (system(command.c_str()) != 0) {
    error = command + " failed";
    return false;
  }
  return true;
}

TEST_F(SetupOptions, WarnsAboutARealNsisSetup) {
  // RequestExecutionLevel user writes asInvoker, highest highestAvailable, admin
  // requireAdministrator.
  static const struct {
    // levelWarning is false only for the row whose manifest equals the requireAdministrator that
    // the test packs with.
    const char* level;
    const char* manifest;
    bool levelWarning;
  } cases[] = {
      {"user", "asInvoker", true},
      {"highest", "highestAvailable", true},
      {"admin", "requireAdministrator", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    std::string error;
    ASSERT_TRUE(BuildNsisSetup(PathOf(""), c.level, error)) << error;
    ToolRun run =
        Pack({PathOf("setup.exe")}, {"--execution-level", "requireAdministrator"}, "Packed.exe");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Comparing with the flag checks both directions: the warning must appear for user and
    // highest, and must not for admin.
    EXPECT_EQ(
        Contains(run.err, std::string("warning: \"setup.exe\" is an NSIS setup whose manifest "
                                      "asks for ") +
                              c.manifest),
        c.levelWarning)
        << run.err;
    // Expected in all three rows, because missing options matter whatever the level is.
    EXPECT_TRUE(Contains(run.err,
                         "warning: \"setup.exe\" is an NSIS setup, which takes silent "
                         "switches, but the launcher is packed without "
                         "--pass-arguments --wait"))
        << run.err;
    // Takes the launcher's level from the setup's own manifest and adds both options, which
    // removes both causes; after that no message may mention NSIS at all.
    ToolRun fitting = Pack(
        {PathOf("setup.exe")},
        {"--execution-level", c.manifest, "--pass-arguments", "--wait", "--silent-switch", "/S"},
        "Fitting.exe");
    ASSERT_EQ(fitting.exitCode, 0) << fitting.err;
    EXPECT_FALSE(Contains(fitting.err, "NSIS")) << fitting.err;
  }
}
#endif

}  // namespace
