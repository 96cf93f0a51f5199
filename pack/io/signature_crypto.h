// The platform's cryptography for checking an Authenticode signature: a hash of the
// bytes the signature covers, and the decoding of the PKCS#7 SignedData that holds it.
// Implemented with OpenSSL's libcrypto on POSIX (signature_crypto_posix.cc) and with the
// system's CryptoAPI on Windows (signature_crypto_win.cc: crypt32 decodes the message
// and checks the signer's signature, BCrypt hashes). Which bytes are hashed and what
// the signed content says is decided by the portable format/authenticode.h.
#ifndef STAGELIFT_PACK_SIGNATURE_CRYPTO_H_
#define STAGELIFT_PACK_SIGNATURE_CRYPTO_H_

#include <stddef.h>

#include <string>
#include <vector>

#include "format/authenticode.h"

// A hash computed over bytes added in pieces.
class ImageHash {
 public:
  ImageHash() = default;
  ~ImageHash();
  ImageHash(const ImageHash&) = delete;
  ImageHash& operator=(const ImageHash&) = delete;

  // Starts a hash with `algorithm`. False with a message when the platform offers none;
  // the object then stays empty and Add and Finish fail.
  bool Begin(AuthenticodeAlgorithm algorithm, std::string& error);

  // Adds the next `size` bytes. False with a message when the platform's call fails.
  bool Add(const void* data, size_t size, std::string& error);

  // The digest of the bytes added, into `digest`; the object is empty afterwards. False
  // with a message when the platform's call fails.
  bool Finish(std::vector<unsigned char>& digest, std::string& error);

 private:
  void Reset();

  void* state_ = nullptr;  // the platform's hash object, owned
};

// What a PKCS#7 SignedData holds for an Authenticode check.
struct SignedContent {
  std::string contentType;  // the inner content's type, in dotted form
  // The inner content's DER encoding, its tag and length included.
  std::vector<unsigned char> content;
  // Whether the one signer's signature holds over the content (the messageDigest
  // attribute matches the content, and the signature over the signed attributes holds
  // with the key of the signer's certificate, which the message carries). The
  // certificate itself is not checked against any trusted root.
  bool signatureHolds = false;
  std::string signatureProblem;  // why it does not hold, when it does not
};

// Decodes the `size` bytes of a DER-encoded PKCS#7 ContentInfo holding a SignedData
// with exactly one signer. False with the reason in `error` ("not a PKCS#7
// signature ...") when the bytes are not one; `content` then holds nothing of use.
bool DecodeSignedData(const unsigned char* bytes, size_t size, SignedContent& content,
                      std::string& error);

#endif  // STAGELIFT_PACK_SIGNATURE_CRYPTO_H_
