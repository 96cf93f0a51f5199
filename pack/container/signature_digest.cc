#include "container/signature_digest.h"

#include "format/heap_buffer.h"
#include "io/signature_crypto.h"
#include "io/text_encoding.h"

namespace {

constexpr size_t HashChunk = 1 << 20;

SignatureDigest Unusable(const std::string& problem) {
  SignatureDigest digest;
  digest.state = DigestState::Unusable;
  digest.problem = problem;
  return digest;
}

// Reads the first certificate of the table into `certificate`. False with the reason
// in `problem`.
bool ReadSignature(const InputFile& file, const PeCertificateTable& table, HeapBuffer& certificate,
                   uint32_t& size, std::string& problem) {
  unsigned char header[PeCertificateHeaderSize];
  if (!file.ReadFully(table.offset, sizeof header, header, problem)) return false;
  WinCertificate entry;
  WinCertificateStatus status = ReadWinCertificate(header, table.size, entry);
  if (status != WinCertificateStatus::Sound) {
    char text[WinCertificateDescriptionSize];
    DescribeWinCertificate(status, entry, table.size, text);
    problem = text;
    return false;
  }
  size = entry.contentSize;
  if (!certificate.Allocate(size)) {
    problem = "out of memory for its signature (" + std::to_string(size) + " bytes)";
    return false;
  }
  return file.ReadFully(static_cast<uint64_t>(table.offset) + PeCertificateHeaderSize, size,
                        certificate.get(), problem);
}

// Hashes the ranges of `file` with `algorithm` into `digest`. False with the reason in
// `problem`.
bool HashImage(const InputFile& file, const AuthenticodeRange (&ranges)[AuthenticodeRangeCount],
               AuthenticodeAlgorithm algorithm, std::vector<unsigned char>& digest,
               std::string& problem) {
  HeapBuffer buffer;
  if (!buffer.Allocate(HashChunk)) {
    problem = "out of memory";
    return false;
  }
  ImageHash hash;
  if (!hash.Begin(algorithm, problem)) return false;
  for (const AuthenticodeRange& range : ranges) {
    for (uint64_t at = range.start; at < range.end; at += HashChunk) {
      size_t take = static_cast<size_t>(range.end - at < HashChunk ? range.end - at : HashChunk);
      if (!file.ReadFully(at, take, buffer.get(), problem) ||
          !hash.Add(buffer.get(), take, problem)) {
        return false;
      }
    }
  }
  return hash.Finish(digest, problem);
}

}  // namespace

SignatureDigest CheckSignatureDigest(const InputFile& file, uint64_t fileSize,
                                     PeCertificateStatus status, const PeCertificateTable& table) {
  if (status != PeCertificateStatus::AtEnd) return SignatureDigest();
  std::vector<unsigned char> headerBytes(
      static_cast<size_t>(fileSize < PeHeaderReadLimit ? fileSize : PeHeaderReadLimit));
  std::string problem;
  PeHeaders headers;
  AuthenticodeRange ranges[AuthenticodeRangeCount];
  if (!file.ReadFully(0, headerBytes.size(), headerBytes.data(), problem)) return Unusable(problem);
  if (!ParsePeHeaders(headerBytes.data(), headerBytes.size(), headers) ||
      !GetAuthenticodeRanges(headers, table, ranges)) {
    return Unusable("its headers do not lie in front of its certificate table");
  }
  HeapBuffer certificate;
  uint32_t certificateSize;
  if (!ReadSignature(file, table, certificate, certificateSize, problem)) return Unusable(problem);
  SignedContent content;
  if (!DecodeSignedData(certificate.get(), certificateSize, content, problem)) {
    return Unusable(problem);
  }
  if (content.contentType != AuthenticodeContentType) {
    return Unusable("its signature signs content of type " +
                    (content.contentType.empty() ? std::string("(none)") : content.contentType) +
                    ", not an Authenticode SpcIndirectDataContent (" + AuthenticodeContentType +
                    ")");
  }
  IndirectData data;
  IndirectDataStatus read = ReadIndirectData(content.content.data(), content.content.size(), data);
  if (read != IndirectDataStatus::Sound) return Unusable(DescribeIndirectData(read));
  if (!content.signatureHolds) return Unusable(content.signatureProblem);
  SignatureDigest digest;
  digest.algorithm = data.algorithm;
  digest.signedDigest.assign(data.digest, data.digest + data.digestSize);
  if (!HashImage(file, ranges, data.algorithm, digest.fileDigest, problem)) {
    return Unusable("cannot hash the file: " + problem);
  }
  digest.state =
      digest.fileDigest == digest.signedDigest ? DigestState::Matches : DigestState::Mismatch;
  return digest;
}

std::string DescribeDigestFault(const SignatureDigest& digest) {
  switch (digest.state) {
    case DigestState::Mismatch:
      return std::string("the signature does not match the file: it holds the ") +
             AuthenticodeAlgorithmName(digest.algorithm) + " digest " +
             DigestHex(digest.signedDigest) + ", but the file's is " +
             DigestHex(digest.fileDigest) + " (the file was changed after it was signed)";
    case DigestState::Unusable:
      return "its signature cannot be checked: " + digest.problem;
    case DigestState::NotChecked:
    case DigestState::Matches:
      break;
  }
  return std::string();
}

std::string DigestHex(const std::vector<unsigned char>& digest) {
  return HexDigits(digest.data(), digest.size());
}
