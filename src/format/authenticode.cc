#include "format/authenticode.h"

#include <stdio.h>
#include <string.h>

#include "format/byte_reader.h"

bool GetAuthenticodeRanges(const PeHeaders& headers, const PeCertificateTable& table,
                           AuthenticodeRange (&ranges)[AuthenticodeRangeCount]) {
  uint64_t checkSum = headers.checkSumOffset;
  uint64_t entry = table.entryOffset;
  if (checkSum + 4 > entry || entry + 8 > table.offset) return false;
  ranges[0] = {0, headers.checkSumOffset};
  ranges[1] = {headers.checkSumOffset + 4, table.entryOffset};
  ranges[2] = {table.entryOffset + 8, table.offset};
  return true;
}

WinCertificateStatus ReadWinCertificate(const unsigned char (&header)[PeCertificateHeaderSize],
                                        uint64_t tableSize, WinCertificate& certificate) {
  certificate = {};
  ByteReader reader(header, sizeof header);
  if (!reader.ReadU32(certificate.length) || !reader.ReadU16(certificate.revision) ||
      !reader.ReadU16(certificate.type)) {
    return WinCertificateStatus::TooShort;
  }
  if (certificate.length < PeCertificateHeaderSize) return WinCertificateStatus::TooShort;
  if (certificate.length > tableSize) return WinCertificateStatus::PastTable;
  if (certificate.revision != WinCertificateRevision) return WinCertificateStatus::OtherRevision;
  if (certificate.type != WinCertificateTypePkcsSignedData) return WinCertificateStatus::OtherType;
  certificate.contentSize = certificate.length - PeCertificateHeaderSize;
  return WinCertificateStatus::Sound;
}

size_t AuthenticodeDigestSize(AuthenticodeAlgorithm algorithm) {
  switch (algorithm) {
    case AuthenticodeAlgorithm::Sha1:
      return 20;
    case AuthenticodeAlgorithm::Sha256:
      return 32;
    case AuthenticodeAlgorithm::Sha384:
      return 48;
    case AuthenticodeAlgorithm::Sha512:
      return 64;
  }
  return 0;
}

const char* AuthenticodeAlgorithmName(AuthenticodeAlgorithm algorithm) {
  switch (algorithm) {
    case AuthenticodeAlgorithm::Sha1:
      return "SHA-1";
    case AuthenticodeAlgorithm::Sha256:
      return "SHA-256";
    case AuthenticodeAlgorithm::Sha384:
      return "SHA-384";
    case AuthenticodeAlgorithm::Sha512:
      return "SHA-512";
  }
  return "?";
}

namespace {

constexpr uint8_t DerSequence = DerSequenceTag;
constexpr uint8_t DerObjectIdentifier = 0x06;
constexpr uint8_t DerOctetString = DerOctetStringTag;

// One DER item: its tag byte and the body its length names.
struct DerItem {
  uint8_t tag;
  const unsigned char* body;
  size_t size;
};

// Reads DER items one after another from a span; every length is checked against what
// is left of the span before the body is taken.
class DerReader {
 public:
  DerReader(const unsigned char* data, size_t size) : data_(data), reader_(data, size) {}

  bool AtEnd() const { return reader_.remaining() == 0; }

  // Reads the next item. False when what is left does not hold one in DER's form (a
  // tag of more than one byte, an indefinite length, a length longer than it need be
  // or of more than four bytes, a body that runs past the span); the position is then
  // of no use.
  bool Read(DerItem& item) {
    uint8_t first;
    if (!reader_.ReadBytes(&item.tag, 1) || (item.tag & 0x1F) == 0x1F) return false;
    if (!reader_.ReadBytes(&first, 1)) return false;
    size_t length = first;
    if (first & 0x80) {
      size_t count = first & 0x7F;
      if (count == 0 || count > 4) return false;
      length = 0;
      for (size_t i = 0; i < count; ++i) {
        uint8_t byte;
        if (!reader_.ReadBytes(&byte, 1)) return false;
        if (i == 0 && byte == 0) return false;  // a leading zero: not the shortest form
        length = length << 8 | byte;
      }
      if (length < 0x80) return false;
    }
    item.body = data_ + reader_.position();
    item.size = length;
    return reader_.Skip(length);
  }

  // Reads the next item and holds it to `tag`.
  bool Read(uint8_t tag, DerItem& item) { return Read(item) && item.tag == tag; }

 private:
  const unsigned char* data_;
  ByteReader reader_;
};

bool IsOid(const DerItem& item, const unsigned char* oid, size_t size) {
  return item.size == size && memcmp(item.body, oid, size) == 0;
}

// SPC_PE_IMAGE_DATAOBJ, 1.3.6.1.4.1.311.2.1.15, as its DER body.
const unsigned char PeImageDataOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F};

struct AlgorithmOid {
  AuthenticodeAlgorithm algorithm;
  const char* dotted;
  unsigned char body[9];
  size_t size;
};

