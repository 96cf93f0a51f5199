#include "format/xz_stream.h"

#include <lzma.h>
#include <string.h>

#include "format/byte_reader.h"
#include "format/little_endian.h"
#include "format/stored_bytes.h"

const unsigned char XzMagic[XzMagicSize] = {0xFD, '7', 'z', 'X', 'Z', 0x00};

namespace {

constexpr unsigned char FooterMagic[2] = {'Y', 'Z'};
constexpr uint8_t CheckCrc64 = 0x04;
constexpr uint64_t FilterX86 = 0x04;
constexpr uint64_t FilterLzma2 = 0x21;
constexpr uint8_t LargestDictionaryProperty = 40;
constexpr uint8_t BlockFlagsReserved = 0x3C;
constexpr uint8_t BlockFlagsCompressedSize = 0x40;
constexpr uint8_t BlockFlagsUncompressedSize = 0x80;
// The smallest index: its indicator, a count of 0, two bytes of padding and the CRC32.
constexpr uint32_t SmallestIndex = 8;
constexpr uint32_t LargestBlockHeader = 1024;

bool CrcMatches(const unsigned char* bytes, size_t size, const unsigned char* stored) {
  return lzma_crc32(bytes, size, 0) == LoadU32(stored);
}

// A variable-length integer: 7 bits a byte, low bits first, at most 9 bytes, the high
// bit set on every byte but the last, which is not zero unless it is the only one (the
// shortest form only, as the format requires). False, with the position wherever the
// failure left it, when it is malformed or runs out.
template <class Reader>
bool ReadVli(Reader& reader, uint64_t& value) {
  value = 0;
  for (unsigned i = 0; i < 9; ++i) {
    uint8_t byte;
    if (!reader.ReadU8(byte)) return false;
    value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return i == 0 || byte != 0;
  }
  return false;
}

uint64_t RoundUpTo4(uint64_t size) { return (size + 3u) & ~uint64_t{3}; }

// Whether every one of the `count` bytes at `bytes` is zero.
bool AllZero(const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Reads the bytes of a stream from `offset` up to `end` in order, a window at a time, so
// that an index of any length is read without holding it, and keeps the CRC32 of every
// window it filled. A read that fails reads as running out.
class StreamCursor {
 public:
  StreamCursor(const XzStream& stream, uint32_t offset, uint32_t end)
      : stream_(stream), windowStart_(offset), end_(end) {}

  bool ReadU8(uint8_t& value) {
    if (at_ == filled_ && !Fill()) return false;
    value = window_[at_++];
    return true;
  }

  // From the stream's start.
  uint32_t position() const { return windowStart_ + at_; }
  uint32_t remaining() const { return end_ - position(); }
  // The CRC32 of the bytes read so far, when every window filled was read to its end.
  uint32_t crc() const { return crc_; }

 private:
  bool Fill() {
    windowStart_ += filled_;
    at_ = 0;
    uint32_t left = end_ - windowStart_;
    filled_ = left < sizeof window_ ? left : static_cast<uint32_t>(sizeof window_);
    if (filled_ == 0 || !ReadXzStreamBytes(stream_, windowStart_, filled_, window_)) {
      filled_ = 0;
      return false;
    }
    crc_ = lzma_crc32(window_, filled_, crc_);
    return true;
  }

  const XzStream& stream_;
  uint32_t windowStart_;
  uint32_t end_;
  uint32_t at_ = 0;
  uint32_t filled_ = 0;
  uint32_t crc_ = 0;
  unsigned char window_[256];
};

// The filter flags of a block header: [LZMA2] or [x86, LZMA2], into `block`, with the
// dictionary the header claims.
XzFault ReadFilters(ByteReader& reader, unsigned filterCount, XzBlock& block) {
  block.x86 = filterCount == 2;
  block.x86StartOffset = 0;
  for (unsigned i = 0; i < filterCount; ++i) {
    uint64_t id, propertiesSize;
    if (!ReadVli(reader, id) || !ReadVli(reader, propertiesSize)) return XzFault::BlockHeader;
    if (i + 1 < filterCount) {
      // x86's properties are none or its start offset.
      if (id != FilterX86 || (propertiesSize != 0 && propertiesSize != 4)) {
        return XzFault::Filters;
      }
      if (propertiesSize == 4 && !reader.ReadU32(block.x86StartOffset)) {
        return XzFault::BlockHeader;
      }
      continue;
    }
    uint8_t property;
    if (id != FilterLzma2 || propertiesSize != 1) return XzFault::Filters;
    if (!reader.ReadU8(property)) return XzFault::BlockHeader;
    if (property > LargestDictionaryProperty) return XzFault::Filters;
    block.dictionarySize = XzDictionarySize(property);
  }
  return XzFault::None;
}

// The footer (its 12 bytes at `footer`), which says where the index lies: into
// `indexOffset` and `indexSize`. `flags` are the header's two flag bytes.
XzFault ReadStreamFooter(const unsigned char* footer, const unsigned char* flags,
                         uint32_t storedSize, uint32_t& indexOffset, uint32_t& indexSize) {
  if (memcmp(footer + 10, FooterMagic, sizeof FooterMagic) != 0) {
    return AllZero(footer + 8, 4) ? XzFault::StreamPadding : XzFault::StreamFooter;
  }
  if (!CrcMatches(footer + 4, 6, footer)) return XzFault::StreamFooterCrc;
  if (memcmp(footer + 8, flags, 2) != 0) return XzFault::FlagsDiffer;
  uint64_t size = (static_cast<uint64_t>(LoadU32(footer + 4)) + 1) * 4;
  if (size < SmallestIndex || size > storedSize - XzStreamHeaderSize - XzStreamFooterSize) {
    return XzFault::Index;
  }
  indexSize = static_cast<uint32_t>(size);
  indexOffset = storedSize - XzStreamFooterSize - indexSize;
  return XzFault::None;
}

// The index at `indexOffset`: its indicator, its records (each two well-formed numbers),
// its padding and CRC32, read in order a window at a time. Fills the stream's block
// count and first record's offset.
XzFault ReadIndex(uint32_t indexOffset, uint32_t indexSize, XzStream& stream) {
  uint32_t crcAt = indexOffset + indexSize - 4;
  StreamCursor reader(stream, indexOffset, crcAt);
  uint8_t indicator;
  uint64_t count;
  if (!reader.ReadU8(indicator) || indicator != 0 || !ReadVli(reader, count)) {
    return XzFault::Index;
  }
  stream.recordsOffset = reader.position();
  // Every record takes two bytes at least, so the loop ends with the index's bytes.
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t unpaddedSize, uncompressedSize;
    if (!ReadVli(reader, unpaddedSize) || !ReadVli(reader, uncompressedSize)) {
      return XzFault::Index;
    }
  }
  uint32_t padding = (4 - (reader.position() - indexOffset) % 4) % 4;
  if (reader.remaining() != padding) return XzFault::Index;
  for (uint8_t byte; reader.remaining() != 0;) {
    if (!reader.ReadU8(byte) || byte != 0) return XzFault::Index;
  }
  unsigned char crc[4];
  if (!ReadXzStreamBytes(stream, crcAt, 4, crc)) return XzFault::Index;
  if (reader.crc() != LoadU32(crc)) return XzFault::IndexCrc;
  stream.blockCount = static_cast<uint32_t>(count);
  stream.indexOffset = indexOffset;
  return XzFault::None;
}

// CheckXzStream's checks of `found`, whose bytes, sizes and source are filled in.
XzFault CheckStream(XzStream& found, XzStream& stream) {
  unsigned char header[XzStreamHeaderSize];
  uint32_t headerSize =
      found.storedSize < XzStreamHeaderSize ? found.storedSize : XzStreamHeaderSize;
  if (!ReadXzStreamBytes(found, 0, headerSize, header)) return XzFault::Truncated;
  if (headerSize < XzMagicSize || memcmp(header, XzMagic, XzMagicSize) != 0) {
    return XzFault::StreamHeader;
  }
  if (found.storedSize < XzStreamHeaderSize + SmallestIndex + XzStreamFooterSize) {
    return XzFault::Truncated;
  }
  const unsigned char* flags = header + XzMagicSize;
  if (flags[0] != 0 || (flags[1] & 0xF0) != 0) return XzFault::StreamHeader;
  if (!CrcMatches(flags, 2, header + XzMagicSize + 2)) return XzFault::StreamHeaderCrc;
  if (flags[1] != CheckCrc64) return XzFault::CheckType;

  unsigned char footer[XzStreamFooterSize];
  if (!ReadXzStreamBytes(found, found.storedSize - XzStreamFooterSize, XzStreamFooterSize,
                         footer)) {
    return XzFault::Truncated;
  }
  uint32_t indexOffset, indexSize;
  XzFault fault = ReadStreamFooter(footer, flags, found.storedSize, indexOffset, indexSize);
  if (fault != XzFault::None) return fault;
  found.indexSize = indexSize;
  fault = ReadIndex(indexOffset, indexSize, found);
  if (fault != XzFault::None) return fault;

  XzBlockWalk walk(found);
  XzBlock block;
  while (walk.Next(block, fault)) {
  }
  if (fault != XzFault::None) return fault;
  stream = found;
  return XzFault::None;
}

}  // namespace

