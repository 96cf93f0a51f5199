/*
 * Runs the payload reader over real files on disk. Bytes are built in memory, written to the
 * scratch directory and opened through DiskFile. From there the calls depend on one another: the
 * trailer gives the row count and directory offset, the directory gives the raw rows, and a
 * decoded row gives the range to inflate. The refusal tests enter that chain at a chosen step with
 * hand-made trailers or rows, placed on either side of a limit such as the end of the file or
 * offset 0x7FFFFFFF.
 */
#include <windows.h>
#include <winioctl.h>

#include <string>

#include "format/payload_reader.h"
#include "fs/disk_file.h"
#include "support/bytes.h"
#include "support/payload_bytes.h"
#include "support/win/scratch_directory.h"

namespace {

class PayloadReaderDiskTest : public ScratchDirectory {
 protected:
  void WriteBytes(const std::string& name, const Bytes& bytes) const {
    // Building the string from a range keeps zero bytes, which binary contents may hold anywhere.
    WriteFile(name, std::string(bytes.begin(), bytes.end()));
  }

  // A sparse file of `length` bytes holding `bytes` at `position`, which may lie past
  // what DiskFile can write.
  void WriteSparse(const std::string& name, uint64_t length, uint64_t position,
                   const Bytes& bytes) const {
    // Opened with no sharing, so the handle has to be closed before a test can open the file
    // through DiskFile.
    HANDLE big = CreateFileA(PathOf(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(big, INVALID_HANDLE_VALUE);
    DWORD count = 0;
    // The result is not checked: sparseness only saves disk space, and the length and contents
    // come out the same without it.
    DeviceIoControl(big, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &count, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    ASSERT_TRUE(SetFilePointerEx(big, at, nullptr, FILE_BEGIN));
    // The file ends wherever the pointer stands, so the pointer goes to `length` first and back to
    // `position` for the write.
    ASSERT_TRUE(SetEndOfFile(big));
    at.QuadPart = static_cast<LONGLONG>(position);
    ASSERT_TRUE(SetFilePointerEx(big, at, nullptr, FILE_BEGIN));
    // The `::` picks the Win32 function; unqualified, the name would find the fixture's own
    // WriteFile.
    ASSERT_TRUE(::WriteFile(big, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr));
    ASSERT_EQ(count, bytes.size());
    CloseHandle(big);
  }
};

TEST_F(PayloadReaderDiskTest, ReadsAGoodPayloadBackFromItsFile) {
  // Trailer, directory and every row come back from a real file as they were stored.
  SamplePayload sample = MakeSamplePayload();
  WriteBytes("Setup.exe", sample.file);
  DiskFile file;
  ASSERT_TRUE(file.Open(PathOf("Setup.exe").c_str()));
  PayloadTrailer trailer;
  ASSERT_TRUE(ReadPayloadTrailer(file, trailer));
  EXPECT_EQ(trailer.payloadStart, 256u);
  EXPECT_EQ(trailer.directoryOffset, sample.directoryOffset);
  ASSERT_EQ(trailer.entryCount, 2u);
  HeapBuffer entries;
  ASSERT_TRUE(ReadPayloadDirectory(file, trailer, entries));
  for (uint32_t i = 0; i < trailer.entryCount; ++i) {
    SCOPED_TRACE(sample.names[i]);
    PayloadEntry entry;
    // Rows lie back to back at a fixed size, so row 1 starts PayloadEntrySize bytes in.
    DecodePayloadEntry(entries.get() + PayloadEntrySize * i, entry);
    EXPECT_EQ(std::string(entry.name), sample.names[i]);
    HeapBuffer contents;
    ASSERT_TRUE(InflatePayloadEntry(file, entry, contents));
    // Must hold before the next line, which uses this size as the end of the buffer it compares.
    ASSERT_EQ(entry.inflatedSize, sample.contents[i].size());
    EXPECT_TRUE(Bytes(contents.get(), contents.get() + entry.inflatedSize) == sample.contents[i]);
  }
}

TEST_F(PayloadReaderDiskTest, RefusesFilesWithoutATrailer) {
  // An executable without a payload, a short file and an empty one have no trailer.
  Bytes image = BytesOf("MZ");
  Bytes rest = Noise(4000, 2);
  image.insert(image.end(), rest.begin(), rest.end());
  Bytes lowerCase = image;
  // 4002 is the image's length, 2 + 4000 bytes, and so the position where this trailer is
  // appended.
  Bytes trailer = TrailerBytes(4002, 0, 0, "lnpk");
  lowerCase.insert(lowerCase.end(), trailer.begin(), trailer.end());
  const Bytes good = TrailerBytes(0, 0, 0);
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"an executable with no payload", image},
      {"a trailer whose magic is in lower case", lowerCase},
      {"15 bytes ending in the magic", Bytes(good.begin() + 1, good.end())},
      {"an empty file", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes("Setup.exe", c.file);
    DiskFile file;
    // Opening must succeed even for the empty file, so that the refusal comes from the trailer
    // check.
    ASSERT_TRUE(file.Open(PathOf("Setup.exe").c_str()));
    PayloadTrailer read;
    EXPECT_FALSE(ReadPayloadTrailer(file, read));
  }
}

TEST_F(PayloadReaderDiskTest, RefusesAStreamOrDirectoryPastTheEnd) {
  // A row whose stream runs one byte past the end fails; so does one row too many.
  SamplePayload sample = MakeSamplePayload();
  WriteBytes("Setup.exe", sample.file);
  const uint32_t end = static_cast<uint32_t>(sample.file.size());
  DiskFile file;
  ASSERT_TRUE(file.Open(PathOf("Setup.exe").c_str()));
  HeapBuffer contents;
  const uint32_t inflated = static_cast<uint32_t>(sample.contents[1].size());
  PayloadEntry entry;
  // The stored size reaches from the stream's offset to the end of the file, so it also takes in
  // bytes that follow the stream; the reader accepts them.
  Bytes row = RowBytes(sample.streamOffsets[1], end - sample.streamOffsets[1], inflated, "a.exe");
  DecodePayloadEntry(row.data(), entry);
  EXPECT_TRUE(InflatePayloadEntry(file, entry, contents)) << "up to the end, trailing bytes";
  row = RowBytes(sample.streamOffsets[1], end - sample.streamOffsets[1] + 1, inflated, "a.exe");
  DecodePayloadEntry(row.data(), entry);
  EXPECT_FALSE(InflatePayloadEntry(file, entry, contents));
  // Starts exactly at the end, where not even one byte is left to read.
  row = RowBytes(end, 1, inflated, "a.exe");
  DecodePayloadEntry(row.data(), entry);
  EXPECT_FALSE(InflatePayloadEntry(file, entry, contents));
  // The stored size is the true one here; only the offset is out of range.
  row = RowBytes(0x80000000u, sample.storedSizes[1], inflated, "a.exe");
  DecodePayloadEntry(row.data(), entry);
  EXPECT_FALSE(InflatePayloadEntry(file, entry, contents));

  HeapBuffer entries;
  EXPECT_TRUE(ReadPayloadDirectory(file, {0, 2, sample.directoryOffset, PayloadMagic}, entries));
  // Differs from the accepted call above only in its count, 3 rows for 2.
  EXPECT_FALSE(ReadPayloadDirectory(file, {0, 3, sample.directoryOffset, PayloadMagic}, entries));
  EXPECT_TRUE(ReadPayloadDirectory(file, {0, 0, end + 1000, PayloadMagic}, entries))
      << "no rows: a read of nothing past the end";
  EXPECT_TRUE(ReadPayloadDirectory(file, {0, 0, 0x7FFFFFFFu, PayloadMagic}, entries));
  // Refused although no rows are asked for: the limit applies to the offset itself, not only to
  // the bytes read.
  EXPECT_FALSE(ReadPayloadDirectory(file, {0, 0, 0x80000000u, PayloadMagic}, entries));
}

TEST_F(PayloadReaderDiskTest, ReadsATrailerAt0x7FFFFFFFButNotOneByteLater) {
  // Sparse files of just over 2 GiB: the trailer's position decides.
  const Bytes trailer = TrailerBytes(0, 0, 0x100);
  const struct {
    uint64_t position;
    bool accepted;
  } cases[] = {{0x7FFFFFFFu, true}, {0x80000000u, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    // The 16 bytes added are the trailer's size, which puts it at the very end. The accepted file
    // is thus 0x8000000F bytes long, itself past 2 GiB, which shows that the trailer's position is
    // limited and not the file's length.
    WriteSparse("big.exe", c.position + 16, c.position, trailer);
    DiskFile file;
    ASSERT_TRUE(file.Open(PathOf("big.exe").c_str()));
    PayloadTrailer read;
    EXPECT_EQ(ReadPayloadTrailer(file, read), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(read.directoryOffset, 0x100u);
      HeapBuffer entries;
      EXPECT_TRUE(ReadPayloadDirectory(file, read, entries));
    }
    // Closed before the deletion, which an open handle could block; the next case uses the same
    // name.
    file.Close();
    ASSERT_TRUE(DeleteFileA(PathOf("big.exe").c_str()));
  }
}

}  // namespace