const AlgorithmOid AlgorithmOids[] = {
    {AuthenticodeAlgorithm::Sha1, "1.3.14.3.2.26", {0x2B, 0x0E, 0x03, 0x02, 0x1A}, 5},
    {AuthenticodeAlgorithm::Sha256,
     "2.16.840.1.101.3.4.2.1",
     {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01},
     9},
    {AuthenticodeAlgorithm::Sha384,
     "2.16.840.1.101.3.4.2.2",
     {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02},
     9},
    {AuthenticodeAlgorithm::Sha512,
     "2.16.840.1.101.3.4.2.3",
     {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03},
     9},
};

// Reads a SEQUENCE { OBJECT IDENTIFIER, ANY OPTIONAL } whose body is `sequence`:
// `oid` gets the identifier. False when it has another shape.
bool ReadTypeAndOptionalValue(const DerItem& sequence, DerItem& oid) {
  DerReader reader(sequence.body, sequence.size);
  if (!reader.Read(DerObjectIdentifier, oid)) return false;
  DerItem value;
  if (!reader.AtEnd() && !reader.Read(value)) return false;
  return reader.AtEnd();
}

}  // namespace

bool ReadDerBody(const unsigned char* bytes, size_t size, uint8_t tag, const unsigned char*& body,
                 size_t& bodySize) {
  DerReader reader(bytes, size);
  DerItem item;
  if (!reader.Read(tag, item) || !reader.AtEnd()) return false;
  body = item.body;
  bodySize = item.size;
  return true;
}

bool FindAuthenticodeAlgorithm(const char* oid, AuthenticodeAlgorithm& algorithm) {
  for (const AlgorithmOid& known : AlgorithmOids) {
    if (strcmp(oid, known.dotted) != 0) continue;
    algorithm = known.algorithm;
    return true;
  }
  return false;
}

IndirectDataStatus ReadIndirectData(const unsigned char* bytes, size_t size, IndirectData& data) {
  DerReader outer(bytes, size);
  DerItem content, attribute, digestInfo, algorithm, digest, type, algorithmOid;
  if (!outer.Read(DerSequence, content) || !outer.AtEnd()) return IndirectDataStatus::Malformed;
  DerReader fields(content.body, content.size);
  if (!fields.Read(DerSequence, attribute) || !fields.Read(DerSequence, digestInfo) ||
      !fields.AtEnd() || !ReadTypeAndOptionalValue(attribute, type)) {
    return IndirectDataStatus::Malformed;
  }
  DerReader info(digestInfo.body, digestInfo.size);
  if (!info.Read(DerSequence, algorithm) || !info.Read(DerOctetString, digest) || !info.AtEnd() ||
      !ReadTypeAndOptionalValue(algorithm, algorithmOid)) {
    return IndirectDataStatus::Malformed;
  }
  if (!IsOid(type, PeImageDataOid, sizeof PeImageDataOid)) return IndirectDataStatus::NotAnImage;
  for (const AlgorithmOid& known : AlgorithmOids) {
    if (!IsOid(algorithmOid, known.body, known.size)) continue;
    if (digest.size != AuthenticodeDigestSize(known.algorithm)) {
      return IndirectDataStatus::WrongDigestSize;
    }
    data.algorithm = known.algorithm;
    data.digest = digest.body;
    data.digestSize = digest.size;
    return IndirectDataStatus::Sound;
  }
  return IndirectDataStatus::UnknownAlgorithm;
}

const char* DescribeIndirectData(IndirectDataStatus status) {
  switch (status) {
    case IndirectDataStatus::Malformed:
      return "its signed content is not a well-formed SpcIndirectDataContent";
    case IndirectDataStatus::NotAnImage:
      return "its signed content does not sign a PE image";
    case IndirectDataStatus::UnknownAlgorithm:
      return "its digest algorithm is none of SHA-1, SHA-256, SHA-384 and SHA-512";
    case IndirectDataStatus::WrongDigestSize:
      return "its digest is not as long as its algorithm's";
    case IndirectDataStatus::Sound:
      break;
  }
  return "its signed content is sound";
}

void DescribeWinCertificate(WinCertificateStatus status, const WinCertificate& certificate,
                            uint64_t tableSize, char (&text)[WinCertificateDescriptionSize]) {
  unsigned long length = certificate.length;
  switch (status) {
    case WinCertificateStatus::TooShort:
      snprintf(text, sizeof text,
               "its first certificate is %lu bytes long, shorter than its own 8-byte header",
               length);
      return;
    case WinCertificateStatus::PastTable:
      snprintf(text, sizeof text,
               "its first certificate is %lu bytes long, longer than the table (%llu bytes)",
               length, static_cast<unsigned long long>(tableSize));
      return;
    case WinCertificateStatus::OtherRevision:
      snprintf(text, sizeof text, "its first certificate has revision 0x%04x, not 0x0200",
               certificate.revision);
      return;
    case WinCertificateStatus::OtherType:
      snprintf(text, sizeof text,
               "its first certificate is of type %u, not a PKCS#7 signature (type 2)",
               certificate.type);
      return;
    case WinCertificateStatus::Sound:
      break;
  }
  snprintf(text, sizeof text, "its first certificate is a PKCS#7 signature");
}
