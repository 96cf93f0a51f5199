// The framing of a stored file kept as one .xz stream: the second kind of stored stream
// beside zlib, told apart by its first bytes (StoredStreamCodec). A stream here is
//
//   stream header  12 bytes: magic FD 37 7A 58 5A 00, flags 00 04 (CRC64), CRC32
//   blocks         each: a block header, LZMA2 data (with the x86 filter or without),
//                  zero padding to 4 bytes, the CRC64 of its uncompressed bytes
//   index          00, the block count, per block its unpadded and uncompressed size,
//                  zero padding to 4 bytes, CRC32
//   stream footer  12 bytes: CRC32, the index's size, the header's flags, "YZ"
//
// and nothing else: one stream filling the row's stored bytes exactly, no stream padding.
// The index is the authority on every block's sizes: a block header may state its
// compressed size, its uncompressed size, both or neither, and what it states agrees
// with the index; the blocks' uncompressed sizes add up to the row's size. The only
// filter chains are [LZMA2] and [x86, LZMA2] (x86 with or without a start offset). A
// block's LZMA2 dictionary claim may be any size LZMA2 can state: the block is decoded
// with the claim or the block's own size (at least 4 KiB), whichever is smaller, since no
// match reaches further back than the block's start, so no claim makes a reader
// allocate more than the block needs. Every CRC32 is checked here; the blocks' CRC64s
// are checked as they are decoded (xz_decoder.h).
//
// Portable: the launcher, the packer's readers and the fuzzer share this one account.
// Offsets and sizes are read as 64-bit numbers and checked against the row's sizes
// before they are narrowed. The framing is read either from the stream's bytes in
// memory or piece by piece through a StoredBytes (stored_bytes.h), the same rules for
// both: a stream read from its file is never held whole.
#ifndef STAGELIFT_FORMAT_XZ_STREAM_H_
#define STAGELIFT_FORMAT_XZ_STREAM_H_

#include <stddef.h>
#include <stdint.h>

class StoredBytes;

constexpr size_t XzMagicSize = 6;
extern const unsigned char XzMagic[XzMagicSize];
constexpr uint32_t XzStreamHeaderSize = 12;
constexpr uint32_t XzStreamFooterSize = 12;
constexpr uint32_t XzCheckSize = 8;  // CRC64
constexpr uint32_t XzSmallestDictionary = 4096;

// The kinds of stored stream a row may hold.
enum class StoredCodec { Zlib, Xz };

// The codec of a stored stream, told from its first bytes: Xz when the `size` bytes at
// `bytes` begin with the .xz magic, Zlib otherwise (a zlib header never begins with
// 0xFD, so a stream of the first kind reads as before). Needs no more than the first
// XzMagicSize bytes.
StoredCodec StoredStreamCodec(const unsigned char* bytes, size_t size);

// What is wrong with a stream, the first fault found. XzFaultText words each.
enum class XzFault {
  None,
  Truncated,     // too short for a header, an index and a footer
  StreamHeader,  // no .xz magic, or reserved flag bits set
  StreamHeaderCrc,
  CheckType,      // a check other than CRC64
  StreamPadding,  // zero bytes after the footer
  StreamFooter,   // no footer magic at the end, or its fields are impossible
  StreamFooterCrc,
  FlagsDiffer,  // the footer's flags are not the header's
  Index,        // the index is malformed or does not fit where the footer puts it
  IndexCrc,
  BlockHeader,  // a malformed block header
  BlockHeaderCrc,
  Filters,         // a filter chain other than [LZMA2] or [x86, LZMA2]
  IndexDisagrees,  // a block header's sizes differ from its index record, or the
                   // record's size cannot hold the header and a check
  BlockPadding,
  StoredSize,    // the blocks do not end where the index starts
  InflatedSize,  // the blocks' uncompressed sizes do not add up to the row's
  Data,          // the compressed data is damaged
  DataSize,      // a block decodes to another size than its header says
  Check,         // a block's CRC64 does not match
  Memory,        // no memory for a decoder
};

// Words for a fault, for a message such as "damaged (xz: ...)"; never null.
const char* XzFaultText(XzFault fault);

// The LZMA2 dictionary size that the property byte `property` (0 to 40) states.
uint32_t XzDictionarySize(uint8_t property);

// The smallest size LZMA2 can state that is at least `uncompressedSize` and at least
// 4 KiB: the dictionary the packer claims for a block of that size, so that a reader
// that allocates what a block claims allocates no more than the block needs.
uint32_t XzDictionaryCap(uint32_t uncompressedSize);

