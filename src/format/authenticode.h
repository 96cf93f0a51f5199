// What an Authenticode signature vouches for, read from bytes: which bytes of a signed
// image its digest covers, the first WIN_CERTIFICATE of the certificate table, and the
// digest the signature's SpcIndirectDataContent holds. The hash and the PKCS#7
// decoding are the platform's (the packer's io layer); this module decides, for both
// platforms alike, what is hashed and what the signed content says.
//
// The digest covers the file as it lies, from its first byte up to the certificate
// table, leaving out the optional header's CheckSum field and the security directory
// entry (which signing changes) and the table itself. This is the form signing tools
// and the loader hash: the sections are not re-sorted by their raw data's offset, and
// everything between them and behind the last one (the payload) is covered, since it
// lies in front of the table.
#ifndef STAGELIFT_FORMAT_AUTHENTICODE_H_
#define STAGELIFT_FORMAT_AUTHENTICODE_H_

#include <stddef.h>
#include <stdint.h>

#include "format/pe_image.h"

// The ranges of a signed image that its digest covers, [start, end) as file offsets, in
// file order.
constexpr int AuthenticodeRangeCount = 3;
struct AuthenticodeRange {
  uint32_t start;
  uint32_t end;
};

// The ranges for an image whose headers are `headers` and whose certificate table, as
// LocatePeCertificateTable found it AtEnd, is `table`: [0, CheckSum), [CheckSum + 4,
// security entry), [security entry + 8, table.offset). False when the fields do not lie
// in that order in front of the table (never for a table found AtEnd); `ranges` then
// holds nothing of use.
bool GetAuthenticodeRanges(const PeHeaders& headers, const PeCertificateTable& table,
                           AuthenticodeRange (&ranges)[AuthenticodeRangeCount]);

// A WIN_CERTIFICATE's fields: dwLength (its header included), wRevision,
// wCertificateType; the bytes behind its 8-byte header are the certificate.
constexpr uint16_t WinCertificateRevision = 0x0200;
constexpr uint16_t WinCertificateTypePkcsSignedData = 0x0002;

enum class WinCertificateStatus {
  Sound,          // a PKCS#7 SignedData of revision 2.0, inside the table
  TooShort,       // dwLength is below its own 8-byte header
  PastTable,      // dwLength runs past the end of the table
  OtherRevision,  // wRevision is not 0x0200
  OtherType,      // wCertificateType is not WIN_CERT_TYPE_PKCS_SIGNED_DATA
};

struct WinCertificate {
  uint32_t length;
  uint16_t revision;
  uint16_t type;
  uint32_t contentSize;  // length - 8 when the status is Sound, else 0
};

// Reads the header of the first WIN_CERTIFICATE of a certificate table of `tableSize`
// bytes from its first PeCertificateHeaderSize bytes, `header`, in this order of
// faults: TooShort, PastTable, OtherRevision, OtherType. `certificate` is filled either
// way. The loader and signing tools take the first certificate as the signature; a
// second signature is nested inside the first one's PKCS#7, not a second entry.
WinCertificateStatus ReadWinCertificate(const unsigned char (&header)[PeCertificateHeaderSize],
                                        uint64_t tableSize, WinCertificate& certificate);

// The content type of a PKCS#7 SignedData that signs a PE image: SPC_INDIRECT_DATA.
constexpr const char AuthenticodeContentType[] = "1.3.6.1.4.1.311.2.1.4";

enum class AuthenticodeAlgorithm { Sha1, Sha256, Sha384, Sha512 };

constexpr size_t AuthenticodeDigestLimit = 64;  // the longest digest, SHA-512's

// The algorithm's digest length in bytes, and its name as users read it ("SHA-256").
size_t AuthenticodeDigestSize(AuthenticodeAlgorithm algorithm);
const char* AuthenticodeAlgorithmName(AuthenticodeAlgorithm algorithm);

enum class IndirectDataStatus {
  Sound,
  Malformed,         // not the DER of an SpcIndirectDataContent, or bytes behind it
  NotAnImage,        // its data is not SPC_PE_IMAGE_DATA: it signs something else
  UnknownAlgorithm,  // a digest algorithm other than SHA-1, SHA-256, SHA-384, SHA-512
  WrongDigestSize,   // a digest whose length is not its algorithm's
};

// The digest that an SpcIndirectDataContent holds:
//   SEQUENCE { data SEQUENCE { type OBJECT IDENTIFIER, value ANY OPTIONAL },
//              messageDigest SEQUENCE { SEQUENCE { algorithm OBJECT IDENTIFIER,
//                                                  parameters ANY OPTIONAL },
//                                       digest OCTET STRING } }
// `digest` points into the bytes given.
struct IndirectData {
  AuthenticodeAlgorithm algorithm;
  const unsigned char* digest;
  size_t digestSize;
};

// Reads the `size` bytes of an SpcIndirectDataContent's DER encoding (its SEQUENCE's
// tag and length included), which must end where the SEQUENCE ends. Definite lengths
// only, in their shortest form, at most four length bytes. Checked in this order:
// Malformed, NotAnImage, UnknownAlgorithm, WrongDigestSize. `data` is filled only when
// the status is Sound. Nothing outside the `size` bytes is read.
IndirectDataStatus ReadIndirectData(const unsigned char* bytes, size_t size, IndirectData& data);

// Why `status` is refused, in words ("its signed content is not ..."); for Sound, a
// text saying it is sound.
const char* DescribeIndirectData(IndirectDataStatus status);

// The body of the one DER item of tag `tag` that the `size` bytes hold exactly, in
// `body` and `bodySize`, pointing into them: the bytes a PKCS#7 signer digests of
// the content it signs, and the digest a messageDigest attribute's OCTET STRING holds.
// False when the bytes are not one such item, by the rules ReadIndirectData holds
// lengths to; `body` and `bodySize` are then untouched.
constexpr uint8_t DerSequenceTag = 0x30;
constexpr uint8_t DerOctetStringTag = 0x04;
bool ReadDerBody(const unsigned char* bytes, size_t size, uint8_t tag, const unsigned char*& body,
                 size_t& bodySize);

// The algorithm whose object identifier, in dotted form, is `oid` ("2.16.840.1.101.3.4.2.1"
// for SHA-256). False when it is none of the four.
bool FindAuthenticodeAlgorithm(const char* oid, AuthenticodeAlgorithm& algorithm);

// Room for any text DescribeWinCertificate writes, its terminating NUL included.
constexpr size_t WinCertificateDescriptionSize = 160;

// Why `status` (for the first certificate `certificate` of a table of `tableSize`
// bytes) is refused, in words, into `text`, NUL-terminated; for Sound, a text saying
// it is sound.
void DescribeWinCertificate(WinCertificateStatus status, const WinCertificate& certificate,
                            uint64_t tableSize, char (&text)[WinCertificateDescriptionSize]);

#endif  // STAGELIFT_FORMAT_AUTHENTICODE_H_
