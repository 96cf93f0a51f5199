// Opening a launcher file's payload for the commands that read one (list, verify), through
// the launcher's own reader, and saying in words why a file or a row is refused.
#ifndef STAGELIFT_PACK_PAYLOAD_ACCESS_H_
#define STAGELIFT_PACK_PAYLOAD_ACCESS_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "container/signature_digest.h"
#include "format/heap_buffer.h"
#include "format/payload_format.h"
#include "format/pe_image.h"
#include "io/pack_file.h"

// A launcher file opened for reading its payload: the file, its length, and the trailer
// and directory the launcher's reader found.
struct OpenedPayload {
  InputFile file;
  uint64_t fileSize = 0;
  PayloadTrailer trailer{};
  HeapBuffer directory;
};

// Opens `path` into `payload` and reads its trailer and directory through the launcher's
// reader. False with the reason in `error`, the file named in it; `payload` then holds
// nothing of use.
bool OpenPayload(const std::string& path, OpenedPayload& payload, std::string& error);

// The image in front of `payload`: the bytes from the file's start to the payload's.
// False with the reason in `error`.
bool ReadPayloadImage(const OpenedPayload& payload, std::vector<unsigned char>& image,
                      std::string& error);

// A row's name: its field up to the first NUL, or all 64 bytes when it holds none.
std::string RowName(const PayloadEntry& entry);

// How messages name the row at `index` (0 for the first): "row 1" for the first, as list
// prints them one after another.
std::string RowNumber(size_t index);

// The row the launcher starts (format/program_choice.h's ChooseProgramRow): the one the vendor's
// `program` names, or without one ("") the last whose name ends in ".exe"; entries.size() when
// there is none.
size_t ProgramRow(const std::vector<PayloadEntry>& entries, const std::string& program);
// The codec of `entry`'s stream, told by its first bytes as the launcher tells it:
// "zlib" or "xz"; null when its first bytes lie outside `file` (`fileSize` bytes) or
// cannot be read.
const char* RowCodec(const InputFile& file, const PayloadEntry& entry, uint64_t fileSize);

// Why InflatePayloadEntry refused `entry`, in words.
std::string DiagnoseRow(const InputFile& file, const PayloadEntry& entry, uint64_t fileSize);

// Whether the last 16 bytes of `file` (`fileSize` bytes) hold a trailer with the magic,
// wherever the launcher's reader would look; false also when they cannot be read.
bool EndsInPayloadTrailer(const InputFile& file, uint64_t fileSize);

// What the security directory of `file` (`fileSize` bytes) says, read from its first
// PeHeaderReadLimit bytes as the launcher reads them; NotAnImage also when they cannot
// be read. `table` as LocatePeCertificateTable fills it.
PeCertificateStatus ReadCertificateTable(const InputFile& file, uint64_t fileSize,
                                         PeCertificateTable& table);

// Whether verify and extract accept the signature of `file` (`fileSize` bytes): true
// when the file is unsigned, or its table ends the file and its Authenticode digest
// matches the file. False for a table followed by data (a payload appended after
// signing, which the signature does not cover), or one that lies outside the file, in
// the headers or is too short to be one, with DescribeCertificateTable's words in
// `error`; and for a signature that does not match the file or cannot be checked, with
// DescribeDigestFault's. `status` and `table` as ReadCertificateTable fills them, and
// `digest` as CheckSignatureDigest gives it, either way.
bool CheckCertificateTable(const InputFile& file, uint64_t fileSize, PeCertificateStatus& status,
                           PeCertificateTable& table, SignatureDigest& digest, std::string& error);

// The line list and verify print about signing, for a file whose payload `trailer` the
// launcher's reader found: whether a certificate table is there, its size, whether
// the signature's digest matches the file, and whether the payload lies inside the
// range the signature covers.
std::string SigningLine(PeCertificateStatus status, const PeCertificateTable& table,
                        const SignatureDigest& digest, const PayloadTrailer& trailer,
                        uint64_t fileSize);

#endif  // STAGELIFT_PACK_PAYLOAD_ACCESS_H_