bool ReadXzStreamBytes(const XzStream& stream, uint32_t offset, uint32_t size,
                       unsigned char* bytes) {
  if (stream.source != nullptr) return stream.source->Read(offset, size, bytes);
  if (offset > stream.storedSize || size > stream.storedSize - offset) return false;
  if (size != 0) memcpy(bytes, stream.stored + offset, size);
  return true;
}

StoredCodec StoredStreamCodec(const unsigned char* bytes, size_t size) {
  return size >= XzMagicSize && memcmp(bytes, XzMagic, XzMagicSize) == 0 ? StoredCodec::Xz
                                                                         : StoredCodec::Zlib;
}

uint32_t XzDictionarySize(uint8_t property) {
  if (property >= LargestDictionaryProperty) return 0xFFFFFFFFu;
  return (2u | (property & 1u)) << (property / 2 + 11);
}

uint32_t XzDictionaryCap(uint32_t uncompressedSize) {
  uint32_t wanted =
      uncompressedSize > XzSmallestDictionary ? uncompressedSize : XzSmallestDictionary;
  for (uint8_t property = 0; property < LargestDictionaryProperty; ++property) {
    if (XzDictionarySize(property) >= wanted) return XzDictionarySize(property);
  }
  return XzDictionarySize(LargestDictionaryProperty);
}

