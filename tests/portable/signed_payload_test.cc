// The payload of a signed launcher: its trailer lies in front of the certificate table
// that the security directory names, after up to 7 zero bytes, and the directory and
// every stream lie in the part of the file that the signature covers. Everything else
// a header may claim is refused before the payload is used.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "format/payload_format.h"
#include "format/payload_reader.h"
#include "format/pe_image.h"
#include "model/memory_file.h"
#include "support/bytes.h"
#include "support/payload_bytes.h"
#include "support/pe_bytes.h"

namespace {

using ReadLog = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t SecurityEntry = TestPeDirectoryOffset + 8 * PeDirectorySecurity;
constexpr uint32_t CheckSumField = TestPeOptionalOffset + PeOptionalCheckSumField;
// SizeOfHeaders of a TestPeImage, beyond its section table's end.
constexpr uint32_t HeadersEnd = 0x400;

// A packed test image: two stored files, the directory and the trailer, then `padding`
// zero bytes and a certificate table.
struct SignedSample {
  Bytes file;
  std::vector<std::string> names;
  std::vector<Bytes> contents;
  uint32_t directoryOffset;
  uint32_t trailerAt;
  uint32_t tableOffset;
};

SignedSample MakeSignedSample(uint32_t padding) {
  SignedSample sample;
  PayloadFileBuilder builder(TestPeImage({{".text", Noise(700, 3)}, {".rsrc", Noise(300, 4)}}));
  sample.names = {"readme.txt", "setup.exe"};
  sample.contents = {BytesOf("Read me first.\r\n"), Noise(2000, 5)};
  for (size_t i = 0; i < sample.names.size(); ++i) {
    builder.AddFile(sample.names[i], ZlibCompress(sample.contents[i]),
                    static_cast<uint32_t>(sample.contents[i].size()));
  }
  sample.directoryOffset = builder.directoryOffset();
  sample.file = builder.Finish();
  sample.trailerAt = static_cast<uint32_t>(sample.file.size() - 16);
  sample.tableOffset = AppendTestCertificateTable(sample.file, padding);
  return sample;
}

uint32_t RowAt(const SignedSample& sample, uint32_t index) {
  return sample.directoryOffset + PayloadEntrySize * index;
}

enum class Refused { Nothing, Trailer, Directory };

TEST(SignedPayload, IsFoundInFrontOfTheCertificateTable) {
  // Packed aligned and signed (no padding), or packed unaligned and signed (1 to 7 zero
  // bytes): the trailer is found with three reads (the end, the headers, the bytes before
  // the table), and every row inflates to its file.
  for (uint32_t padding = 0; padding < 8; ++padding) {
    SCOPED_TRACE(padding);
    const SignedSample sample = MakeSignedSample(padding);
    MemoryFile file(sample.file);
    PayloadTrailer trailer;
    ASSERT_TRUE(ReadPayloadTrailer(file, trailer));
    const uint32_t length = static_cast<uint32_t>(sample.file.size());
    EXPECT_EQ(file.readLog(),
              (ReadLog{{length - 16, 16}, {0, 4096}, {sample.tableOffset - 23, 23}}));
    EXPECT_EQ(trailer.entryCount, 2u);
    EXPECT_EQ(trailer.directoryOffset, sample.directoryOffset);
    EXPECT_EQ(trailer.signedStart, HeadersEnd);
    EXPECT_EQ(trailer.signedEnd, sample.trailerAt);

    HeapBuffer entries;
    ASSERT_TRUE(ReadPayloadDirectory(file, trailer, entries));
    for (uint32_t i = 0; i < 2; ++i) {
      PayloadEntry entry;
      DecodePayloadEntry(entries.get() + PayloadEntrySize * i, entry);
      HeapBuffer contents;
      ASSERT_TRUE(InflatePayloadEntry(file, entry, contents));
      EXPECT_EQ(Bytes(contents.get(), contents.get() + entry.inflatedSize), sample.contents[i]);
    }
  }
}

TEST(SignedPayload, RefusesWhatASignedFileCannotHold) {
  // Each change of a good signed file (no padding, or 3 zero bytes of it) that a header,
  // the padding or the trailer may carry: refused where stated, and nothing is handed on.
  struct Case {
    const char* what;
    uint32_t padding;
    std::function<void(SignedSample&)> change;
    Refused refused;
  };
  auto setTable = [](SignedSample& s, uint64_t offset, uint64_t size) {
    SetTestPeDirectory(s.file, PeDirectorySecurity, static_cast<uint32_t>(offset),
                       static_cast<uint32_t>(size));
  };
  auto length = [](const SignedSample& s) { return static_cast<uint64_t>(s.file.size()); };
  const Case cases[] = {
      {"the good file", 3, [](SignedSample&) {}, Refused::Nothing},
      {"8 zero bytes of padding", 0,
       [](SignedSample& s) {
         s.file.insert(s.file.begin() + s.tableOffset, 8, 0);
         SetTestPeDirectory(s.file, PeDirectorySecurity, s.tableOffset + 8, 1024);
       },
       Refused::Trailer},
      {"a nonzero byte in the padding", 3, [](SignedSample& s) { s.file[s.tableOffset - 2] = 1; },
       Refused::Trailer},
      {"the last padding byte nonzero", 3,
       [](SignedSample& s) { s.file[s.tableOffset - 1] = 0x6B; }, Refused::Trailer},
      {"offset + size passes 4 GiB", 0, [&](SignedSample& s) { setTable(s, 0xFFFFFFF8u, 0x10); },
       Refused::Trailer},
      {"offset + size wraps round to the file's end", 0,
       [&](SignedSample& s) { setTable(s, 0xFFFFFF00u, length(s) + 0x100); }, Refused::Trailer},
      {"size 0xFFFFFFFF", 0, [&](SignedSample& s) { setTable(s, s.tableOffset, 0xFFFFFFFFu); },
       Refused::Trailer},
      {"the table runs past the end", 0, [&](SignedSample& s) { setTable(s, s.tableOffset, 1025); },
       Refused::Trailer},
      {"the table starts past the end", 0,
       [&](SignedSample& s) { setTable(s, static_cast<uint32_t>(length(s)) + 8, 0); },
       Refused::Trailer},
      {"the table starts inside the headers", 0,
       [&](SignedSample& s) { setTable(s, 0x200, length(s) - 0x200); }, Refused::Trailer},
      {"the table starts at offset 0", 0, [&](SignedSample& s) { setTable(s, 0, length(s)); },
       Refused::Trailer},
      {"the table is shorter than its 8-byte header", 0,
       [&](SignedSample& s) {
         s.file.resize(s.tableOffset + 4);
         setTable(s, s.tableOffset, 4);
       },
       Refused::Trailer},
      {"a second table-like block after the table", 0,
       [&](SignedSample& s) {
         Bytes second = Hex("08 01 00 00  00 02 02 00");
         second.resize(0x108, 0x5A);
         s.file.insert(s.file.end(), second.begin(), second.end());
       },
       Refused::Trailer},
      {"zero bytes after the table", 0, [](SignedSample& s) { s.file.resize(s.file.size() + 8); },
       Refused::Trailer},
      {"the table named 8 bytes early, starting inside the trailer", 0,
       [&](SignedSample& s) { setTable(s, s.tableOffset - 8, 1024 + 8); }, Refused::Trailer},
      {"no security directory entry (four directories)", 0,
       [](SignedSample& s) { PutU32(s.file, TestPeOptionalOffset + PeOptionalRvaCountField32, 4); },
       Refused::Trailer},
      {"an empty security directory", 0, [&](SignedSample& s) { setTable(s, 0, 0); },
       Refused::Trailer},
      {"no PE signature", 0, [](SignedSample& s) { s.file[TestPeOffset] = 'X'; }, Refused::Trailer},
      {"the directory starts in the table", 0,
       [](SignedSample& s) { PutU32(s.file, s.trailerAt + 8, s.tableOffset); }, Refused::Directory},
      {"the directory runs into the trailer", 0,
       [](SignedSample& s) { PutU32(s.file, s.trailerAt + 8, s.directoryOffset + 1); },
       Refused::Directory},
      {"the directory starts in the headers' unsigned fields", 0,
       [](SignedSample& s) { PutU32(s.file, s.trailerAt + 8, CheckSumField); }, Refused::Directory},
      {"a stream starts in the table", 0,
       [](SignedSample& s) { PutU32(s.file, RowAt(s, 1), s.tableOffset); }, Refused::Directory},
      {"a stream runs into the trailer", 3,
       [](SignedSample& s) {
         PutU32(s.file, RowAt(s, 1) + 4, s.trailerAt + 1 - GetU32(s.file, RowAt(s, 1)));
       },
       Refused::Directory},
      {"a stream covers the security directory entry", 0,
       [](SignedSample& s) { PutU32(s.file, RowAt(s, 0), SecurityEntry); }, Refused::Directory},
      {"a stream covers the checksum", 0,
       [](SignedSample& s) { PutU32(s.file, RowAt(s, 0), CheckSumField); }, Refused::Directory},
      // Behind the security directory entry, but still in the headers.
      {"a stream starts at the next data directory", 0,
       [](SignedSample& s) { PutU32(s.file, RowAt(s, 0), SecurityEntry + 8); }, Refused::Directory},
      {"a stream starts in the section table", 0,
       [](SignedSample& s) { PutU32(s.file, RowAt(s, 1), TestPeSectionTableOffset); },
       Refused::Directory},
      {"a stream ends one byte past the headers", 0,
       [](SignedSample& s) {
         PutU32(s.file, RowAt(s, 0), HeadersEnd + 1 - GetU32(s.file, RowAt(s, 0) + 4));
       },
       Refused::Directory},
      {"the directory starts in the section table", 0,
       [](SignedSample& s) { PutU32(s.file, s.trailerAt + 8, TestPeSectionTableOffset + 40); },
       Refused::Directory},
      {"the directory starts right behind the headers", 0,
       [](SignedSample& s) {
         // Its two rows then hold the headers' end as their bytes; what counts is the place.
         std::copy(s.file.begin() + RowAt(s, 0), s.file.begin() + RowAt(s, 2),
                   s.file.begin() + HeadersEnd);
         PutU32(s.file, s.trailerAt + 8, HeadersEnd);
       },
       Refused::Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignedSample sample = MakeSignedSample(c.padding);
    c.change(sample);
    MemoryFile file(sample.file);
    PayloadTrailer trailer;
    bool haveTrailer = ReadPayloadTrailer(file, trailer);
    EXPECT_EQ(haveTrailer, c.refused != Refused::Trailer);
    if (!haveTrailer) continue;
    HeapBuffer entries;
    bool haveDirectory = ReadPayloadDirectory(file, trailer, entries);
    EXPECT_EQ(haveDirectory, c.refused == Refused::Nothing);
    EXPECT_EQ(entries.get() != nullptr, haveDirectory);
  }
}

TEST(SignedPayload, ATrailerAtTheEndIsReadOnlyWithoutATableThatEndsTheFile) {
  // A file that ends in the magic is read from its last 16 bytes, with that read and
  // one of the headers, unless its security directory names a table that ends the
  // file: the last 16 bytes then lie inside the table, where a signature checks
  // nothing added after signing (a signed file whose table was enlarged over appended
  // bytes still verifies), or it names no table a signing tool writes. A file that goes
  // on after its table is read from its end: such bytes break its signature.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    bool accepted;
  };
  auto setTable = [](Bytes& f, uint64_t offset, uint64_t size) {
    SetTestPeDirectory(f, PeDirectorySecurity, static_cast<uint32_t>(offset),
                       static_cast<uint32_t>(size));
  };
  const Case cases[] = {
      {"no certificate table", [](Bytes&) {}, true},
      {"no PE signature, a directory that names a table",
       [&](Bytes& f) {
         setTable(f, HeadersEnd, f.size() - HeadersEnd);
         f[TestPeOffset] = 'X';
       },
       true},
      {"a table that the file goes on after", [&](Bytes& f) { setTable(f, HeadersEnd, 16); }, true},
      {"a signed file's table enlarged over a trailer appended to it",
       [&](Bytes& f) {
         const uint32_t tableOffset = AppendTestCertificateTable(f, 0);
         Bytes appended = TrailerBytes(0, 0, tableOffset);
         f.insert(f.end(), appended.begin(), appended.end());
         setTable(f, tableOffset, f.size() - tableOffset);
         PutU32(f, tableOffset, static_cast<uint32_t>(f.size() - tableOffset));
       },
       false},
      {"a table that ends the file, from inside the payload",
       [&](Bytes& f) { setTable(f, f.size() - 8, 8); }, false},
      {"offset + size passes 4 GiB", [&](Bytes& f) { setTable(f, HeadersEnd, 0xFFFFFFFFu); },
       false},
      {"a table that runs past the end", [&](Bytes& f) { setTable(f, HeadersEnd, f.size()); },
       false},
      {"a table inside the headers", [&](Bytes& f) { setTable(f, 0x200, f.size() - 0x200); },
       false},
      {"a table shorter than its 8-byte header", [&](Bytes& f) { setTable(f, f.size() - 4, 4); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignedSample sample = MakeSignedSample(0);
    sample.file.resize(sample.tableOffset);
    setTable(sample.file, 0, 0);
    c.change(sample.file);
    const uint32_t length = static_cast<uint32_t>(sample.file.size());
    MemoryFile file(sample.file);
    PayloadTrailer trailer;
    EXPECT_EQ(ReadPayloadTrailer(file, trailer), c.accepted);
    EXPECT_EQ(file.readLog(), (ReadLog{{length - 16, 16}, {0, 4096}}));
    if (!c.accepted) continue;
    EXPECT_EQ(trailer.signedStart, 0u);
    EXPECT_EQ(trailer.signedEnd, 0u);
    EXPECT_EQ(trailer.directoryOffset, sample.directoryOffset);
  }
}

TEST(SignedPayload, AnUnsignedFileIsNotHeldToASignedPart) {
  // The rows of a trailer that ends the file may point anywhere in it, the headers too.
  SignedSample sample = MakeSignedSample(0);
  sample.file.resize(sample.tableOffset);
  SetTestPeDirectory(sample.file, PeDirectorySecurity, 0, 0);
  PutU32(sample.file, RowAt(sample, 0) + 4, 0);  // an empty stream, at the checksum
  PutU32(sample.file, RowAt(sample, 0), CheckSumField);
  MemoryFile file(sample.file);
  PayloadTrailer trailer;
  ASSERT_TRUE(ReadPayloadTrailer(file, trailer));
  HeapBuffer entries;
  EXPECT_TRUE(ReadPayloadDirectory(file, trailer, entries));
}

TEST(SignedPayload, ASmallFileIsReadWithinItsLength) {
  // A file shorter than the header limit is read whole, never past its end; with only
  // header bytes in front of its table it holds no trailer.
  SignedSample sample = MakeSignedSample(0);
  Bytes headers(sample.file.begin(), sample.file.begin() + 0x400);
  AppendTestCertificateTable(headers, 0, 16);
  MemoryFile file(headers);
  PayloadTrailer trailer;
  EXPECT_FALSE(ReadPayloadTrailer(file, trailer));
  EXPECT_EQ(file.readLog()[1], (std::pair<uint32_t, uint32_t>{0, 0x410}));
}

}  // namespace
