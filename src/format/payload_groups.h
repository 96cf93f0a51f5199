// Groups: several stored files in one .xz stream, so that they compress together.
//
// Rows that follow each other in the directory with the same `streamOffset` and the same
// `storedSize`, and whose stream is an .xz stream, form a group. The stream decodes to
// the members' contents one after another, in row order: each member's `inflatedSize`
// is its own length, and the members' lengths add up to the stream's decoded length (a
// member may be empty). A group of one row is an ordinary row. A payload is damaged when
//   - two xz rows with the same stream do not follow each other (Scattered),
//   - xz rows share a `streamOffset` with different `storedSize`s (StoredSizeDiffers),
//   - the members' lengths add up to more than 0xFFFFFFFF bytes (TooLarge), or
//   - they do not add up to the stream's decoded length (found when the stream's framing
//     is checked against the group's length: XzFault::InflatedSize).
// zlib rows keep their meaning: rows that share one zlib stream are copies of one file.
//
// A launcher without LauncherFeatureSolidGroups read xz rows that share a stream as
// copies, too; the packer's verify, extract and list read a payload as the launcher
// image it is appended to reads it (PayloadMeaning).
//
// Portable: the launcher, the packer's readers and the fuzzer share this one account.
#ifndef STAGELIFT_FORMAT_PAYLOAD_GROUPS_H_
#define STAGELIFT_FORMAT_PAYLOAD_GROUPS_H_

#include <stddef.h>
#include <stdint.h>

#include "format/heap_buffer.h"
#include "format/payload_format.h"
#include "format/row_stream.h"
#include "format/xz_stream.h"

// How rows that share an .xz stream are read: as copies of one file (every row decodes
// the whole stream), as a launcher without LauncherFeatureSolidGroups reads them, or as a
// group.
enum class PayloadMeaning { Copies, Groups };

// The meaning a launcher image with the features `features` gives a payload.
PayloadMeaning PayloadMeaningOf(uint32_t features);

enum class PayloadGroupFault {
  None,
  Scattered,          // a row shares its .xz stream with an earlier row it does not follow
  StoredSizeDiffers,  // a row shares an earlier .xz row's streamOffset, not its storedSize
  TooLarge,           // a group's members add up to more than 0xFFFFFFFF bytes
};

// Words for a fault, for a message such as "bad: ..."; never null.
const char* PayloadGroupFaultText(PayloadGroupFault fault);

// A run of rows that share one stream; a row of its own has rowCount 1.
struct PayloadGroup {
  uint32_t firstRow = 0;
  uint32_t rowCount = 0;
  uint64_t inflatedSize = 0;  // the members' lengths together
};

// Whether each row's stream is an .xz stream, for the rows of one directory. Row i's
// entry is xz[i]; the caller tells them by the streams' first bytes (StoredStreamCodec),
// as the reader does.
using RowCodecs = const bool*;

// The group that starts at row `first` of the `count` rows of `directory` under
// `meaning`: every row after it with the same streamOffset and storedSize, as long as it
// and `first` are .xz rows and the meaning is Groups; otherwise `first` alone. Reads
// only the rows of the group and the one after it.
PayloadGroup PayloadGroupAt(const unsigned char* directory, uint32_t count, RowCodecs xz,
                            uint32_t first, PayloadMeaning meaning);

// The group that row `row` belongs to, found from the start of the directory.
PayloadGroup PayloadGroupOf(const unsigned char* directory, uint32_t count, RowCodecs xz,
                            uint32_t row, PayloadMeaning meaning);

// Writes the indices of the `count` rows of `directory` into `order`, sorted by where
// their streams start, a row's index breaking ties: rows that share a stream's start then
// lie side by side, in row order.
void SortRowsByStream(const unsigned char* directory, uint32_t count, uint32_t* order);

// Where a member's bytes lie in its group's decoded stream: the lengths of the rows in
// front of it in the group added up.
uint64_t PayloadMemberOffset(const unsigned char* directory, const PayloadGroup& group,
                             uint32_t row);

// What CheckPayloadGroups found.
struct PayloadGroupCheck {
  bool checked = false;  // false: no memory for the check, and nothing was decided
  PayloadGroupFault fault = PayloadGroupFault::None;
  uint32_t row = 0;    // the row that breaks a rule, the first in row order
  uint32_t other = 0;  // Scattered, StoredSizeDiffers: the earlier row it conflicts with
};

// Checks the grouping rules over the whole directory: under Groups, that every .xz
// stream that several rows share is one run of rows with one storedSize whose lengths add
// up to at most 0xFFFFFFFF bytes; under Copies there is nothing to check. With `checked`
// true and fault None when they hold, otherwise the first row in row order that breaks
// one. Takes 4 bytes a row of memory while it runs; `checked` false when the heap
// refuses them.
PayloadGroupCheck CheckPayloadGroups(const unsigned char* directory, uint32_t count, RowCodecs xz,
                                     PayloadMeaning meaning);

// Reads stretches of a group's stream, whose framing CheckXzStream found sound (from
// memory or through its source), through the blocks they lie in, each decoded by the
// streamed decoder (row_stream.h) and checked in full: the block last decoded is kept,
// so members read in row order decode each block once, and a stretch read alone decodes
// only its own blocks. Holds one block's decoded bytes (at most the largest block) and
// the decoder's pieces while it lives. `stream` must outlive it.
class XzStreamCursor {
 public:
  explicit XzStreamCursor(const XzStream& stream) : stream_(stream), walk_(stream) {}

  XzStreamCursor(const XzStreamCursor&) = delete;
  XzStreamCursor& operator=(const XzStreamCursor&) = delete;

  // Copies the bytes [offset, offset + size) of the stream's decoded bytes into `out`,
  // decoding and checking (CRC64) every block they lie in that is not the one kept. A
  // stretch before the kept block walks the blocks from the start again. None when all
  // of them arrived; otherwise the first fault (InflatedSize for a stretch past the
  // decoded length, Memory without memory for a block or the decoder), and `out` holds
  // nothing of use.
  XzFault Read(uint64_t offset, uint32_t size, unsigned char* out);

  // How many blocks were decoded so far.
  uint32_t decodedBlocks() const { return decodedBlocks_; }

 private:
  const XzStream& stream_;
  XzBlockWalk walk_;
  RowStreamDecoder decoder_;
  bool decoderReady_ = false;  // its pieces allocated, at the first block
  HeapBuffer block_;
  uint64_t blockStart_ = 0;
  uint64_t blockEnd_ = 0;  // blockStart_ when no block is kept
  uint64_t walked_ = 0;    // where the walk's next block starts
  uint32_t decodedBlocks_ = 0;
};

#endif  // STAGELIFT_FORMAT_PAYLOAD_GROUPS_H_
