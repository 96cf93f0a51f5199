// Fuzzes the payload reader over arbitrary bytes: the trailer (at the end, or in front
// of the certificate table of a signed file), the directory and every row of a
// launcher file, read through MemoryFile with DiskFile's rules, with zlib rows and .xz
// rows alike. Besides the sanitizers' own checks, each result is held against an
// independent account of what the reader must accept, so a wrong answer traps as surely
// as a bad read: zlib's streaming inflate for a zlib row, liblzma's own stream decoder
// for an .xz row (which the reader's stricter rules may refuse where it accepts, never
// the other way round). The streamed reader (row_stream.h), which the launcher and the
// packer use, must agree with the whole-row reader on every row: the same verdict and,
// for a row it accepts, the same bytes at the same places.
#include <lzma.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "format/payload_reader.h"
#include "format/pe_image.h"
#include "format/row_stream.h"
#include "model/memory_file.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The streamed reader's file, in memory: every write must lie inside the row's size,
// come in pieces of 1 to RowPieceSize bytes, and never cover a byte twice.
class CheckedSink final : public RowSink {
 public:
  explicit CheckedSink(uint32_t size) : contents(size), covered(size) {}

  bool Write(uint64_t position, const unsigned char* bytes, uint32_t size) override {
    Check(size >= 1 && size <= RowPieceSize && position + size <= contents.size());
    for (uint32_t i = 0; i < size; ++i) {
      Check(!covered[position + i]);
      covered[position + i] = true;
    }
    memcpy(contents.data() + position, bytes, size);
    return true;
  }

  bool Complete() const {
    for (bool c : covered) {
      if (!c) return false;
    }
    return true;
  }

  std::vector<unsigned char> contents;
  std::vector<bool> covered;
};

// Deflate turns two bits into at most 258 bytes, so a stream of `storedSize` bytes
// never inflates to more than this; a row asking for more fails in the reader
// whatever its stream holds.
uint64_t MostInflated(uint32_t storedSize) { return 1032ull * storedSize + 1032; }

// Whether `stored` is one complete zlib stream that inflates to exactly `expected`,
// judged by the streaming inflate rather than the one call the reader makes.
bool InflatesExactlyTo(const unsigned char* stored, uint32_t storedSize,
                       const unsigned char* expected, uint32_t expectedSize) {
  std::vector<unsigned char> out(static_cast<size_t>(expectedSize) + 1);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<unsigned char*>(stored);
  stream.avail_in = storedSize;
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&stream, Z_FINISH);
  uLong produced = stream.total_out;
  inflateEnd(&stream);
  if (result != Z_STREAM_END || produced != expectedSize) return false;
  return expected == nullptr || memcmp(out.data(), expected, expectedSize) == 0;
}

// Whether `stored` is one .xz stream with a CRC64 check that fills all `storedSize` bytes
// and decodes to exactly `expected`, judged by liblzma's stream decoder (its index, its
// checks, its block headers) rather than the reader's own account of the framing.
bool XzDecodesExactlyTo(const unsigned char* stored, uint32_t storedSize,
                        const unsigned char* expected, uint32_t expectedSize) {
  static const unsigned char magic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  if (storedSize < 12 || memcmp(stored, magic, sizeof magic) != 0 || stored[7] != 0x04) {
    return false;
  }
  std::vector<unsigned char> out(static_cast<size_t>(expectedSize) + 1);
  uint64_t memoryLimit = UINT64_MAX;
  size_t consumed = 0, produced = 0;
  lzma_ret result = lzma_stream_buffer_decode(&memoryLimit, 0, nullptr, stored, &consumed,
                                              storedSize, out.data(), &produced, out.size());
  if (result != LZMA_OK || consumed != storedSize || produced != expectedSize) return false;
  return memcmp(out.data(), expected, expectedSize) == 0;
}

// Whether a name field holds a NUL and, before it, 1 to 63 characters without '\\'
// or '/'. The reader refuses more than this, never less.
bool HasBareName(const char* field) {
  const char* end = static_cast<const char*>(memchr(field, '\0', PayloadNameSize));
  if (end == nullptr || end == field) return false;
  size_t length = static_cast<size_t>(end - field);
  return memchr(field, '\\', length) == nullptr && memchr(field, '/', length) == nullptr;
}

// The signed part of a file whose trailer lies in front of a certificate table; both
// 0 when the trailer ends the file.
struct Signed {
  uint32_t start = 0;
  uint32_t end = 0;
};

// What the headers say about a certificate table, read as the reader reads them: from
// the first min(length, PeHeaderReadLimit) bytes.
PeCertificateStatus CertificateStatusOf(const uint8_t* data, uint64_t length,
                                        PeCertificateTable& table) {
  size_t headerLength = length < PeHeaderReadLimit ? length : PeHeaderReadLimit;
  return LocatePeCertificateTable(data, headerLength, length, table);
}

