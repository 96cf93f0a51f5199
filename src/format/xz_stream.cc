#include "format/xz_stream.h"

#include <lzma.h>
#include <string.h>

#include "format/byte_reader.h"
#include "format/little_endian.h"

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

bool CrcMatches(const unsigned char* bytes, size_t size, const unsigned char* stored) {
  return lzma_crc32(bytes, size, 0) == LoadU32(stored);
}

// A variable-length integer: 7 bits a byte, low bits first, at most 9 bytes, the high
// bit set on every byte but the last, which is not zero unless it is the only one (the
// shortest form only, as the format requires). False, with the position wherever the
// failure left it, when it is malformed or runs out.
bool ReadVli(ByteReader& reader, uint64_t& value) {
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

// The footer, which says where the index lies: into `indexOffset` and `indexSize`.
XzFault ReadStreamFooter(const unsigned char* stored, uint32_t storedSize, uint32_t& indexOffset,
                         uint32_t& indexSize) {
  const unsigned char* footer = stored + storedSize - XzStreamFooterSize;
  if (memcmp(footer + 10, FooterMagic, sizeof FooterMagic) != 0) {
    return AllZero(footer + 8, 4) ? XzFault::StreamPadding : XzFault::StreamFooter;
  }
  if (!CrcMatches(footer + 4, 6, footer)) return XzFault::StreamFooterCrc;
  if (memcmp(footer + 8, stored + XzMagicSize, 2) != 0) return XzFault::FlagsDiffer;
  uint64_t size = (static_cast<uint64_t>(LoadU32(footer + 4)) + 1) * 4;
  if (size < SmallestIndex || size > storedSize - XzStreamHeaderSize - XzStreamFooterSize) {
    return XzFault::Index;
  }
  indexSize = static_cast<uint32_t>(size);
  indexOffset = storedSize - XzStreamFooterSize - indexSize;
  return XzFault::None;
}

// The index at `indexOffset`: its indicator, its records (each two well-formed numbers),
// its padding and CRC32. Fills the stream's block count and first record's offset.
XzFault ReadIndex(const unsigned char* stored, uint32_t indexOffset, uint32_t indexSize,
                  XzStream& stream) {
  const unsigned char* index = stored + indexOffset;
  uint32_t crcAt = indexSize - 4;
  ByteReader reader(index, crcAt);
  uint8_t indicator;
  uint64_t count;
  if (!reader.ReadU8(indicator) || indicator != 0 || !ReadVli(reader, count)) {
    return XzFault::Index;
  }
  stream.recordsOffset = indexOffset + static_cast<uint32_t>(reader.position());
  // Every record takes two bytes at least, so the loop ends with the index's bytes.
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t unpaddedSize, uncompressedSize;
    if (!ReadVli(reader, unpaddedSize) || !ReadVli(reader, uncompressedSize)) {
      return XzFault::Index;
    }
  }
  size_t padding = (4 - reader.position() % 4) % 4;
  if (reader.remaining() != padding || !AllZero(index + reader.position(), padding)) {
    return XzFault::Index;
  }
  if (!CrcMatches(index, crcAt, index + crcAt)) return XzFault::IndexCrc;
  stream.blockCount = static_cast<uint32_t>(count);
  stream.indexOffset = indexOffset;
  return XzFault::None;
}

}  // namespace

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

  ByteReader records(stream.stored, stream.indexOffset + (stream.indexSize - 4));
  uint64_t unpaddedSize = 0, uncompressedSize = 0;
  if (!records.Seek(recordOffset_) || !ReadVli(records, unpaddedSize) ||
      !ReadVli(records, uncompressedSize)) {
    fault_ = XzFault::Index;
  } else {
    fault_ = ReadXzBlockHeader(stream.stored + blockOffset_, stream.indexOffset - blockOffset_,
                               unpaddedSize, uncompressedSize, block);
  }
  if (fault_ == XzFault::None) {
    uint64_t end = blockOffset_ + block.headerSize + RoundUpTo4(block.compressedSize) + XzCheckSize;
    // Inside the stream once `end` is: the data's end and its padding.
    uint32_t dataEnd = blockOffset_ + block.headerSize + block.compressedSize;
    if (end > stream.indexOffset) {
      fault_ = XzFault::StoredSize;
    } else if (static_cast<uint64_t>(uncompressedOffset_) + block.uncompressedSize >
               stream.inflatedSize) {
      fault_ = XzFault::InflatedSize;
    } else if (!AllZero(
                   stream.stored + dataEnd,
                   static_cast<size_t>(RoundUpTo4(block.compressedSize) - block.compressedSize))) {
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
  recordOffset_ = static_cast<uint32_t>(records.position());
  uncompressedOffset_ += block.uncompressedSize;
  --remaining_;
  return true;
}

XzFault CheckXzStream(const unsigned char* stored, uint32_t storedSize, uint32_t inflatedSize,
                      XzStream& stream) {
  stream = XzStream();
  if (storedSize < XzMagicSize || memcmp(stored, XzMagic, XzMagicSize) != 0) {
    return XzFault::StreamHeader;
  }
  if (storedSize < XzStreamHeaderSize + SmallestIndex + XzStreamFooterSize) {
    return XzFault::Truncated;
  }
  const unsigned char* flags = stored + XzMagicSize;
  if (flags[0] != 0 || (flags[1] & 0xF0) != 0) return XzFault::StreamHeader;
  if (!CrcMatches(flags, 2, stored + XzMagicSize + 2)) return XzFault::StreamHeaderCrc;
  if (flags[1] != CheckCrc64) return XzFault::CheckType;

  uint32_t indexOffset, indexSize;
  XzFault fault = ReadStreamFooter(stored, storedSize, indexOffset, indexSize);
  if (fault != XzFault::None) return fault;
  XzStream found;
  found.stored = stored;
  found.storedSize = storedSize;
  found.inflatedSize = inflatedSize;
  found.indexSize = indexSize;
  fault = ReadIndex(stored, indexOffset, indexSize, found);
  if (fault != XzFault::None) return fault;

  XzBlockWalk walk(found);
  XzBlock block;
  while (walk.Next(block, fault)) {
  }
  if (fault != XzFault::None) return fault;
  stream = found;
  return XzFault::None;
}
