// The system's CryptoAPI: crypt32 decodes the PKCS#7 message and checks the signer's
// signature with the certificate the message carries (CryptMsgControl, which hashes
// the content as Authenticode signs it); BCrypt computes the image's hash. No trust is
// judged: WinVerifyTrust would also judge the certificate's chain, which a vendor's
// check of a freshly signed file or a test certificate fails on Windows.
#include <windows.h>
// clang-format off: wincrypt.h and bcrypt.h need windows.h first
#include <bcrypt.h>
#include <wincrypt.h>
// clang-format on

#include <stdio.h>
#include <string.h>

#include <memory>

#include "io/signature_crypto.h"

namespace {

constexpr DWORD Encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

const wchar_t* AlgorithmId(AuthenticodeAlgorithm algorithm) {
  switch (algorithm) {
    case AuthenticodeAlgorithm::Sha1:
      return BCRYPT_SHA1_ALGORITHM;
    case AuthenticodeAlgorithm::Sha256:
      return BCRYPT_SHA256_ALGORITHM;
    case AuthenticodeAlgorithm::Sha384:
      return BCRYPT_SHA384_ALGORITHM;
    case AuthenticodeAlgorithm::Sha512:
      return BCRYPT_SHA512_ALGORITHM;
  }
  return nullptr;
}

std::string Status(const char* call, unsigned long code) {
  char text[64];
  snprintf(text, sizeof text, "%s fails with 0x%08lx", call, code);
  return text;
}

struct MessageClose {
  void operator()(void* message) const { CryptMsgClose(message); }
};
struct StoreClose {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const {
    CertFreeCertificateContext(certificate);
  }
};

// Reads parameter `type` (signer `index`) of `message` into `value`. False when the
// message has none.
bool GetParam(HCRYPTMSG message, DWORD type, DWORD index, std::vector<unsigned char>& value) {
  DWORD size = 0;
  if (!CryptMsgGetParam(message, type, index, nullptr, &size)) return false;
  value.resize(size);
  if (!CryptMsgGetParam(message, type, index, value.data(), &size)) return false;
  value.resize(size);
  return true;
}

// Whether the signer's messageDigest attribute is the digest of `content`'s body, as
// PKCS#7 signs content other than data. CryptMsgControl checks the signature over the
// signed attributes; Wine's does not hold this attribute to the content, so it is
// checked here on every system. False with the reason in `problem`.
bool MessageDigestHolds(HCRYPTMSG message, const std::vector<unsigned char>& content,
                        std::string& problem) {
  std::vector<unsigned char> value;
  if (!GetParam(message, CMSG_SIGNER_INFO_PARAM, 0, value)) {
    problem = "the signature names no signer (" + Status("CryptMsgGetParam", GetLastError()) + ")";
    return false;
  }
  const CMSG_SIGNER_INFO* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(value.data());
  AuthenticodeAlgorithm algorithm;
  if (signer->HashAlgorithm.pszObjId == nullptr ||
      !FindAuthenticodeAlgorithm(signer->HashAlgorithm.pszObjId, algorithm)) {
    problem = "its signer's digest algorithm is none of SHA-1, SHA-256, SHA-384 and SHA-512";
    return false;
  }
  // Exactly one messageDigest attribute with exactly one value.
  const CRYPT_ATTR_BLOB* attribute = nullptr;
  int found = 0;
  for (DWORD i = 0; i < signer->AuthAttrs.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& candidate = signer->AuthAttrs.rgAttr[i];
    if (strcmp(candidate.pszObjId, szOID_PKCS_9_MESSAGE_DIGEST) != 0) continue;
    ++found;
    if (candidate.cValue == 1) attribute = &candidate.rgValue[0];
  }
  if (found != 1) attribute = nullptr;
  const unsigned char* expected;
  size_t expectedSize;
  const unsigned char* body;
  size_t bodySize;
  if (attribute == nullptr ||
      !ReadDerBody(attribute->pbData, attribute->cbData, DerOctetStringTag, expected,
                   expectedSize) ||
      !ReadDerBody(content.data(), content.size(), DerSequenceTag, body, bodySize)) {
    problem = "the signature does not carry one messageDigest attribute for its content";
    return false;
  }
  ImageHash hash;
  std::vector<unsigned char> digest;
  if (!hash.Begin(algorithm, problem) || !hash.Add(body, bodySize, problem) ||
      !hash.Finish(digest, problem)) {
    return false;
  }
  if (digest.size() != expectedSize || memcmp(digest.data(), expected, expectedSize) != 0) {
    problem =
        "the signer's signature over the signed content does not hold (its messageDigest "
        "attribute is not the content's digest)";
    return false;
  }
  return true;
}

// Checks the one signer's signature with its certificate from the message's own
// store. False with the reason in `problem`.
bool SignatureHolds(HCRYPTMSG message, std::string& problem) {
  std::vector<unsigned char> signer;
  if (!GetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, signer)) {
    problem = "the signature names no signer (" + Status("CryptMsgGetParam", GetLastError()) + ")";
    return false;
  }
  std::unique_ptr<void, StoreClose> store(
      CertOpenStore(CERT_STORE_PROV_MSG, Encoding, 0, 0, message));
  if (store == nullptr) {
    problem = Status("CertOpenStore", GetLastError());
    return false;
  }
  std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(
      CertGetSubjectCertificateFromStore(store.get(), Encoding,
                                         reinterpret_cast<CERT_INFO*>(signer.data())));
  if (certificate == nullptr) {
    problem = "the signature does not carry its signer's certificate";
    return false;
  }
  if (!CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE, certificate->pCertInfo)) {
    problem = "the signer's signature over the signed content does not hold (" +
              Status("CryptMsgControl", GetLastError()) + ")";
    return false;
  }
  return true;
}

