#include "container/payload_access.h"

#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <new>
#include <vector>

#include "container/entry_names.h"
#include "format/payload_reader.h"
#include "format/program_choice.h"
#include "format/row_stream.h"
#include "format/xz_decoder.h"
#include "format/xz_stream.h"
#include "image/launcher_image.h"
#include "image/signature_strip.h"
#include "io/text_encoding.h"

namespace {

std::string OutsideSignedPart(const PayloadTrailer& trailer) {
  return "does not lie inside the signed part of the file in front of its trailer, bytes " +
         std::to_string(trailer.signedStart) + " to " + std::to_string(trailer.signedEnd) +
         ": a signed launcher's payload lies between its headers and its certificate table";
}

// For a signed file whose directory was refused: the first row whose stream lies
// outside the signed part, in `error`. False when there is none (or the rows cannot be
// read).
bool FindRowOutsideSignedPart(const std::string& path, ReaderFile& reader,
                              const PayloadTrailer& trailer, uint32_t length, std::string& error) {
  if (trailer.signedEnd == 0) return false;
  HeapBuffer rows;
  if (!rows.Allocate(length) || !reader.ReadAt(trailer.directoryOffset, length, rows.get())) {
    return false;
  }
  for (uint32_t i = 0; i < trailer.entryCount; ++i) {
    PayloadEntry entry;
    PayloadRow::At(rows.get(), i).Decode(entry);
    if (!IsInsideSignedPayload(trailer, entry.streamOffset, entry.storedSize)) {
      error = path + ": " + RowNumber(i) + " (" + Quoted(RowName(entry)) + "): its stream (" +
              std::to_string(entry.storedSize) + " bytes at offset " +
              std::to_string(entry.streamOffset) + ") " + OutsideSignedPart(trailer);
      return true;
    }
  }
  return false;
}

// The pieces DiagnoseZlibStream reads and inflates at a time.
constexpr size_t DiagnosisPiece = 256 * 1024;

// Inflates the `storedSize` bytes of `entry`'s stream in `file` piece by piece, as the
// launcher's reader inflates them into room for `inflatedSize` bytes and one more, and
// says what is wrong with the stream as the row describes it. The inflated bytes are
// counted, not kept.
std::string DiagnoseZlibStream(const InputFile& file, const PayloadEntry& entry) {
  const uint32_t storedSize = entry.storedSize;
  const uint64_t inflatedSize = entry.inflatedSize;
  std::vector<unsigned char> in, out;
  try {
    in.resize(DiagnosisPiece);
    out.resize(DiagnosisPiece);
  } catch (const std::bad_alloc&) {
    return "not enough memory to inflate it";
  }
  z_stream stream;
  memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) return "not enough memory to inflate it";
  // One byte more than the row's size tells a stream that inflates to more than it from
  // one that stops where it should.
  const uint64_t room = inflatedSize + 1;
  uint64_t produced = 0;
  uint32_t read = 0;
  int result = Z_OK;
  std::string error;
  for (;;) {
    if (stream.avail_in == 0 && read < storedSize) {
      uInt take = static_cast<uInt>(std::min<uint64_t>(DiagnosisPiece, storedSize - read));
      if (!file.ReadFully(uint64_t{entry.streamOffset} + read, take, in.data(), error)) {
        inflateEnd(&stream);
        return error;
      }
      stream.next_in = in.data();
      stream.avail_in = take;
      read += take;
    }
    if (produced == room) {
      result = Z_BUF_ERROR;
      break;
    }
    uInt space = static_cast<uInt>(std::min<uint64_t>(DiagnosisPiece, room - produced));
    stream.next_out = out.data();
    stream.avail_out = space;
    result = inflate(&stream, Z_NO_FLUSH);
    produced += space - stream.avail_out;
    if (result == Z_OK) continue;
    // No progress: the input is spent (a stream cut short) unless the output is full.
    if (result == Z_BUF_ERROR && (produced == room || read < storedSize)) continue;
    break;
  }
  std::string message = stream.msg != nullptr ? stream.msg : "";
  inflateEnd(&stream);
  switch (result) {
    case Z_STREAM_END:
      if (produced > inflatedSize) {
        return "its stream inflates to more than " + std::to_string(inflatedSize) + " bytes";
      }
      if (produced < inflatedSize) {
        return "its stream ends after " + std::to_string(produced) + " of its " +
               std::to_string(inflatedSize) + " bytes";
      }
      return "the launcher's reader refuses it";
    case Z_DATA_ERROR:
      return "its stream is damaged (zlib: " + message + ")";
    case Z_NEED_DICT:
      return "its stream is damaged (zlib: it asks for a preset dictionary)";
    case Z_MEM_ERROR:
      return "not enough memory to inflate it";
    case Z_BUF_ERROR:
      if (produced > inflatedSize) {
        return "its stream inflates to more than " + std::to_string(inflatedSize) + " bytes";
      }
      return "its stream is cut short: its " + std::to_string(storedSize) +
             " stored bytes end before the stream does";
    default:
      return "zlib refuses its stream (error " + std::to_string(result) + ")";
  }
}

