// OpenSSL's libcrypto: EVP digests for the image's hash, d2i_PKCS7 for the signature,
// and PKCS7_signatureVerify for the signer's signature over the content.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

#include "io/signature_crypto.h"

namespace {

const EVP_MD* Digest(AuthenticodeAlgorithm algorithm) {
  switch (algorithm) {
    case AuthenticodeAlgorithm::Sha1:
      return EVP_sha1();
    case AuthenticodeAlgorithm::Sha256:
      return EVP_sha256();
    case AuthenticodeAlgorithm::Sha384:
      return EVP_sha384();
    case AuthenticodeAlgorithm::Sha512:
      return EVP_sha512();
  }
  return nullptr;
}

// The last error OpenSSL queued, in words, with the queue emptied.
std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "libcrypto gives no reason";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string("libcrypto: ") + text;
}

// Whether libcrypto decoded `content` as content of a type it does not know (d.other):
// it gives the PKCS#7 types their own members of the union, any other type d.other.
bool IsOtherContent(const PKCS7* content) {
  switch (OBJ_obj2nid(content->type)) {
    case NID_pkcs7_data:
    case NID_pkcs7_signed:
    case NID_pkcs7_enveloped:
    case NID_pkcs7_signedAndEnveloped:
    case NID_pkcs7_digest:
    case NID_pkcs7_encrypted:
      return false;
    default:
      return true;
  }
}

struct Pkcs7Free {
  void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
struct BioFreeAll {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};

// Checks the one signer's signature over `content` (the inner content's encoding) as
// Authenticode signs it: the messageDigest attribute is the digest of the content's
// body, behind its tag and length. False with the reason in `problem`.
bool SignatureHolds(PKCS7* p7, const std::vector<unsigned char>& content, std::string& problem) {
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
  X509* certificate = PKCS7_cert_from_signer_info(p7, signer);
  if (certificate == nullptr) {
    problem = "the signature does not carry its signer's certificate";
    return false;
  }
  const unsigned char* body = content.data();
  long length;
  int tag, tagClass;
  if (ASN1_get_object(&body, &length, &tag, &tagClass, static_cast<long>(content.size())) & 0x80) {
    problem = "its signed content's encoding is damaged";
    return false;
  }
  BIO* data = BIO_new_mem_buf(body, static_cast<int>(length));
  if (data == nullptr) {
    problem = OpenSslError();
    return false;
  }
  std::unique_ptr<BIO, BioFreeAll> chain(PKCS7_dataInit(p7, data));
  if (chain == nullptr) {
    BIO_free(data);
    problem = OpenSslError();
    return false;
  }
  unsigned char buffer[4096];
  while (BIO_read(chain.get(), buffer, sizeof buffer) > 0) {
  }
  if (PKCS7_signatureVerify(chain.get(), p7, signer, certificate) != 1) {
    problem =
        "the signer's signature over the signed content does not hold (" + OpenSslError() + ")";
    return false;
  }
  return true;
}

}  // namespace

ImageHash::~ImageHash() { Reset(); }

void ImageHash::Reset() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_));
  state_ = nullptr;
}

bool ImageHash::Begin(AuthenticodeAlgorithm algorithm, std::string& error) {
  Reset();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr || EVP_DigestInit_ex(context, Digest(algorithm), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    error = std::string("cannot compute a ") + AuthenticodeAlgorithmName(algorithm) +
            " digest: " + OpenSslError();
    return false;
  }
  state_ = context;
  return true;
}

bool ImageHash::Add(const void* data, size_t size, std::string& error) {
  if (state_ == nullptr || EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data, size) != 1) {
    error = "cannot compute the digest: " + OpenSslError();
    return false;
  }
  return true;
}

bool ImageHash::Finish(std::vector<unsigned char>& digest, std::string& error) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (state_ == nullptr ||
      EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), value, &length) != 1) {
    Reset();
    error = "cannot compute the digest: " + OpenSslError();
    return false;
  }
  Reset();
  digest.assign(value, value + length);
  return true;
}

bool DecodeSignedData(const unsigned char* bytes, size_t size, SignedContent& content,
                      std::string& error) {
  const unsigned char* at = bytes;
  std::unique_ptr<PKCS7, Pkcs7Free> p7(d2i_PKCS7(nullptr, &at, static_cast<long>(size)));
  if (p7 == nullptr) {
    error = "its first certificate is not a PKCS#7 message (" + OpenSslError() + ")";
    return false;
  }
  if (!PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr || p7->d.sign->contents == nullptr) {
    error = "its first certificate is a PKCS#7 message, but not a SignedData";
    return false;
  }
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
  int count = signers != nullptr ? sk_PKCS7_SIGNER_INFO_num(signers) : 0;
  if (count != 1) {
    error = "its signature has " + std::to_string(count) + " signers, not one";
    return false;
  }
  PKCS7* inner = p7->d.sign->contents;
  char type[128];
  if (OBJ_obj2txt(type, sizeof type, inner->type, 1) <= 0) type[0] = '\0';
  content.contentType = type;
  content.content.clear();
  if (IsOtherContent(inner) && inner->d.other != nullptr &&
      inner->d.other->type == V_ASN1_SEQUENCE) {
    const ASN1_STRING* sequence = inner->d.other->value.sequence;
    content.content.assign(sequence->data, sequence->data + sequence->length);
  }
  content.signatureProblem.clear();
  content.signatureHolds = !content.content.empty() &&
                           SignatureHolds(p7.get(), content.content, content.signatureProblem);
  ERR_clear_error();
  return true;
}