// The account of a signed file: the PE module names a table that ends at the end of
// the input (its own promise checked here too), the trailer's magic is followed by
// 0 to 7 zero bytes and then the table, and the trailer lies behind the headers, which
// end behind the security directory entry, the last header field that the signature
// skips; the signed part starts at the headers' end.
bool FindTrailerBeforeTable(const uint8_t* data, uint64_t length, const PeCertificateTable& table,
                            Signed& part, uint64_t& trailerAt) {
  Check(static_cast<uint64_t>(table.offset) + table.size == length);
  Check(table.size >= 8 && table.offset >= table.headersEnd &&
        table.entryOffset + 8 <= table.headersEnd);
  uint64_t zeros = 0;
  while (zeros < table.offset && data[table.offset - 1 - zeros] == 0) ++zeros;
  if (zeros > 7 || table.offset < zeros + 16) return false;
  uint64_t at = table.offset - zeros - 16;
  if (at < table.headersEnd || memcmp(data + at + 12, "LnPk", 4) != 0) return false;
  part.start = table.headersEnd;
  part.end = static_cast<uint32_t>(at);
  trailerAt = at;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  MemoryFile file(data, size);
  const uint64_t length = size;

  PayloadTrailer trailer;
  bool haveTrailer = ReadPayloadTrailer(file, trailer);
  // At most the end, the headers and the bytes in front of a table; the headers never
  // past the end.
  Check(file.reads() <= 3);
  if (file.reads() >= 2) {
    Check(file.readLog()[1].first == 0 &&
          file.readLog()[1].second == (length < PeHeaderReadLimit ? length : PeHeaderReadLimit));
  }
  Signed expected;
  uint64_t trailerAt = 0;
  bool trailerExpected = false;
  if (length >= 16 && length - 16 < PayloadPositionLimit) {
    PeCertificateTable table;
    PeCertificateStatus status = CertificateStatusOf(data, length, table);
    if (memcmp(data + length - 4, "LnPk", 4) == 0) {
      // The end is read only from a file that names no certificate table, or one the
      // file goes on after; inside a table that ends the file, or with a directory
      // that names no table a signing tool writes, it is refused.
      trailerExpected = status == PeCertificateStatus::NotAnImage ||
                        status == PeCertificateStatus::Unsigned ||
                        status == PeCertificateStatus::NotAtEnd;
      trailerAt = length - 16;
    } else if (status == PeCertificateStatus::AtEnd) {
      trailerExpected = FindTrailerBeforeTable(data, length, table, expected, trailerAt);
    }
  }
  Check(haveTrailer == trailerExpected);
  if (!haveTrailer) return 0;
  Check(trailer.entryCount == LoadU32(data + trailerAt + 4));
  Check(trailer.directoryOffset == LoadU32(data + trailerAt + 8));
  Check(trailer.signedStart == expected.start && trailer.signedEnd == expected.end);
  auto insideSigned = [&expected](uint64_t offset, uint64_t size) {
    return expected.end == 0 || (offset >= expected.start && offset + size <= expected.end);
  };

  const uint64_t directoryLength = static_cast<uint64_t>(trailer.entryCount) * PayloadEntrySize;
  // A directory that fits in 32 bits but not in the input fails its read; its block
  // is not asked for here, so that no count makes libFuzzer's malloc limit trip.
  if (directoryLength <= 0xFFFFFFFFu && directoryLength > length) return 0;
  HeapBuffer entries;
  bool haveDirectory = ReadPayloadDirectory(file, trailer, entries);
  bool directoryExpected =
      directoryLength <= 0xFFFFFFFFu && trailer.directoryOffset < PayloadPositionLimit &&
      (directoryLength == 0 || trailer.directoryOffset + directoryLength <= length) &&
      insideSigned(trailer.directoryOffset, directoryLength);
  // In a signed file every row's stream must lie in the signed part as well.
  for (uint64_t i = 0; directoryExpected && expected.end != 0 && i < trailer.entryCount; ++i) {
    const uint8_t* row = data + trailer.directoryOffset + PayloadEntrySize * i;
    directoryExpected = insideSigned(LoadU32(row), LoadU32(row + 4));
  }
  Check(haveDirectory == directoryExpected);
  if (!haveDirectory) {
    Check(entries.get() == nullptr);
    return 0;
  }
  Check(entries.get() != nullptr);

  for (uint32_t i = 0; i < trailer.entryCount; ++i) {
    PayloadEntry entry;
    DecodePayloadEntry(entries.get() + PayloadEntrySize * i, entry);
    // Rows the reader refuses whatever their bytes: a stream longer than the file,
    // or more contents than it could inflate to. They are skipped only so that their
    // blocks are not asked for.
    if (entry.storedSize > length || entry.inflatedSize > MostInflated(entry.storedSize)) continue;
    HeapBuffer contents;
    bool inflated = InflatePayloadEntry(file, entry, contents);
    {
      MemoryFile pieces(data, size);
      RowStreamDecoder decoder;
      Check(decoder.Allocate());
      CheckedSink sink(entry.inflatedSize);
      RowFault fault = StreamPayloadEntry(pieces, entry, decoder, sink);
      Check(fault != RowFault::Write);
      Check((fault == RowFault::None) == inflated);
      if (inflated) {
        Check(sink.Complete());
        Check(entry.inflatedSize == 0 ||
              memcmp(sink.contents.data(), contents.get(), entry.inflatedSize) == 0);
      }
    }
    bool inside = entry.streamOffset < PayloadPositionLimit &&
                  static_cast<uint64_t>(entry.streamOffset) + entry.storedSize <= length;
    if (inflated) {
      Check(insideSigned(entry.streamOffset, entry.storedSize));
      Check(HasBareName(entry.name));
      Check(IsSafeEntryName(entry.name));
      Check(inside);
      Check(contents.get() != nullptr);
      const unsigned char* stored = data + entry.streamOffset;
      Check(InflatesExactlyTo(stored, entry.storedSize, contents.get(), entry.inflatedSize) ||
            XzDecodesExactlyTo(stored, entry.storedSize, contents.get(), entry.inflatedSize));
    } else {
      Check(contents.get() == nullptr);
      Check(!IsSafeEntryName(entry.name) || !inside ||
            !InflatesExactlyTo(data + entry.streamOffset, entry.storedSize, nullptr,
                               entry.inflatedSize));
    }
  }
  return 0;
}
