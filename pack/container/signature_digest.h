// Checking a signed launcher's Authenticode digest for list, verify and extract: the
// image hashed over the ranges format/authenticode.h names, with the algorithm the
// signature names, against the digest its SpcIndirectDataContent holds, and the
// signer's signature over that content checked with the certificate the signature
// carries. No certificate is checked against a trusted root.
#ifndef STAGELIFT_PACK_SIGNATURE_DIGEST_H_
#define STAGELIFT_PACK_SIGNATURE_DIGEST_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "format/authenticode.h"
#include "format/pe_image.h"
#include "io/pack_file.h"

enum class DigestState {
  NotChecked,  // no certificate table, or one that no signed file can have
  Matches,     // the file's digest is the signed one, and the signer's signature holds
  Mismatch,    // the file's digest is not the signed one: it changed after signing
  Unusable,    // the signature cannot be read or does not hold
};

struct SignatureDigest {
  DigestState state = DigestState::NotChecked;
  AuthenticodeAlgorithm algorithm = AuthenticodeAlgorithm::Sha256;  // Matches, Mismatch
  std::vector<unsigned char> signedDigest;                          // Matches, Mismatch
  std::vector<unsigned char> fileDigest;                            // Matches, Mismatch
  std::string problem;                                              // Unusable: why
};

// Checks the signature of `file` (`fileSize` bytes) whose certificate table, as
// ReadCertificateTable found it, is `status` and `table`. NotChecked unless `status`
// is AtEnd. Reads the whole file in front of the table.
SignatureDigest CheckSignatureDigest(const InputFile& file, uint64_t fileSize,
                                     PeCertificateStatus status, const PeCertificateTable& table);

// Why verify and extract refuse a file whose digest is Mismatch or Unusable, in words
// ("the signature does not match the file: ..."); empty for the other states.
std::string DescribeDigestFault(const SignatureDigest& digest);

// The digest as lowercase hexadecimal digits.
std::string DigestHex(const std::vector<unsigned char>& digest);

#endif  // STAGELIFT_PACK_SIGNATURE_DIGEST_H_
