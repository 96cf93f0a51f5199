// A setup's kind told by its own markers. Real NSIS setups, built at test time with
// makensis, are detected by the packer's tests; Inno Setup and WiX Burn, which Debian
// cannot build, by small images that carry the marker as those setups carry it.
#include "format/setup_kind.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "support/pe_bytes.h"

namespace {

const unsigned char NsisHeader[] = {0,   0,   0,   0,   0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u',
                                    'l', 'l', 's', 'o', 'f',  't',  'I',  'n',  's', 't'};
const unsigned char InnoId[] = {'r', 'D', 'l', 'P', 't', 'S', 0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A};

Bytes Plain() { return TestPeImage({{".text", Bytes(0x300, 0x90)}, {".rsrc", Bytes(0x200, 0)}}); }

SetupKind Detect(const Bytes& file) { return DetectSetupKind(file.data(), file.size()); }

TEST(SetupKind, NsisByItsFirstHeaderOnA512ByteBoundaryAfterTheImage) {
  Bytes file = Plain();
  EXPECT_EQ(Detect(file), SetupKind::None);
  const size_t end = file.size();
  ASSERT_EQ(end % 512, 0u);
  file.resize(end + 1024, 0);
  memcpy(&file[end + 512], NsisHeader, sizeof NsisHeader);
  EXPECT_EQ(Detect(file), SetupKind::Nsis);
  EXPECT_STREQ(SetupKindName(SetupKind::Nsis), "NSIS");
  // Off the boundary, or cut short, it is no header.
  Bytes shifted = Plain();
  shifted.resize(end + 1024, 0);
  memcpy(&shifted[end + 100], NsisHeader, sizeof NsisHeader);
  EXPECT_EQ(Detect(shifted), SetupKind::None);
  Bytes cut(file.begin(), file.begin() + static_cast<long>(end + 512 + sizeof NsisHeader - 1));
  EXPECT_EQ(Detect(cut), SetupKind::None);
  // Not a PE image at all.
  Bytes bare(4096, 0);
  memcpy(&bare[512], NsisHeader, sizeof NsisHeader);
  EXPECT_EQ(Detect(bare), SetupKind::None);
}

TEST(SetupKind, InnoByTheLoadersOffsetTableInTheResources) {
  Bytes resources(0x200, 0);
  memcpy(&resources[0x58], InnoId, sizeof InnoId);
  Bytes file = TestPeImage({{".text", Bytes(0x300, 0x90)}, {".rsrc", resources}});
  const PeSection rsrc = ParsedPeSection(file, 1);
  SetTestPeDirectory(file, 2, rsrc.virtualAddress, 0x200);
  EXPECT_EQ(Detect(file), SetupKind::Inno);
  EXPECT_STREQ(SetupKindName(SetupKind::Inno), "Inno Setup");
  // The identifier outside the resource section is not the loader's.
  Bytes elsewhere(0x300, 0x90);
  memcpy(&elsewhere[0x40], InnoId, sizeof InnoId);
  Bytes other = TestPeImage({{".text", elsewhere}, {".rsrc", Bytes(0x200, 0)}});
  SetTestPeDirectory(other, 2, ParsedPeSection(other, 1).virtualAddress, 0x200);
  EXPECT_EQ(Detect(other), SetupKind::None);
}

TEST(SetupKind, BurnByItsSectionAndMagic) {
  Bytes burn(0x200, 0);
  burn[0] = 0x00;
  burn[1] = 0x43;
  burn[2] = 0xF1;
  burn[3] = 0x00;
  EXPECT_EQ(Detect(TestPeImage({{".text", Bytes(0x300, 0x90)}, {".wixburn", burn}})),
            SetupKind::Burn);
  EXPECT_STREQ(SetupKindName(SetupKind::Burn), "WiX Burn");
  burn[1] = 0x44;
  EXPECT_EQ(Detect(TestPeImage({{".text", Bytes(0x300, 0x90)}, {".wixburn", burn}})),
            SetupKind::None);
  EXPECT_EQ(Detect(TestPeImage({{".text", Bytes(0x300, 0x90)}, {".wixbur", Bytes(0x200, 0)}})),
            SetupKind::None);
  EXPECT_STREQ(SetupKindName(SetupKind::None), "");
}

}  // namespace
