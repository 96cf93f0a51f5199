#include "format/authenticode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/pe_bytes.h"

namespace {

// A DER item: `tag`, the shortest length form for `body`, then `body`.
Bytes Der(uint8_t tag, const Bytes& body) {
  Bytes item = {tag};
  size_t size = body.size();
  if (size < 0x80) {
    item.push_back(static_cast<uint8_t>(size));
  } else if (size < 0x100) {
    item.insert(item.end(), {0x81, static_cast<uint8_t>(size)});
  } else {
    item.insert(item.end(), {0x82, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
  }
  item.insert(item.end(), body.begin(), body.end());
  return item;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Bytes PeImageData = Hex("2b 06 01 04 01 82 37 02 01 0f");
const Bytes Sha256 = Hex("60 86 48 01 65 03 04 02 01");
const Bytes Sha1 = Hex("2b 0e 03 02 1a");
const Bytes Null = Hex("05 00");

// An SpcIndirectDataContent as signing tools write it: the data's type and a value,
// then the digest algorithm (with `parameters`, which may be empty) and the digest.
Bytes IndirectDataOf(const Bytes& type, const Bytes& value, const Bytes& algorithm,
                     const Bytes& parameters, const Bytes& digest) {
  Bytes data = Der(0x30, Cat({Der(0x06, type), value}));
  Bytes info =
      Der(0x30, Cat({Der(0x30, Cat({Der(0x06, algorithm), parameters})), Der(0x04, digest)}));
  return Der(0x30, Cat({data, info}));
}

// The value osslsigncode writes for a PE image: an SpcPeImageData.
const Bytes PeValue = Hex("30 11 03 01 00 a0 0c a2 0a 80 08 00 3c 00 3c 00 3c 00 3c");

// A signed image's digest leaves out exactly the CheckSum field and the security
// directory entry, and covers everything else up to the table, payload included.
TEST(Authenticode, RangesLeaveOutTheChecksumAndTheSecurityEntry) {
  Bytes file = TestPeImage({{".text", Noise(1000, 1)}});
  Bytes payload = Noise(333, 2);
  file.insert(file.end(), payload.begin(), payload.end());
  uint32_t tableOffset = AppendTestCertificateTable(file, SigningPadding(file.size()));
  PeHeaders headers = ParsedPeHeaders(file);
  PeCertificateTable table;
  ASSERT_EQ(LocatePeCertificateTable(file.data(), file.size(), file.size(), table),
            PeCertificateStatus::AtEnd);
  AuthenticodeRange ranges[AuthenticodeRangeCount];
  ASSERT_TRUE(GetAuthenticodeRanges(headers, table, ranges));
  const uint32_t entry = TestPeDirectoryOffset + 8 * PeDirectorySecurity;
  EXPECT_EQ(ranges[0].start, 0u);
  EXPECT_EQ(ranges[0].end, TestPeOptionalOffset + PeOptionalCheckSumField);
  EXPECT_EQ(ranges[1].start, TestPeOptionalOffset + PeOptionalCheckSumField + 4);
  EXPECT_EQ(ranges[1].end, entry);
  EXPECT_EQ(ranges[2].start, entry + 8);
  EXPECT_EQ(ranges[2].end, tableOffset);

  // The fields that signing writes change no hashed byte; any other byte does.
  auto hashed = [&ranges](const Bytes& bytes) {
    Bytes all;
    for (const AuthenticodeRange& range : ranges) {
      all.insert(all.end(), bytes.begin() + range.start, bytes.begin() + range.end);
    }
    return all;
  };
  Bytes resigned = file;
  PutU32(resigned, headers.checkSumOffset, 0x12345678);
  PutU32(resigned, entry, 0xABCDEF);
  PutU32(resigned, entry + 4, 99);
  EXPECT_EQ(hashed(resigned), hashed(file));
  for (uint32_t at : {0u, headers.checkSumOffset - 1, headers.checkSumOffset + 4, entry - 1,
                      entry + 8, tableOffset - 1}) {
    SCOPED_TRACE(at);
    Bytes changed = file;
    changed[at] ^= 1;
    EXPECT_NE(hashed(changed), hashed(file));
  }

  // A table that would start inside the security entry names no ranges.
  PeCertificateTable early = table;
  early.offset = entry + 7;
  EXPECT_FALSE(GetAuthenticodeRanges(headers, early, ranges));
  early.offset = entry + 8;
  EXPECT_TRUE(GetAuthenticodeRanges(headers, early, ranges));
}

TEST(Authenticode, ReadsTheFirstWinCertificate) {
  static const struct {
    const char* what;
    uint32_t length;
    uint16_t revision;
    uint16_t type;
    uint64_t tableSize;
    WinCertificateStatus status;
  } cases[] = {
      {"sound", 1480, 0x0200, 2, 1480, WinCertificateStatus::Sound},
      {"shorter than the table (padding behind it)", 1475, 0x0200, 2, 1480,
       WinCertificateStatus::Sound},
      {"its header alone", 8, 0x0200, 2, 8, WinCertificateStatus::Sound},
      {"shorter than its header", 7, 0x0200, 2, 1480, WinCertificateStatus::TooShort},
      {"one byte past the table", 1481, 0x0200, 2, 1480, WinCertificateStatus::PastTable},
      {"revision 1.0", 1480, 0x0100, 2, 1480, WinCertificateStatus::OtherRevision},
      {"an X.509 certificate", 1480, 0x0200, 1, 1480, WinCertificateStatus::OtherType},
      {"short and of another type: the length first", 4, 0x0100, 1, 1480,
       WinCertificateStatus::TooShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes(8);
    PutU32(bytes, 0, c.length);
    bytes[4] = static_cast<uint8_t>(c.revision);
    bytes[5] = static_cast<uint8_t>(c.revision >> 8);
    bytes[6] = static_cast<uint8_t>(c.type);
    bytes[7] = static_cast<uint8_t>(c.type >> 8);
    unsigned char header[PeCertificateHeaderSize];
    std::copy(bytes.begin(), bytes.end(), header);
    WinCertificate certificate;
    EXPECT_EQ(ReadWinCertificate(header, c.tableSize, certificate), c.status);
    EXPECT_EQ(certificate.length, c.length);
    EXPECT_EQ(certificate.contentSize, c.status == WinCertificateStatus::Sound ? c.length - 8 : 0u);
    char text[WinCertificateDescriptionSize];
    DescribeWinCertificate(c.status, certificate, c.tableSize, text);
    EXPECT_NE(std::string(text), "");
  }
}

TEST(Authenticode, ReadsTheDigestOfAnIndirectDataContent) {
  const Bytes digest32 = Noise(32, 3);
  const Bytes digest20 = Noise(20, 4);
  Bytes good = IndirectDataOf(PeImageData, PeValue, Sha256, Null, digest32);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes longer = good;  // the outer length in a longer form than it needs
  longer.erase(longer.begin() + 1);
  longer.insert(longer.begin() + 1, {0x82, 0x00, static_cast<uint8_t>(good[1])});
  Bytes indefinite = good;
  indefinite[1] = 0x80;
  Bytes cut = good;
  cut.pop_back();
  Bytes fiveBytes = Cat({Hex("30 85 00 00 00 00"), Bytes(1, good[1])});
  static const struct {
    const char* what;
    Bytes bytes;
    IndirectDataStatus status;
    AuthenticodeAlgorithm algorithm;
  } cases[] = {
      {"SHA-256", good, IndirectDataStatus::Sound, AuthenticodeAlgorithm::Sha256},
      {"SHA-1 without parameters", IndirectDataOf(PeImageData, PeValue, Sha1, {}, digest20),
       IndirectDataStatus::Sound, AuthenticodeAlgorithm::Sha1},
      {"no value beside the data's type", IndirectDataOf(PeImageData, {}, Sha256, Null, digest32),
       IndirectDataStatus::Sound, AuthenticodeAlgorithm::Sha256},
      {"a value in the long length form",
       IndirectDataOf(PeImageData, Der(0x04, Noise(300, 5)), Sha256, Null, digest32),
       IndirectDataStatus::Sound, AuthenticodeAlgorithm::Sha256},
      {"a byte behind it", trailing, IndirectDataStatus::Malformed, {}},
      {"a length longer than it need be", longer, IndirectDataStatus::Malformed, {}},
      {"an indefinite length", indefinite, IndirectDataStatus::Malformed, {}},
      {"a length of five bytes", fiveBytes, IndirectDataStatus::Malformed, {}},
      {"cut short by one byte", cut, IndirectDataStatus::Malformed, {}},
      {"empty", {}, IndirectDataStatus::Malformed, {}},
      {"a SET for the SEQUENCE",
       Der(0x31, Bytes(good.begin() + 2, good.end())),
       IndirectDataStatus::Malformed,
       {}},
      {"two values beside the type",
       IndirectDataOf(PeImageData, Cat({PeValue, PeValue}), Sha256, Null, digest32),
       IndirectDataStatus::Malformed,
       {}},
      {"the digest as a BIT STRING",
       Der(0x30, Cat({Der(0x30, Der(0x06, PeImageData)),
                      Der(0x30, Cat({Der(0x30, Der(0x06, Sha256)), Der(0x03, digest32)}))})),
       IndirectDataStatus::Malformed,
       {}},
      {"a cabinet's data",
       IndirectDataOf(Hex("2b 06 01 04 01 82 37 02 01 19"), PeValue, Sha256, Null, digest32),
       IndirectDataStatus::NotAnImage,
       {}},
      {"MD5",
       IndirectDataOf(PeImageData, PeValue, Hex("2a 86 48 86 f7 0d 02 05"), Null, Noise(16, 6)),
       IndirectDataStatus::UnknownAlgorithm,
       {}},
      {"a SHA-256 digest of 31 bytes",
       IndirectDataOf(PeImageData, PeValue, Sha256, Null, Noise(31, 7)),
       IndirectDataStatus::WrongDigestSize,
       {}},
      {"a SHA-1 digest of 32 bytes",
       IndirectDataOf(PeImageData, PeValue, Sha1, Null, digest32),
       IndirectDataStatus::WrongDigestSize,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IndirectData data{};
    ASSERT_EQ(ReadIndirectData(c.bytes.data(), c.bytes.size(), data), c.status);
    EXPECT_NE(std::string(DescribeIndirectData(c.status)), "");
    if (c.status != IndirectDataStatus::Sound) continue;
    EXPECT_EQ(data.algorithm, c.algorithm);
    ASSERT_EQ(data.digestSize, AuthenticodeDigestSize(c.algorithm));
    // The digest points into the bytes, at their end.
    EXPECT_EQ(data.digest, c.bytes.data() + c.bytes.size() - data.digestSize);
  }
}

TEST(Authenticode, ReadsADerBodyAndAnAlgorithmByName) {
  Bytes octets = Der(0x04, Noise(48, 8));
  const unsigned char* body = nullptr;
  size_t size = 0;
  ASSERT_TRUE(ReadDerBody(octets.data(), octets.size(), DerOctetStringTag, body, size));
  EXPECT_EQ(body, octets.data() + 2);
  EXPECT_EQ(size, 48u);
  EXPECT_FALSE(ReadDerBody(octets.data(), octets.size(), DerSequenceTag, body, size));
  EXPECT_FALSE(ReadDerBody(octets.data(), octets.size() - 1, DerOctetStringTag, body, size));
  octets.push_back(0);
  EXPECT_FALSE(ReadDerBody(octets.data(), octets.size(), DerOctetStringTag, body, size));

  static const struct {
    const char* oid;
    bool known;
    AuthenticodeAlgorithm algorithm;
  } names[] = {
      {"1.3.14.3.2.26", true, AuthenticodeAlgorithm::Sha1},
      {"2.16.840.1.101.3.4.2.1", true, AuthenticodeAlgorithm::Sha256},
      {"2.16.840.1.101.3.4.2.2", true, AuthenticodeAlgorithm::Sha384},
      {"2.16.840.1.101.3.4.2.3", true, AuthenticodeAlgorithm::Sha512},
      {"1.2.840.113549.2.5", false, {}},  // MD5
      {"2.16.840.1.101.3.4.2.1.0", false, {}},
      {"", false, {}},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.oid);
    AuthenticodeAlgorithm algorithm = AuthenticodeAlgorithm::Sha512;
    ASSERT_EQ(FindAuthenticodeAlgorithm(c.oid, algorithm), c.known);
    if (c.known) {
      EXPECT_EQ(algorithm, c.algorithm);
    }
  }
}

}  // namespace
