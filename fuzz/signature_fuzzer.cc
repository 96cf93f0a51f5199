// Fuzzes what checks a signed launcher's Authenticode signature, over arbitrary bytes
// read three ways: as a file (its certificate table located, the ranges its digest
// covers, the first WIN_CERTIFICATE's header), as the PKCS#7 message of a signature
// (decoded by the packer's libcrypto code, which also checks the signer's signature),
// and as the SpcIndirectDataContent that holds the digest. Each verdict of the
// content's reader is held against the fuzzer's own walk of the DER elements, and the
// ranges against what the headers promise, so a wrong answer traps like a bad read.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "format/authenticode.h"
#include "format/pe_image.h"
#include "io/signature_crypto.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// One DER element as the fuzzer reads it: a tag byte whose low five bits are not all
// set, then a length (below 0x80 in one byte, or 0x81 to 0x84 and that many bytes,
// big-endian, with no leading zero and not below 0x80), then the body.
struct Element {
  uint8_t tag;
  size_t body;  // offsets into the input
  size_t end;
};

bool ElementAt(const uint8_t* data, size_t end, size_t at, Element& element) {
  if (end - at < 2) return false;
  element.tag = data[at];
  if ((element.tag & 0x1F) == 0x1F) return false;
  uint8_t first = data[at + 1];
  uint64_t length = first;
  size_t header = 2;
  if (first >= 0x80) {
    size_t count = first - 0x80;
    if (count < 1 || count > 4 || end - at - 2 < count || data[at + 2] == 0) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length * 256 + data[at + 2 + i];
    if (length < 0x80) return false;
    header += count;
  }
  if (length > end - at - header) return false;
  element.body = at + header;
  element.end = element.body + static_cast<size_t>(length);
  return true;
}

// The elements that fill `parent`'s body exactly. False when they do not.
bool Children(const uint8_t* data, const Element& parent, std::vector<Element>& children) {
  children.clear();
  for (size_t at = parent.body; at < parent.end;) {
    Element child;
    if (!ElementAt(data, parent.end, at, child)) return false;
    children.push_back(child);
    at = child.end;
  }
  return true;
}

bool Body(const uint8_t* data, const Element& element, const char* expected, size_t size) {
  return element.end - element.body == size && memcmp(data + element.body, expected, size) == 0;
}

// A SEQUENCE of an OBJECT IDENTIFIER and at most one element more: the identifier.
bool TypeAndValue(const uint8_t* data, const Element& sequence, Element& oid) {
  std::vector<Element> parts;
  if (sequence.tag != 0x30 || !Children(data, sequence, parts) || parts.empty() ||
      parts.size() > 2 || parts[0].tag != 0x06) {
    return false;
  }
  oid = parts[0];
  return true;
}

