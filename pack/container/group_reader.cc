#include "container/group_reader.h"

#include <string.h>

#include <algorithm>

#include "container/entry_names.h"
#include "format/payload_group_reader.h"
#include "format/payload_reader.h"
#include "format/stored_bytes.h"

namespace {

std::string Rows(const PayloadGroup& group) {
  return "rows " + std::to_string(group.firstRow + 1) + " to " +
         std::to_string(group.firstRow + group.rowCount);
}

}  // namespace

// The group being read: its stream, read from the file a piece at a time, its framing
// checked, and the cursor over its blocks.
struct PayloadGroupReader::Current {
  Current(const InputFile& file, uint32_t streamOffset)
      : reader(file), stored(reader, streamOffset) {}

  PayloadGroup group;
  ReaderFile reader;
  FileStoredBytes<ReaderFile> stored;
  XzStream stream;
  XzFault fault = XzFault::None;  // of locating and checking the stream
  std::unique_ptr<XzStreamCursor> cursor;
};

PayloadGroupReader::PayloadGroupReader(const InputFile& file, const unsigned char* directory,
                                       uint32_t count)
    : file_(file), directory_(directory), count_(count), numbers_(count, 0) {}

PayloadGroupReader::~PayloadGroupReader() = default;

bool PayloadGroupReader::Open(PayloadMeaning meaning, std::string& error) {
  meaning_ = meaning;
  ReaderFile reader(file_);
  if (!ReadRowCodecs(reader, directory_, count_, codecs_)) {
    error = "not enough memory to read the directory's " + std::to_string(count_) + " rows";
    return false;
  }
  check_ = CheckPayloadGroups(directory_, count_, reinterpret_cast<const bool*>(codecs_.get()),
                              meaning_);
  if (!check_.checked) {
    error = "not enough memory to check the directory's groups";
    return false;
  }
  uint32_t number = 0;
  for (uint32_t first = 0; first < count_;) {
    PayloadGroup group = PayloadGroupAt(
        directory_, count_, reinterpret_cast<const bool*>(codecs_.get()), first, meaning_);
    if (group.rowCount > 1) {
      ++number;
      for (uint32_t row = first; row < first + group.rowCount; ++row) numbers_[row] = number;
    }
    first += group.rowCount;
  }
  return true;
}

PayloadGroup PayloadGroupReader::GroupOf(uint32_t row) const {
  return PayloadGroupOf(directory_, count_, reinterpret_cast<const bool*>(codecs_.get()), row,
                        meaning_);
}

bool PayloadGroupReader::FirstFault(uint32_t& row, std::string& problem) const {
  if (check_.fault == PayloadGroupFault::None) return false;
  row = check_.row;
  problem = std::string(PayloadGroupFaultText(check_.fault)) + " (row " +
            std::to_string(check_.other + 1) + ")";
  return true;
}

RowReadStatus PayloadGroupReader::ReadMember(uint32_t row, const RowPieceSink& sink,
                                             std::string& problem) {
  const RowReadStatus bad = RowReadStatus::Bad;
  uint32_t faulty;
  if (FirstFault(faulty, problem) && faulty == row) return bad;
  PayloadEntry entry;
  PayloadRow::At(directory_, row).Decode(entry);
  if (!CheckRowName(entry.name, problem)) return bad;
  PayloadGroup group = GroupOf(row);
  if (current_ == nullptr || current_->group.firstRow != group.firstRow) {
    decodedBefore_ = decodedBlocks();
    current_.reset(new Current(file_, entry.streamOffset));
    current_->group = group;
    uint64_t length = 0;
    std::string lengthError;
    if (group.inflatedSize > 0xFFFFFFFFu) {
      current_->fault = XzFault::InflatedSize;
    } else if (entry.streamOffset >= PayloadPositionLimit || !file_.Size(length, lengthError) ||
               static_cast<uint64_t>(entry.streamOffset) + entry.storedSize > length) {
      current_->fault = XzFault::Truncated;
    } else {
      current_->fault = CheckXzStream(current_->stored, entry.storedSize,
                                      static_cast<uint32_t>(group.inflatedSize), current_->stream);
    }
    if (current_->fault == XzFault::None) {
      current_->cursor.reset(new XzStreamCursor(current_->stream));
    }
  }
  uint64_t fileSize = 0;
  std::string sizeError;
  switch (current_->fault) {
    case XzFault::None:
      break;
    case XzFault::InflatedSize:
      problem = "the files of its group (" + Rows(group) + ") take " +
                std::to_string(group.inflatedSize) +
                " bytes together, which is not what the group's xz stream decodes to";
      return bad;
    case XzFault::Truncated:
      if (entry.streamOffset >= PayloadPositionLimit) {
        problem = "its stream starts at " + std::to_string(entry.streamOffset) +
                  ", at 2 GiB or beyond, where the launcher cannot read";
        return bad;
      }
      if (file_.Size(fileSize, sizeError) &&
          static_cast<uint64_t>(entry.streamOffset) + entry.storedSize > fileSize) {
        problem = "its group's stream (" + std::to_string(entry.storedSize) + " bytes at offset " +
                  std::to_string(entry.streamOffset) + ") runs past the end of the file (" +
                  std::to_string(fileSize) + " bytes)";
        return bad;
      }
      [[fallthrough]];
    default:
      problem = "its group's stream (" + Rows(group) +
                ") is damaged (xz: " + XzFaultText(current_->fault) + ")";
      return bad;
  }
  HeapBuffer piece;
  const uint32_t pieceSize = std::min<uint32_t>(entry.inflatedSize, MemberPieceSize);
  if (pieceSize != 0 && !piece.Allocate(pieceSize)) {
    problem = "not enough memory to decode it (" + std::to_string(pieceSize) + " bytes)";
    return bad;
  }
  const uint64_t start = PayloadMemberOffset(directory_, group, row);
  for (uint64_t done = 0; done < entry.inflatedSize;) {
    const uint32_t size =
        static_cast<uint32_t>(std::min<uint64_t>(pieceSize, entry.inflatedSize - done));
    XzFault fault = current_->cursor->Read(start + done, size, piece.get());
    if (fault != XzFault::None) {
      problem =
          "its group's stream (" + Rows(group) + ") is damaged (xz: " + XzFaultText(fault) + ")";
      return bad;
    }
    if (!sink(done, piece.get(), size, problem)) return RowReadStatus::SinkFailed;
    done += size;
  }
  return RowReadStatus::Done;
}

uint32_t PayloadGroupReader::decodedBlocks() const {
  if (current_ == nullptr || current_->cursor == nullptr) return decodedBefore_;
  return decodedBefore_ + current_->cursor->decodedBlocks();
}