uint32_t XzDecodingDictionary(uint32_t claimedSize, uint32_t uncompressedSize) {
  uint32_t needed =
      uncompressedSize > XzSmallestDictionary ? uncompressedSize : XzSmallestDictionary;
  return claimedSize < needed ? claimedSize : needed;
}

XzFault ReadXzBlockHeader(const unsigned char* bytes, size_t available, uint64_t unpaddedSize,
                          uint64_t uncompressedSize, XzBlock& block) {
  // A first byte of 0 is the index's indicator, never a block header's size.
  if (available < 1 || bytes[0] == 0) return XzFault::BlockHeader;
  uint32_t headerSize = (static_cast<uint32_t>(bytes[0]) + 1) * 4;
  if (headerSize > available) return XzFault::BlockHeader;
  if (!CrcMatches(bytes, headerSize - 4, bytes + headerSize - 4)) return XzFault::BlockHeaderCrc;
  uint8_t flags = bytes[1];
  if ((flags & BlockFlagsReserved) != 0) return XzFault::BlockHeader;
  ByteReader reader(bytes + 2, headerSize - 6);
  // The sizes the header states, if any: a stated compressed size is never 0.
  uint64_t statedCompressed = 0, statedUncompressed = 0;
  bool statesCompressed = (flags & BlockFlagsCompressedSize) != 0;
  bool statesUncompressed = (flags & BlockFlagsUncompressedSize) != 0;
  if (statesCompressed && (!ReadVli(reader, statedCompressed) || statedCompressed == 0)) {
    return XzFault::BlockHeader;
  }
  if (statesUncompressed && !ReadVli(reader, statedUncompressed)) return XzFault::BlockHeader;
  XzFault fault = ReadFilters(reader, (flags & 3u) + 1, block);
  if (fault != XzFault::None) return fault;
  if (!AllZero(bytes + 2 + reader.position(), reader.remaining())) return XzFault::BlockHeader;

  // The record's sizes are the block's: the data lies between the header and the check.
  if (unpaddedSize <= static_cast<uint64_t>(headerSize) + XzCheckSize) {
    return XzFault::IndexDisagrees;
  }
  uint64_t compressedSize = unpaddedSize - headerSize - XzCheckSize;
  if ((statesCompressed && statedCompressed != compressedSize) ||
      (statesUncompressed && statedUncompressed != uncompressedSize)) {
    return XzFault::IndexDisagrees;
  }
  if (compressedSize > 0xFFFFFFFFu) return XzFault::StoredSize;
  if (uncompressedSize > 0xFFFFFFFFu) return XzFault::InflatedSize;
  block.headerSize = headerSize;
  block.compressedSize = static_cast<uint32_t>(compressedSize);
  block.uncompressedSize = static_cast<uint32_t>(uncompressedSize);
  block.dictionarySize = XzDecodingDictionary(block.dictionarySize, block.uncompressedSize);
  return XzFault::None;
}