// The fuzzer's account of an SpcIndirectDataContent: its verdict, and for a sound one
// where the digest lies and the algorithm.
IndirectDataStatus Account(const uint8_t* data, size_t size, size_t& digestAt,
                           AuthenticodeAlgorithm& algorithm) {
  Element outer, type, oid;
  std::vector<Element> fields, info;
  if (!ElementAt(data, size, 0, outer) || outer.tag != 0x30 || outer.end != size ||
      !Children(data, outer, fields) || fields.size() != 2 ||
      !TypeAndValue(data, fields[0], type) || fields[1].tag != 0x30 ||
      !Children(data, fields[1], info) || info.size() != 2 || info[1].tag != 0x04 ||
      !TypeAndValue(data, info[0], oid)) {
    return IndirectDataStatus::Malformed;
  }
  if (!Body(data, type, "\x2b\x06\x01\x04\x01\x82\x37\x02\x01\x0f", 10)) {
    return IndirectDataStatus::NotAnImage;
  }
  static const struct {
    const char* oid;
    size_t oidSize;
    AuthenticodeAlgorithm algorithm;
    size_t digestSize;
  } known[] = {
      {"\x2b\x0e\x03\x02\x1a", 5, AuthenticodeAlgorithm::Sha1, 20},
      {"\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9, AuthenticodeAlgorithm::Sha256, 32},
      {"\x60\x86\x48\x01\x65\x03\x04\x02\x02", 9, AuthenticodeAlgorithm::Sha384, 48},
      {"\x60\x86\x48\x01\x65\x03\x04\x02\x03", 9, AuthenticodeAlgorithm::Sha512, 64},
  };
  for (const auto& k : known) {
    if (!Body(data, oid, k.oid, k.oidSize)) continue;
    if (info[1].end - info[1].body != k.digestSize) return IndirectDataStatus::WrongDigestSize;
    digestAt = info[1].body;
    algorithm = k.algorithm;
    return IndirectDataStatus::Sound;
  }
  return IndirectDataStatus::UnknownAlgorithm;
}

void CheckIndirectData(const uint8_t* data, size_t size) {
  IndirectData read;
  IndirectDataStatus status = ReadIndirectData(data, size, read);
  size_t digestAt = 0;
  AuthenticodeAlgorithm algorithm = AuthenticodeAlgorithm::Sha1;
  Check(status == Account(data, size, digestAt, algorithm));
  if (status != IndirectDataStatus::Sound) return;
  Check(read.algorithm == algorithm);
  Check(read.digest == data + digestAt);
  Check(read.digestSize == AuthenticodeDigestSize(algorithm));
  Check(read.digestSize <= AuthenticodeDigestLimit);
}

void CheckSignedData(const uint8_t* data, size_t size) {
  SignedContent content;
  std::string error;
  if (!DecodeSignedData(data, size, content, error)) {
    Check(!error.empty());
    return;
  }
  Check(!content.signatureHolds || !content.content.empty());
  Check(content.signatureHolds || !content.signatureProblem.empty() || content.content.empty());
  if (content.contentType == AuthenticodeContentType) {
    CheckIndirectData(content.content.data(), content.content.size());
  }
}

// The file's certificate table, as the packer finds it, and what is hashed of it.
void CheckImage(const uint8_t* data, size_t size) {
  size_t headerLength = size < PeHeaderReadLimit ? size : PeHeaderReadLimit;
  PeCertificateTable table;
  if (LocatePeCertificateTable(data, headerLength, size, table) != PeCertificateStatus::AtEnd) {
    return;
  }
  PeHeaders headers;
  Check(ParsePeHeaders(data, headerLength, headers));
  AuthenticodeRange ranges[AuthenticodeRangeCount];
  Check(GetAuthenticodeRanges(headers, table, ranges));
  // In order, from the first byte to the table, leaving out the 4 bytes of the
  // checksum and the 8 of the security entry, exactly.
  Check(ranges[0].start == 0 && ranges[0].end == headers.checkSumOffset);
  Check(ranges[1].start == ranges[0].end + 4 && ranges[1].end == table.entryOffset);
  Check(ranges[1].start <= ranges[1].end);
  Check(ranges[2].start == ranges[1].end + 8 && ranges[2].end == table.offset);
  Check(ranges[2].start <= ranges[2].end && ranges[2].end <= size);

  unsigned char header[PeCertificateHeaderSize];
  memcpy(header, data + table.offset, sizeof header);
  WinCertificate certificate;
  if (ReadWinCertificate(header, table.size, certificate) != WinCertificateStatus::Sound) {
    Check(certificate.contentSize == 0);
    return;
  }
  Check(certificate.length >= PeCertificateHeaderSize && certificate.length <= table.size);
  Check(certificate.contentSize == certificate.length - PeCertificateHeaderSize);
  CheckSignedData(data + table.offset + PeCertificateHeaderSize, certificate.contentSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckIndirectData(data, size);
  CheckSignedData(data, size);
  CheckImage(data, size);
  return 0;
}