// The most of a file read to tell whether it is a launcher image: Installer.exe has under
// 100 KB, one branded with the largest icons a few MB.
constexpr uint64_t LauncherImageReadLimit = uint64_t{64} << 20;

// Whether `file` (`fileSize` bytes) is a launcher image: an executable image whose
// features resource (format/launcher_features.h) names what it reads, as Installer.exe
// carries it. Only its headers and sections are read, and none past
// LauncherImageReadLimit; false also when they cannot be read.
bool IsLauncherImage(const InputFile& file, uint64_t fileSize) {
  unsigned char head[PeHeaderReadLimit];
  const size_t headSize = static_cast<size_t>(std::min<uint64_t>(fileSize, sizeof head));
  std::string error;
  PeHeaders headers;
  if (!file.ReadFully(0, headSize, head, error) || !ParsePeHeaders(head, headSize, headers)) {
    return false;
  }
  uint64_t end = headers.sizeOfHeaders;
  for (uint16_t i = 0; i < headers.sectionCount; ++i) {
    PeSection section;
    if (!GetPeSection(head, headSize, headers, i, section)) return false;
    end = std::max(end, uint64_t{section.pointerToRawData} + section.sizeOfRawData);
  }
  end = std::min(end, fileSize);
  if (end > LauncherImageReadLimit) return false;
  std::vector<unsigned char> image(static_cast<size_t>(end));
  if (!file.ReadFully(0, image.size(), image.data(), error)) return false;
  return LauncherImageFeatures(image) != 0;
}

// What a file without a payload is, first in every message that says so: the bare
// launcher gets the command that packs files into it.
std::string WithoutPayload(const std::string& path, const InputFile& file, uint64_t fileSize) {
  if (IsLauncherImage(file, fileSize)) {
    return path +
           ": a launcher without a payload (pack files into it with stagelift-pack -o \u2026)";
  }
  return path + ": not a packed launcher (no payload found)";
}

}  // namespace