XzBlockWalk::XzBlockWalk(const XzStream& stream)
    : stream_(&stream),
      blockOffset_(XzStreamHeaderSize),
      recordOffset_(stream.recordsOffset),
      remaining_(stream.blockCount) {}

bool XzBlockWalk::Next(XzBlock& block, XzFault& fault) {
  if (stream_ == nullptr) {
    fault = XzFault::None;
    return false;
  }
  const XzStream& stream = *stream_;
  if (fault_ == XzFault::None && remaining_ == 0) {
    // After the last block: the blocks must fill the stream up to the index.
    if (blockOffset_ != stream.indexOffset) {
      fault_ = XzFault::StoredSize;
    } else if (uncompressedOffset_ != stream.inflatedSize) {
      fault_ = XzFault::InflatedSize;
    }
  }
  fault = fault_;
  if (fault_ != XzFault::None || remaining_ == 0) return false;

  StreamCursor records(stream, recordOffset_, stream.indexOffset + (stream.indexSize - 4));
  uint64_t unpaddedSize = 0, uncompressedSize = 0;
  unsigned char header[LargestBlockHeader];
  uint32_t available = stream.indexOffset - blockOffset_;
  if (available > LargestBlockHeader) available = LargestBlockHeader;
  if (!ReadVli(records, unpaddedSize) || !ReadVli(records, uncompressedSize)) {
    fault_ = XzFault::Index;
  } else if (!ReadXzStreamBytes(stream, blockOffset_, available, header)) {
    fault_ = XzFault::BlockHeader;
  } else {
    fault_ = ReadXzBlockHeader(header, available, unpaddedSize, uncompressedSize, block);
  }
  if (fault_ == XzFault::None) {
    uint64_t end = blockOffset_ + block.headerSize + RoundUpTo4(block.compressedSize) + XzCheckSize;
    // Inside the stream once `end` is: the data's end and its padding.
    uint32_t dataEnd = blockOffset_ + block.headerSize + block.compressedSize;
    uint32_t paddingSize =
        static_cast<uint32_t>(RoundUpTo4(block.compressedSize) - block.compressedSize);
    unsigned char padding[3];
    if (end > stream.indexOffset) {
      fault_ = XzFault::StoredSize;
    } else if (static_cast<uint64_t>(uncompressedOffset_) + block.uncompressedSize >
               stream.inflatedSize) {
      fault_ = XzFault::InflatedSize;
    } else if (!ReadXzStreamBytes(stream, dataEnd, paddingSize, padding) ||
               !AllZero(padding, paddingSize)) {
      fault_ = XzFault::BlockPadding;
    }
  }
  fault = fault_;
  if (fault_ != XzFault::None) return false;

  block.headerOffset = blockOffset_;
  block.dataOffset = blockOffset_ + block.headerSize;
  block.checkOffset = static_cast<uint32_t>(block.dataOffset + RoundUpTo4(block.compressedSize));
  block.uncompressedOffset = uncompressedOffset_;
  blockOffset_ = block.checkOffset + XzCheckSize;
  recordOffset_ = records.position();
  uncompressedOffset_ += block.uncompressedSize;
  --remaining_;
  return true;
}

XzFault CheckXzStream(const unsigned char* stored, uint32_t storedSize, uint32_t inflatedSize,
                      XzStream& stream) {
  stream = XzStream();
  XzStream found;
  found.stored = stored;
  found.storedSize = storedSize;
  found.inflatedSize = inflatedSize;
  return CheckStream(found, stream);
}

XzFault CheckXzStream(StoredBytes& source, uint32_t storedSize, uint32_t inflatedSize,
                      XzStream& stream) {
  stream = XzStream();
  XzStream found;
  found.source = &source;
  found.storedSize = storedSize;
  found.inflatedSize = inflatedSize;
  return CheckStream(found, stream);
}