// The two handles a BCrypt hash needs, closed together.
struct Hash {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Hash() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

}  // namespace

ImageHash::~ImageHash() { Reset(); }

void ImageHash::Reset() {
  delete static_cast<Hash*>(state_);
  state_ = nullptr;
}

bool ImageHash::Begin(AuthenticodeAlgorithm algorithm, std::string& error) {
  Reset();
  std::unique_ptr<Hash> hash(new Hash);
  NTSTATUS status =
      BCryptOpenAlgorithmProvider(&hash->algorithm, AlgorithmId(algorithm), nullptr, 0);
  if (status < 0) {
    hash->algorithm = nullptr;
  } else {
    status = BCryptCreateHash(hash->algorithm, &hash->hash, nullptr, 0, nullptr, 0, 0);
    if (status < 0) hash->hash = nullptr;
  }
  if (status < 0) {
    error = std::string("cannot compute a ") + AuthenticodeAlgorithmName(algorithm) +
            " digest: " + Status("BCryptCreateHash", static_cast<unsigned long>(status));
    return false;
  }
  state_ = hash.release();
  return true;
}

bool ImageHash::Add(const void* data, size_t size, std::string& error) {
  Hash* hash = static_cast<Hash*>(state_);
  if (hash == nullptr) {
    error = "cannot compute the digest: no hash was begun";
    return false;
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  while (size != 0) {
    ULONG take = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    NTSTATUS status = BCryptHashData(hash->hash, const_cast<unsigned char*>(bytes), take, 0);
    if (status < 0) {
      error = "cannot compute the digest: " +
              Status("BCryptHashData", static_cast<unsigned long>(status));
      return false;
    }
    bytes += take;
    size -= take;
  }
  return true;
}

bool ImageHash::Finish(std::vector<unsigned char>& digest, std::string& error) {
  Hash* hash = static_cast<Hash*>(state_);
  DWORD length = 0;
  ULONG got = 0;
  NTSTATUS status = hash == nullptr ? -1
                                    : BCryptGetProperty(hash->hash, BCRYPT_HASH_LENGTH,
                                                        reinterpret_cast<PUCHAR>(&length),
                                                        sizeof length, &got, 0);
  if (status >= 0) {
    digest.resize(length);
    status = BCryptFinishHash(hash->hash, digest.data(), length, 0);
  }
  Reset();
  if (status < 0) {
    error = "cannot compute the digest: " +
            Status("BCryptFinishHash", static_cast<unsigned long>(status));
    return false;
  }
  return true;
}

bool DecodeSignedData(const unsigned char* bytes, size_t size, SignedContent& content,
                      std::string& error) {
  std::unique_ptr<void, MessageClose> message(
      CryptMsgOpenToDecode(Encoding, 0, 0, 0, nullptr, nullptr));
  if (message == nullptr) {
    error = Status("CryptMsgOpenToDecode", GetLastError());
    return false;
  }
  if (size > 0x7FFFFFFFu || !CryptMsgUpdate(message.get(), bytes, static_cast<DWORD>(size), TRUE)) {
    error = "its first certificate is not a PKCS#7 message (" +
            Status("CryptMsgUpdate", GetLastError()) + ")";
    return false;
  }
  std::vector<unsigned char> value;
  DWORD type = 0;
  if (!GetParam(message.get(), CMSG_TYPE_PARAM, 0, value) || value.size() != sizeof type ||
      (memcpy(&type, value.data(), sizeof type), type != CMSG_SIGNED)) {
    error = "its first certificate is a PKCS#7 message, but not a SignedData";
    return false;
  }
  DWORD count = 0;
  if (GetParam(message.get(), CMSG_SIGNER_COUNT_PARAM, 0, value) && value.size() == sizeof count) {
    memcpy(&count, value.data(), sizeof count);
  }
  if (count != 1) {
    error = "its signature has " + std::to_string(count) + " signers, not one";
    return false;
  }
  content.contentType.clear();
  if (GetParam(message.get(), CMSG_INNER_CONTENT_TYPE_PARAM, 0, value)) {
    content.contentType.assign(value.begin(), value.end());
    content.contentType.resize(strlen(content.contentType.c_str()));
  }
  content.content.clear();
  GetParam(message.get(), CMSG_CONTENT_PARAM, 0, content.content);
  content.signatureProblem.clear();
  content.signatureHolds =
      !content.content.empty() &&
      MessageDigestHolds(message.get(), content.content, content.signatureProblem) &&
      SignatureHolds(message.get(), content.signatureProblem);
  return true;
}