bool OpenPayload(const std::string& path, OpenedPayload& payload, std::string& error) {
  InputFile& file = payload.file;
  uint64_t& fileSize = payload.fileSize;
  PayloadTrailer& trailer = payload.trailer;
  HeapBuffer& directory = payload.directory;
  if (!file.Open(path, error) || !file.Size(fileSize, error)) return false;
  ReaderFile reader(file);
  if (!ReadPayloadTrailer(reader, trailer)) {
    PeCertificateTable table;
    PeCertificateStatus status = ReadCertificateTable(file, fileSize, table);
    if (fileSize < PayloadTrailerSize) {
      error = WithoutPayload(path, file, fileSize) + ": it is " + std::to_string(fileSize) +
              " bytes long, shorter than a payload trailer (16 bytes)";
    } else if (fileSize - PayloadTrailerSize >= PayloadPositionLimit) {
      error = path +
              ": holds no packed files that the launcher can read: its trailer would lie at "
              "2 GiB or beyond, where the launcher cannot read";
    } else if (status == PeCertificateStatus::AtEnd && EndsInPayloadTrailer(file, fileSize)) {
      error = path + ": its last 16 bytes hold a trailer, but they lie inside the certificate " +
              "table (" + std::to_string(table.size) + " bytes at offset " +
              std::to_string(table.offset) +
              ") that ends the file, where the signature does not check bytes added after "
              "signing; a signed launcher's trailer lies in front of its certificate table";
    } else if (IsFaultyPeCertificateTable(status)) {
      error = path + ": holds no packed files that the launcher can find: " +
              DescribeCertificateTable(status, table, fileSize);
    } else if (status == PeCertificateStatus::AtEnd) {
      error = WithoutPayload(path, file, fileSize) +
              ": it is signed, and neither its end nor the 16 bytes in front of its "
              "certificate table, before up to 7 zero bytes, hold a trailer with the magic "
              "\"LnPk\"";
    } else {
      error = WithoutPayload(path, file, fileSize) +
              ": it does not end in a trailer with the magic \"LnPk\"";
    }
    return false;
  }
  if (!ReadPayloadDirectory(reader, trailer, directory)) {
    uint64_t length = static_cast<uint64_t>(trailer.entryCount) * PayloadEntrySize;
    if (length > 0xFFFFFFFFu) {
      error = path + ": the trailer's entryCount " + std::to_string(trailer.entryCount) +
              " makes a directory of 4 GiB or more";
    } else if (trailer.directoryOffset >= PayloadPositionLimit) {
      error = path + ": the directory starts at " + std::to_string(trailer.directoryOffset) +
              ", at 2 GiB or beyond, where the launcher cannot read";
    } else if (!IsInsideSignedPayload(trailer, trailer.directoryOffset, length)) {
      error = path + ": the directory (" + std::to_string(length) + " bytes at offset " +
              std::to_string(trailer.directoryOffset) + ") " + OutsideSignedPart(trailer);
    } else if (trailer.directoryOffset + length > fileSize) {
      error = path + ": the directory (" + std::to_string(trailer.entryCount) + " rows, " +
              std::to_string(length) + " bytes at offset " +
              std::to_string(trailer.directoryOffset) + ") runs past the end of the file (" +
              std::to_string(fileSize) + " bytes)";
    } else if (!FindRowOutsideSignedPart(path, reader, trailer, length, error)) {
      error = path + ": cannot read the directory (" + std::to_string(length) +
              " bytes): out of memory";
    }
    return false;
  }
  return true;
}

bool ReadPayloadImage(const OpenedPayload& payload, std::vector<unsigned char>& image,
                      std::string& error) {
  image.resize(
      static_cast<size_t>(std::min<uint64_t>(payload.trailer.payloadStart, payload.fileSize)));
  return payload.file.ReadFully(0, image.size(), image.data(), error);
}

std::string RowName(const PayloadEntry& entry) {
  const void* end = memchr(entry.name, '\0', PayloadNameSize);
  size_t length = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - entry.name)
                                 : PayloadNameSize;
  return std::string(entry.name, length);
}

std::string RowNumber(size_t index) { return "row " + std::to_string(index + 1); }

size_t ProgramRow(const std::vector<PayloadEntry>& entries, const std::string& program) {
  std::vector<std::string> names;
  for (const PayloadEntry& entry : entries) names.push_back(RowName(entry));
  StoredNames stored;
  stored.context = &names;
  stored.count = names.size();
  stored.nameAt = [](const void* context, size_t index, size_t& length) {
    const std::string& name = (*static_cast<const std::vector<std::string>*>(context))[index];
    length = name.size();
    return name.data();
  };
  return ChooseProgramRow(stored, program.data(), program.size());
}

const char* RowCodec(const InputFile& file, const PayloadEntry& entry, uint64_t fileSize) {
  uint32_t size = entry.storedSize < XzMagicSize ? entry.storedSize : XzMagicSize;
  unsigned char head[XzMagicSize];
  std::string error;
  if (size == 0 || uint64_t{entry.streamOffset} + size > fileSize ||
      !file.ReadFully(entry.streamOffset, size, head, error)) {
    return nullptr;
  }
  return StoredStreamCodec(head, size) == StoredCodec::Xz ? "xz" : "zlib";
}

