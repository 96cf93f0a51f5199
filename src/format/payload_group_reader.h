// Reading groups (format/payload_groups.h) out of a launcher file, over any file object
// with the calls payload_reader.h names.
#ifndef STAGELIFT_FORMAT_PAYLOAD_GROUP_READER_H_
#define STAGELIFT_FORMAT_PAYLOAD_GROUP_READER_H_

#include <stdint.h>

#include "format/heap_buffer.h"
#include "format/payload_groups.h"
#include "format/payload_reader.h"
#include "format/xz_decoder.h"

// Whether row `index`'s stream is an .xz stream, told by its first XzMagicSize bytes as
// the reader tells it (StoredStreamCodec): false also for a stream shorter than them, at
// 0x80000000 or beyond, or whose first bytes cannot be read. The name is not looked at,
// so which rows form a group never depends on it.
template <class File>
bool IsXzRow(File& file, const unsigned char* directory, uint32_t index) {
  PayloadRow row = PayloadRow::At(directory, index);
  if (row.storedSize() < XzMagicSize || row.streamOffset() >= PayloadPositionLimit) return false;
  unsigned char first[XzMagicSize];
  if (!file.ReadAt(row.streamOffset(), XzMagicSize, first)) return false;
  return StoredStreamCodec(first, XzMagicSize) == StoredCodec::Xz;
}

// IsXzRow for each of the `count` rows of `directory`, into the block `codecs` owns
// (`count` bools). False when the heap refuses the block; `codecs` then holds nothing.
template <class File>
bool ReadRowCodecs(File& file, const unsigned char* directory, uint32_t count, HeapBuffer& codecs) {
  if (!codecs.Allocate(sizeof(bool) * static_cast<size_t>(count))) return false;
  bool* xz = reinterpret_cast<bool*>(codecs.get());
  for (uint32_t i = 0; i < count; ++i) xz[i] = IsXzRow(file, directory, i);
  return true;
}

// The codecs that the grouping rules need, with as few reads as they allow, into the
// block `codecs` owns (`count` bools): a row whose streamOffset no other row shares can
// be in no group and break no rule, so it reads as not xz without a read; for the rows
// that share a streamOffset, the first bytes there are read once, and each such row is
// xz as IsXzRow tells it. The grouping (PayloadGroupAt, CheckPayloadGroups) over these
// flags is the grouping over IsXzRow's. False when the heap refuses the blocks; `codecs`
// then holds nothing.
template <class File>
bool ReadGroupedRowCodecs(File& file, const unsigned char* directory, uint32_t count,
                          HeapBuffer& codecs) {
  if (!codecs.Allocate(sizeof(bool) * static_cast<size_t>(count))) return false;
  bool* xz = reinterpret_cast<bool*>(codecs.get());
  for (uint32_t i = 0; i < count; ++i) xz[i] = false;
  HeapBuffer orderBlock;
  if (!orderBlock.Allocate(sizeof(uint32_t) * static_cast<size_t>(count))) {
    codecs.Reset();
    return false;
  }
  uint32_t* order = reinterpret_cast<uint32_t*>(orderBlock.get());
  SortRowsByStream(directory, count, order);
  for (uint32_t start = 0; start < count;) {
    const uint32_t offset = PayloadRow::At(directory, order[start]).streamOffset();
    uint32_t end = start + 1;
    bool readable = false;
    for (; end < count && PayloadRow::At(directory, order[end]).streamOffset() == offset; ++end) {
    }
    for (uint32_t i = start; i < end; ++i) {
      readable = readable || PayloadRow::At(directory, order[i]).storedSize() >= XzMagicSize;
    }
    unsigned char first[XzMagicSize];
    bool magic = end - start > 1 && readable && offset < PayloadPositionLimit &&
                 file.ReadAt(offset, XzMagicSize, first) &&
                 StoredStreamCodec(first, XzMagicSize) == StoredCodec::Xz;
    for (uint32_t i = start; magic && i < end; ++i) {
      xz[order[i]] = PayloadRow::At(directory, order[i]).storedSize() >= XzMagicSize;
    }
    start = end;
  }
  return true;
}

// Reads the stream of `group` with one read and checks its framing against the members'
// lengths added up: the stored block in `stored`, the framing in `stream`. None when
// sound; Memory when a block cannot be had, Truncated when the stream cannot be read
// (it lies outside the file); otherwise the framing's fault, InflatedSize when the
// members do not add up to the stream's decoded length. The members' names are not
// looked at here.
template <class File>
XzFault ReadPayloadGroupStream(File& file, const unsigned char* directory,
                               const PayloadGroup& group, HeapBuffer& stored, XzStream& stream) {
  stored.Reset();
  PayloadRow head = PayloadRow::At(directory, group.firstRow);
  if (group.inflatedSize > 0xFFFFFFFFu) return XzFault::InflatedSize;
  if (head.streamOffset() >= PayloadPositionLimit) return XzFault::Truncated;
  if (!stored.Allocate(head.storedSize())) return XzFault::Memory;
  if (!file.ReadAt(head.streamOffset(), head.storedSize(), stored.get())) {
    stored.Reset();
    return XzFault::Truncated;
  }
  XzFault fault = CheckXzStream(stored.get(), head.storedSize(),
                                static_cast<uint32_t>(group.inflatedSize), stream);
  if (fault != XzFault::None) stored.Reset();
  return fault;
}

#endif  // STAGELIFT_FORMAT_PAYLOAD_GROUP_READER_H_
