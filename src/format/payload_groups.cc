#include "format/payload_groups.h"

#include <string.h>

#include "format/launcher_features.h"

namespace {

// Sorts the xz rows by where their streams start, a row's index breaking ties: rows that
// share a stream then lie side by side, in row order. A heap sort, which needs no memory
// beyond the rows' indices and no library.
class StreamOrder {
 public:
  StreamOrder(const unsigned char* directory, uint32_t* rows, uint32_t count)
      : directory_(directory), rows_(rows), count_(count) {}

  void Sort() {
    for (uint32_t i = count_ / 2; i > 0; --i) SiftDown(i - 1, count_);
    for (uint32_t end = count_; end > 1; --end) {
      Swap(0, end - 1);
      SiftDown(0, end - 1);
    }
  }

 private:
  uint64_t Key(uint32_t at) const {
    return static_cast<uint64_t>(PayloadRow::At(directory_, rows_[at]).streamOffset()) << 32 |
           rows_[at];
  }
  void Swap(uint32_t a, uint32_t b) {
    uint32_t row = rows_[a];
    rows_[a] = rows_[b];
    rows_[b] = row;
  }
  void SiftDown(uint32_t at, uint32_t end) {
    for (;;) {
      uint64_t child = 2 * static_cast<uint64_t>(at) + 1;
      if (child >= end) return;
      uint32_t larger = static_cast<uint32_t>(child);
      if (child + 1 < end && Key(larger + 1) > Key(larger)) ++larger;
      if (Key(larger) <= Key(at)) return;
      Swap(at, larger);
      at = larger;
    }
  }

  const unsigned char* directory_;
  uint32_t* rows_;
  uint32_t count_;
};

bool SameStream(PayloadRow a, PayloadRow b) {
  return a.streamOffset() == b.streamOffset() && a.storedSize() == b.storedSize();
}

// Keeps the fault of the earliest row.
void Note(PayloadGroupCheck& check, PayloadGroupFault fault, uint32_t row, uint32_t other) {
  if (check.fault != PayloadGroupFault::None && check.row <= row) return;
  check.fault = fault;
  check.row = row;
  check.other = other;
}

}  // namespace

void SortRowsByStream(const unsigned char* directory, uint32_t count, uint32_t* order) {
  for (uint32_t row = 0; row < count; ++row) order[row] = row;
  StreamOrder(directory, order, count).Sort();
}

PayloadMeaning PayloadMeaningOf(uint32_t features) {
  return (features & LauncherFeatureSolidGroups) != 0 ? PayloadMeaning::Groups
                                                      : PayloadMeaning::Copies;
}

const char* PayloadGroupFaultText(PayloadGroupFault fault) {
  switch (fault) {
    case PayloadGroupFault::None:
      return "no fault";
    case PayloadGroupFault::Scattered:
      return "it shares its xz stream with a row it does not follow";
    case PayloadGroupFault::StoredSizeDiffers:
      return "its xz stream starts where another row's does, with another stored size";
    case PayloadGroupFault::TooLarge:
      return "its group's files add up to more than 0xFFFFFFFF bytes";
  }
  return "unknown fault";
}

PayloadGroup PayloadGroupAt(const unsigned char* directory, uint32_t count, RowCodecs xz,
                            uint32_t first, PayloadMeaning meaning) {
  PayloadGroup group;
  group.firstRow = first;
  group.rowCount = 1;
  PayloadRow head = PayloadRow::At(directory, first);
  group.inflatedSize = head.inflatedSize();
  if (meaning != PayloadMeaning::Groups || !xz[first]) return group;
  for (uint32_t row = first + 1; row < count && xz[row]; ++row) {
    PayloadRow next = PayloadRow::At(directory, row);
    if (!SameStream(head, next)) break;
    ++group.rowCount;
    group.inflatedSize += next.inflatedSize();
  }
  return group;
}

PayloadGroup PayloadGroupOf(const unsigned char* directory, uint32_t count, RowCodecs xz,
                            uint32_t row, PayloadMeaning meaning) {
  uint32_t first = row;
  // Back to the group's first row: the earliest of the run of xz rows with its stream.
  if (meaning == PayloadMeaning::Groups && xz[row]) {
    PayloadRow member = PayloadRow::At(directory, row);
    while (first > 0 && xz[first - 1] && SameStream(PayloadRow::At(directory, first - 1), member)) {
      --first;
    }
  }
  return PayloadGroupAt(directory, count, xz, first, meaning);
}

uint64_t PayloadMemberOffset(const unsigned char* directory, const PayloadGroup& group,
                             uint32_t row) {
  uint64_t offset = 0;
  for (uint32_t i = group.firstRow; i < row; ++i) {
    offset += PayloadRow::At(directory, i).inflatedSize();
  }
  return offset;
}