std::string DiagnoseRow(const InputFile& file, const PayloadEntry& entry, uint64_t fileSize) {
  std::string error;
  if (!CheckRowName(entry.name, error)) return error;
  if (entry.streamOffset >= PayloadPositionLimit) {
    return "its stream starts at " + std::to_string(entry.streamOffset) +
           ", at 2 GiB or beyond, where the launcher cannot read";
  }
  if (static_cast<uint64_t>(entry.streamOffset) + entry.storedSize > fileSize) {
    return "its stream (" + std::to_string(entry.storedSize) + " bytes at offset " +
           std::to_string(entry.streamOffset) + ") runs past the end of the file (" +
           std::to_string(fileSize) + " bytes)";
  }
  const char* codec = RowCodec(file, entry, fileSize);
  if (codec == nullptr || strcmp(codec, "xz") != 0) return DiagnoseZlibStream(file, entry);
  // The row streamed once more, its bytes dropped, for the fault's kind.
  class Discard final : public RowSink {
    bool Write(uint64_t, const unsigned char*, uint32_t) override { return true; }
  } discard;
  RowStreamDecoder decoder;
  ReaderFile reader(file);
  if (!decoder.Allocate() ||
      StreamPayloadEntry(reader, entry, decoder, discard) == RowFault::Memory) {
    return "not enough memory to decode it";
  }
  XzFault fault = decoder.xzFault();
  if (fault == XzFault::None) return "the launcher's reader refuses it";
  return std::string("its stream is damaged (xz: ") + XzFaultText(fault) + ")";
}

bool EndsInPayloadTrailer(const InputFile& file, uint64_t fileSize) {
  if (fileSize < PayloadTrailerSize) return false;
  unsigned char bytes[PayloadTrailerSize];
  std::string error;
  if (!file.ReadFully(fileSize - PayloadTrailerSize, PayloadTrailerSize, bytes, error)) {
    return false;
  }
  PayloadTrailer trailer;
  return DecodePayloadTrailer(bytes, trailer);
}

PeCertificateStatus ReadCertificateTable(const InputFile& file, uint64_t fileSize,
                                         PeCertificateTable& table) {
  std::vector<unsigned char> headers(
      static_cast<size_t>(fileSize < PeHeaderReadLimit ? fileSize : PeHeaderReadLimit));
  std::string error;
  if (!file.ReadFully(0, headers.size(), headers.data(), error)) {
    return PeCertificateStatus::NotAnImage;
  }
  return LocatePeCertificateTable(headers.data(), headers.size(), fileSize, table);
}

bool CheckCertificateTable(const InputFile& file, uint64_t fileSize, PeCertificateStatus& status,
                           PeCertificateTable& table, SignatureDigest& digest, std::string& error) {
  status = ReadCertificateTable(file, fileSize, table);
  digest = SignatureDigest();
  if (IsFaultyPeCertificateTable(status)) {
    error = DescribeCertificateTable(status, table, fileSize);
    return false;
  }
  digest = CheckSignatureDigest(file, fileSize, status, table);
  error = DescribeDigestFault(digest);
  return error.empty();
}

std::string SigningLine(PeCertificateStatus status, const PeCertificateTable& table,
                        const SignatureDigest& digest, const PayloadTrailer& trailer,
                        uint64_t fileSize) {
  if (status == PeCertificateStatus::NotAnImage || status == PeCertificateStatus::Unsigned) {
    return "not signed: no certificate table";
  }
  if (status != PeCertificateStatus::AtEnd) {
    return "signature unusable: " + DescribeCertificateTable(status, table, fileSize);
  }
  std::string where = "certificate table of " + std::to_string(table.size) + " bytes at offset " +
                      std::to_string(table.offset);
  switch (digest.state) {
    case DigestState::Mismatch:
      return "signature does not match the file: its " +
             std::string(AuthenticodeAlgorithmName(digest.algorithm)) + " digest is " +
             DigestHex(digest.signedDigest) + ", the file's is " + DigestHex(digest.fileDigest) +
             "; " + where;
    case DigestState::Unusable:
      return "signature unusable: " + digest.problem + "; " + where;
    case DigestState::NotChecked:
    case DigestState::Matches:
      break;
  }
  return "signed (digest matches): " + where + ", " + AuthenticodeAlgorithmName(digest.algorithm) +
         (trailer.signedEnd != 0 ? "; the payload lies inside the signed range"
                                 : "; the payload lies outside the signed range") +
         "; the certificate's trust was not checked";
}