// The dictionary a block of `uncompressedSize` bytes that claims `claimedSize` is decoded
// with: the claim, but no more than the block's size, and at least 4 KiB (the smallest
// LZMA2 dictionary).
uint32_t XzDecodingDictionary(uint32_t claimedSize, uint32_t uncompressedSize);

// One block, where its parts lie in the stream and in the file's contents.
struct XzBlock {
  uint32_t headerOffset;        // from the stream's start
  uint32_t headerSize;          // 8 to 1024
  uint32_t dataOffset;          // the compressed data, from the stream's start
  uint32_t compressedSize;      // without padding and check
  uint32_t checkOffset;         // the CRC64, from the stream's start
  uint32_t uncompressedOffset;  // in the file's contents
  uint32_t uncompressedSize;
  uint32_t dictionarySize;  // to decode with: XzDecodingDictionary of the claim
  bool x86;                 // [x86, LZMA2] rather than [LZMA2]
  uint32_t x86StartOffset;  // the x86 filter's start offset (0 when it names none)
};

// Reads the block header at the start of the `available` bytes at `bytes` against its
// index record, which says the block takes `unpaddedSize` bytes (header, data and check)
// and decodes to `uncompressedSize`, into `block`: its header size, its sizes (the
// record's), its filters and the dictionary to decode it with (the offsets are left as
// they are). None when the header is well-formed by the rules above and the sizes it
// states are the record's; otherwise the fault, and `block` holds nothing of use.
XzFault ReadXzBlockHeader(const unsigned char* bytes, size_t available, uint64_t unpaddedSize,
                          uint64_t uncompressedSize, XzBlock& block);

// A stream whose framing CheckXzStream found sound: its bytes in memory (`stored`), or
// read through `source` (`stored` then null).
struct XzStream {
  const unsigned char* stored = nullptr;
  StoredBytes* source = nullptr;
  uint32_t storedSize = 0;
  uint32_t inflatedSize = 0;  // the row's
  uint32_t blockCount = 0;
  uint32_t recordsOffset = 0;  // the index's first record, from the stream's start
  uint32_t indexOffset = 0;
  uint32_t indexSize = 0;
};

// Copies the `size` bytes at `offset` from the start of `stream` into `bytes`, from
// memory or through its source. True only when all of them arrived.
bool ReadXzStreamBytes(const XzStream& stream, uint32_t offset, uint32_t size,
                       unsigned char* bytes);

// Walks the blocks of a stream in order, each block header read and held against its
// index record. Holds no memory: the launcher's threads share one walk, taking the next
// block in turn, so no plan of all blocks is ever allocated. `stream` (and its source)
// must outlive the walk; a walk over a source reads its block headers and index records
// through it, a piece at a time.
class XzBlockWalk {
 public:
  // A walk of no blocks, until one of a stream is assigned to it.
  XzBlockWalk() = default;
  explicit XzBlockWalk(const XzStream& stream);

  // The next block into `block`: true with a block, false after the last one or at a
  // fault, which `fault` then names (None after the last block). After a false every
  // later call is false with the same fault.
  bool Next(XzBlock& block, XzFault& fault);

 private:
  const XzStream* stream_ = nullptr;
  uint32_t blockOffset_ = 0;
  uint32_t recordOffset_ = 0;
  uint32_t uncompressedOffset_ = 0;
  uint32_t remaining_ = 0;
  XzFault fault_ = XzFault::None;
};

// Checks the whole framing of the `storedSize` bytes at `stored` against a row of
// `inflatedSize` bytes: header, footer, index, every block header against its record,
// padding, the sums, the CRC32s. None with `stream` filled in when sound; otherwise the
// first fault, and `stream` holds nothing of use. Reads only inside the bytes given and
// allocates nothing.
XzFault CheckXzStream(const unsigned char* stored, uint32_t storedSize, uint32_t inflatedSize,
                      XzStream& stream);

// The same checks of a stream of `storedSize` bytes read through `source`, a piece at a
// time (at most a block header's 1 KiB at once): nothing of its size is allocated. A
// read that fails is the fault of the part being read (Truncated for the stream's
// header and footer, Index for the index, BlockHeader for a block header, BlockPadding
// for a block's padding). `stream.source` is `source`, which must outlive it.
XzFault CheckXzStream(StoredBytes& source, uint32_t storedSize, uint32_t inflatedSize,
                      XzStream& stream);

#endif  // STAGELIFT_FORMAT_XZ_STREAM_H_
