// Fuzzes the payload reader over arbitrary bytes: the trailer (at the end, or in front
// of the certificate table of a signed file), the directory and every row of a
// launcher file, read through MemoryFile with DiskFile's rules, with zlib rows and .xz
// rows alike. Besides the sanitizers' own checks, each result is held against an
// independent account of what the reader must accept, so a wrong answer traps as surely
// as a bad read: zlib's streaming inflate for a zlib row, and for an .xz row liblzma's
// own parsers of the stream's headers, index and blocks and its block decoder, with the
// launcher's rules on top (CRC64, one stream, the filters [LZMA2] or [x86, LZMA2], a
// dictionary no larger than the block): an .xz row is read exactly when that account
// decodes it to the row's size. The streamed reader (row_stream.h), which the launcher
// and the packer use, must agree with the whole-row reader on every row: the same
// verdict and, for a row it accepts, the same bytes at the same places. Rows are then
// read as groups (format/payload_groups.h), held against the fuzzer's own account of
// which rows share a stream and of what a group's stream holds.
#include <lzma.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "format/payload_group_reader.h"
#include "format/payload_groups.h"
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

// A block's filters as liblzma's block header decoder gave them, freed with the block.
struct BlockFilters {
  lzma_filter filters[LZMA_FILTERS_MAX + 1] = {};
  ~BlockFilters() {
    for (lzma_filter& filter : filters) {
      if (filter.id == LZMA_VLI_UNKNOWN) break;
      free(filter.options);
    }
  }
};

// Decodes the block that `iter` names into `out` (room for the whole stream's contents),
// by liblzma's own block header decoder and block decoder: the header's sizes against
// the index record, the padding and the CRC64. Only [LZMA2] and [x86, LZMA2] are read,
// LZMA2 with the claimed dictionary but no more than the block's size (at least 4 KiB).
bool XzBlockDecodes(const unsigned char* stored, size_t indexAt, const lzma_index_iter& iter,
                    unsigned char* out) {
  const size_t at = static_cast<size_t>(iter.block.compressed_file_offset);
  if (at >= indexAt || stored[at] == 0) return false;
  lzma_block block = {};
  BlockFilters chain;
  chain.filters[0].id = LZMA_VLI_UNKNOWN;
  block.version = 1;
  block.check = LZMA_CHECK_CRC64;
  block.filters = chain.filters;
  block.header_size = lzma_block_header_size_decode(stored[at]);
  if (block.header_size > indexAt - at) return false;
  if (lzma_block_header_decode(&block, nullptr, stored + at) != LZMA_OK) return false;
  if (lzma_block_compressed_size(&block, iter.block.unpadded_size) != LZMA_OK) return false;
  if (block.uncompressed_size != LZMA_VLI_UNKNOWN &&
      block.uncompressed_size != iter.block.uncompressed_size) {
    return false;
  }
  block.uncompressed_size = iter.block.uncompressed_size;
  const lzma_filter* f = chain.filters;
  size_t count = 0;
  while (f[count].id != LZMA_VLI_UNKNOWN) ++count;
  if (!((count == 1 && f[0].id == LZMA_FILTER_LZMA2) ||
        (count == 2 && f[0].id == LZMA_FILTER_X86 && f[1].id == LZMA_FILTER_LZMA2))) {
    return false;
  }
  auto* lzma2 = static_cast<lzma_options_lzma*>(chain.filters[count - 1].options);
  uint64_t needed = block.uncompressed_size > 4096 ? block.uncompressed_size : 4096;
  if (lzma2->dict_size > needed) lzma2->dict_size = static_cast<uint32_t>(needed);
  size_t inPosition = at + block.header_size;
  size_t outPosition = static_cast<size_t>(iter.block.uncompressed_file_offset);
  size_t outEnd = outPosition + static_cast<size_t>(block.uncompressed_size);
  if (lzma_block_buffer_decode(&block, nullptr, stored, &inPosition, indexAt, out, &outPosition,
                               outEnd) != LZMA_OK) {
    return false;
  }
  return inPosition == at + iter.block.total_size && outPosition == outEnd;
}

