// Reading a payload's rows for list, verify and extract as the launcher image they are
// appended to reads them (format/payload_groups.h): an image with
// LauncherFeatureSolidGroups reads consecutive xz rows that share a stream as a group,
// one without it as copies. A group's stream is read from the file a piece at a time and
// its blocks decoded as the members are read in row order, each block once; one member
// read alone decodes only the blocks its bytes lie in. A member is handed on a piece at a
// time (row_pieces.h). Memory: one block's decoded bytes and one piece, whatever the
// group's or the member's size.
#ifndef STAGELIFT_PACK_GROUP_READER_H_
#define STAGELIFT_PACK_GROUP_READER_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "container/row_pieces.h"
#include "format/heap_buffer.h"
#include "format/payload_groups.h"
#include "io/pack_file.h"

class PayloadGroupReader {
 public:
  // For the `count` rows of `directory` (ReadPayloadDirectory's) in `file`; both must
  // outlive the reader.
  PayloadGroupReader(const InputFile& file, const unsigned char* directory, uint32_t count);
  ~PayloadGroupReader();

  PayloadGroupReader(const PayloadGroupReader&) = delete;
  PayloadGroupReader& operator=(const PayloadGroupReader&) = delete;

  // Tells every row's codec and checks the grouping rules under `meaning`. False with a
  // message when the memory for it cannot be had.
  bool Open(PayloadMeaning meaning, std::string& error);

  // The group `row` belongs to (a group of one for an ordinary row).
  PayloadGroup GroupOf(uint32_t row) const;
  // Whether `row` is a member of a group of more than one row.
  bool IsMember(uint32_t row) const { return GroupOf(row).rowCount > 1; }
  // Whether `row` is read through ReadMember: a member, or the row that breaks a
  // grouping rule (a row of its own that shares another's stream).
  bool IsGroupRow(uint32_t row) const {
    return IsMember(row) || (check_.fault != PayloadGroupFault::None && check_.row == row);
  }
  // The groups of more than one row numbered from 1 in row order; 0 for an ordinary row.
  uint32_t GroupNumber(uint32_t row) const { return numbers_[row]; }

  // The first row that breaks a grouping rule, in words with the row it conflicts with;
  // false when none does.
  bool FirstFault(uint32_t& row, std::string& problem) const;

  // Decodes member `row` of its group and hands its file to `sink` in pieces of at most
  // MemberPieceSize bytes, in order. Bad with what is wrong, in words, in `message`: its
  // name, the group's place, its stream, a grouping rule it breaks; pieces may have been
  // handed on before a damaged block was found, and whoever writes them removes what
  // was written. SinkFailed with the sink's message.
  static constexpr uint32_t MemberPieceSize = 1u << 20;
  RowReadStatus ReadMember(uint32_t row, const RowPieceSink& sink, std::string& message);

  // How many blocks of group streams were decoded so far.
  uint32_t decodedBlocks() const;

 private:
  struct Current;

  const InputFile& file_;
  const unsigned char* directory_;
  uint32_t count_;
  PayloadMeaning meaning_ = PayloadMeaning::Copies;
  HeapBuffer codecs_;
  PayloadGroupCheck check_;
  std::vector<uint32_t> numbers_;
  std::unique_ptr<Current> current_;  // the group whose stream is held
  uint32_t decodedBefore_ = 0;        // blocks decoded in groups no longer held
};

#endif  // STAGELIFT_PACK_GROUP_READER_H_