PayloadGroupCheck CheckPayloadGroups(const unsigned char* directory, uint32_t count, RowCodecs xz,
                                     PayloadMeaning meaning) {
  PayloadGroupCheck check;
  if (meaning != PayloadMeaning::Groups) {
    check.checked = true;
    return check;
  }
  // The groups' lengths, each group's fault at its first row past 0xFFFFFFFF bytes.
  for (uint32_t first = 0; first < count;) {
    PayloadGroup group = PayloadGroupAt(directory, count, xz, first, meaning);
    uint64_t total = 0;
    for (uint32_t row = first; row < first + group.rowCount; ++row) {
      total += PayloadRow::At(directory, row).inflatedSize();
      if (total > 0xFFFFFFFFu) {
        Note(check, PayloadGroupFault::TooLarge, row, first);
        break;
      }
    }
    first += group.rowCount;
  }
  // Rows that share a stream's start lie side by side once sorted; each such pair must be
  // two neighbouring rows with one storedSize.
  uint32_t xzRows = 0;
  for (uint32_t row = 0; row < count; ++row) xzRows += xz[row] ? 1 : 0;
  HeapBuffer block;
  if (!block.Allocate(sizeof(uint32_t) * static_cast<size_t>(xzRows))) return check;
  uint32_t* rows = reinterpret_cast<uint32_t*>(block.get());
  for (uint32_t row = 0, at = 0; row < count; ++row) {
    if (xz[row]) rows[at++] = row;
  }
  StreamOrder(directory, rows, xzRows).Sort();
  for (uint32_t i = 1; i < xzRows; ++i) {
    PayloadRow earlier = PayloadRow::At(directory, rows[i - 1]);
    PayloadRow later = PayloadRow::At(directory, rows[i]);
    if (earlier.streamOffset() != later.streamOffset()) continue;
    if (earlier.storedSize() != later.storedSize()) {
      Note(check, PayloadGroupFault::StoredSizeDiffers, rows[i], rows[i - 1]);
    } else if (rows[i] != rows[i - 1] + 1) {
      Note(check, PayloadGroupFault::Scattered, rows[i], rows[i - 1]);
    }
  }
  check.checked = true;
  return check;
}

namespace {

// A block's decoded pieces into its buffer: positions of the stream from `start` on.
class BlockBuffer final : public RowSink {
 public:
  BlockBuffer(unsigned char* bytes, uint64_t start, uint32_t size)
      : bytes_(bytes), start_(start), size_(size) {}

  bool Write(uint64_t position, const unsigned char* bytes, uint32_t size) override {
    if (position < start_ || position - start_ > size_ || size > size_ - (position - start_)) {
      return false;
    }
    memcpy(bytes_ + (position - start_), bytes, size);
    return true;
  }

 private:
  unsigned char* bytes_;
  uint64_t start_;
  uint32_t size_;
};

}  // namespace

XzFault XzStreamCursor::Read(uint64_t offset, uint32_t size, unsigned char* out) {
  const uint64_t end = offset + size;
  if (end > stream_.inflatedSize) return XzFault::InflatedSize;
  while (offset < end) {
    if (offset >= blockStart_ && offset < blockEnd_) {
      uint64_t to = end < blockEnd_ ? end : blockEnd_;
      memcpy(out, block_.get() + (offset - blockStart_), static_cast<size_t>(to - offset));
      out += to - offset;
      offset = to;
      continue;
    }
    if (offset < walked_) {  // behind the walk: from the first block again
      walk_ = XzBlockWalk(stream_);
      walked_ = 0;
    }
    XzBlock block;
    XzFault fault;
    if (!walk_.Next(block, fault)) return fault != XzFault::None ? fault : XzFault::InflatedSize;
    walked_ = static_cast<uint64_t>(block.uncompressedOffset) + block.uncompressedSize;
    if (walked_ <= offset) continue;
    block_.Reset();
    blockEnd_ = blockStart_ = block.uncompressedOffset;
    if (!block_.Allocate(block.uncompressedSize)) return XzFault::Memory;
    if (!decoderReady_) {
      if (!decoder_.Allocate()) return XzFault::Memory;
      decoderReady_ = true;
    }
    BlockBuffer buffer(block_.get(), block.uncompressedOffset, block.uncompressedSize);
    RowFault decoded = decoder_.DecodeXzBlock(stream_, block, buffer);
    ++decodedBlocks_;
    if (decoded != RowFault::None) {
      return decoded == RowFault::Memory ? XzFault::Memory : decoder_.xzFault();
    }
    blockEnd_ = walked_;
  }
  return XzFault::None;
}