// Whether `stored` is one .xz stream with a CRC64 check that fills all `storedSize` bytes,
// every block of one of the launcher's filter chains, and decodes to exactly
// `expectedSize` bytes, the same as `expected` when that is given: judged by liblzma's
// own parsers of the stream header and footer, the index and each block, rather than
// the reader's account of the framing.
bool XzDecodesExactlyTo(const unsigned char* stored, uint32_t storedSize,
                        const unsigned char* expected, uint32_t expectedSize) {
  if (storedSize < 2 * LZMA_STREAM_HEADER_SIZE) return false;
  const size_t footerAt = storedSize - LZMA_STREAM_HEADER_SIZE;
  lzma_stream_flags header, footer;
  if (lzma_stream_header_decode(&header, stored) != LZMA_OK ||
      lzma_stream_footer_decode(&footer, stored + footerAt) != LZMA_OK ||
      lzma_stream_flags_compare(&header, &footer) != LZMA_OK || header.check != LZMA_CHECK_CRC64 ||
      footer.backward_size > footerAt - LZMA_STREAM_HEADER_SIZE) {
    return false;
  }
  const size_t indexAt = footerAt - static_cast<size_t>(footer.backward_size);
  lzma_index* index = nullptr;
  // Every record takes two bytes at least: a count that says more is refused before
  // liblzma allocates for it.
  uint64_t memoryLimit = lzma_index_memusage(1, footer.backward_size / 2);
  size_t position = indexAt;
  if (lzma_index_buffer_decode(&index, &memoryLimit, nullptr, stored, &position, footerAt) !=
      LZMA_OK) {
    return false;
  }
  bool sound = position == footerAt && lzma_index_stream_size(index) == storedSize &&
               lzma_index_uncompressed_size(index) == expectedSize;
  std::vector<unsigned char> out(sound ? expectedSize : 0);
  lzma_index_iter iter;
  lzma_index_iter_init(&iter, index);
  while (sound && !lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
    sound = XzBlockDecodes(stored, indexAt, iter, out.data());
  }
  lzma_index_end(index, nullptr);
  return sound && (expected == nullptr || expectedSize == 0 ||
                   memcmp(out.data(), expected, expectedSize) == 0);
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

// Whether a row names an .xz stream that lies, at least its magic, inside the input.
bool StartsXzStream(const uint8_t* data, uint64_t length, const uint8_t* row) {
  static const unsigned char magic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  uint64_t offset = LoadU32(row), stored = LoadU32(row + 4);
  return stored >= sizeof magic && offset < PayloadPositionLimit &&
         offset + sizeof magic <= length && memcmp(data + offset, magic, sizeof magic) == 0;
}

// The fuzzer's own account of groups over the `count` rows at `rows`: runs of xz rows
// with one offset and stored size; the first row that shares its stream's start with an
// earlier xz row it is not one run with, or that takes its run past 0xFFFFFFFF bytes.
void CheckGroups(MemoryFile& file, const uint8_t* data, uint64_t length, const uint8_t* rows,
                 uint32_t count) {
  std::vector<bool> xz(count);
  for (uint32_t i = 0; i < count; ++i) {
    xz[i] = StartsXzStream(data, length, rows + PayloadEntrySize * i);
  }
  std::unique_ptr<bool[]> flags(new bool[count]);
  HeapBuffer codecs;
  Check(ReadRowCodecs(file, rows, count, codecs));
  for (uint32_t i = 0; i < count; ++i) {
    flags[i] = xz[i];
    Check(reinterpret_cast<const bool*>(codecs.get())[i] == xz[i]);
  }
  auto at = [rows](uint32_t i, int field) {
    return LoadU32(rows + PayloadEntrySize * i + 4 * field);
  };
  auto same = [&](uint32_t i, uint32_t j) {
    return xz[i] && xz[j] && at(i, 0) == at(j, 0) && at(i, 1) == at(j, 1);
  };
  // The first row that breaks a rule: count rows are few enough here to pair them all.
  uint32_t firstFault = count;
  for (uint32_t start = 0; start < count;) {
    uint32_t end = start + 1;
    uint64_t total = at(start, 2);
    if (total > 0xFFFFFFFFu && firstFault == count) firstFault = start;
    while (end < count && same(start, end)) {
      total += at(end, 2);
      if (total > 0xFFFFFFFFu && firstFault > end) firstFault = end;
      ++end;
    }
    for (uint32_t j = start; j < end && count <= 512; ++j) {
      for (uint32_t i = 0; i < start && j < firstFault; ++i) {
        if (xz[i] && xz[j] && at(i, 0) == at(j, 0)) firstFault = j;
      }
    }
    // The reader's group is the run; its stream decodes to the members one after another.
    PayloadGroup group = PayloadGroupAt(rows, count, flags.get(), start, PayloadMeaning::Groups);
    Check(group.firstRow == start && group.rowCount == end - start && group.inflatedSize == total);
    // Groups of up to 64 MiB, so that no input makes libFuzzer's malloc limit trip.
    if (group.rowCount > 1 && total <= (64u << 20) && at(start, 1) <= length) {
      HeapBuffer stored;
      XzStream stream;
      if (ReadPayloadGroupStream(file, rows, group, stored, stream) == XzFault::None) {
        std::vector<unsigned char> decoded(static_cast<size_t>(total) + 1);
        if (DecodeXzBlocksInOrder(stream, decoded.data()) == XzFault::None) {
          Check(XzDecodesExactlyTo(data + at(start, 0), at(start, 1), decoded.data(),
                                   static_cast<uint32_t>(total)));
          uint64_t offset = 0;
          for (uint32_t row = start; row < end; ++row) {
            Check(PayloadMemberOffset(rows, group, row) == offset);
            std::vector<unsigned char> member(at(row, 2) + 1);
            Check(XzStreamCursor(stream).Read(offset, at(row, 2), member.data()) == XzFault::None);
            Check(memcmp(member.data(), decoded.data() + offset, at(row, 2)) == 0);
            offset += at(row, 2);
          }
        }
      }
    }
    start = end;
  }
  PayloadGroupCheck check = CheckPayloadGroups(rows, count, flags.get(), PayloadMeaning::Groups);
  Check(check.checked);
  // The launcher's fewer reads give the same groups and the same verdict.
  HeapBuffer shared;
  Check(ReadGroupedRowCodecs(file, rows, count, shared));
  const bool* sharedXz = reinterpret_cast<const bool*>(shared.get());
  PayloadGroupCheck sharedCheck = CheckPayloadGroups(rows, count, sharedXz, PayloadMeaning::Groups);
  Check(sharedCheck.fault == check.fault && sharedCheck.row == check.row);
  for (uint32_t first = 0; first < count;) {
    PayloadGroup a = PayloadGroupAt(rows, count, flags.get(), first, PayloadMeaning::Groups);
    PayloadGroup b = PayloadGroupAt(rows, count, sharedXz, first, PayloadMeaning::Groups);
    Check(a.rowCount == b.rowCount && a.inflatedSize == b.inflatedSize);
    first += a.rowCount;
  }
  if (count <= 512) {
    Check((check.fault == PayloadGroupFault::None) == (firstFault == count));
    if (firstFault != count) Check(check.row == firstFault);
  }
  Check(CheckPayloadGroups(rows, count, flags.get(), PayloadMeaning::Copies).fault ==
        PayloadGroupFault::None);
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
            (!InflatesExactlyTo(data + entry.streamOffset, entry.storedSize, nullptr,
                                entry.inflatedSize) &&
             !XzDecodesExactlyTo(data + entry.streamOffset, entry.storedSize, nullptr,
                                 entry.inflatedSize)));
    }
  }
  CheckGroups(file, data, length, entries.get(), trailer.entryCount);
  return 0;
}
