// Reading one row's file out of a launcher for verify and extract, as the launcher's
// reader reads it, handed on piece by piece at 64-bit positions in the file, so that a
// file of any size a row can state is read in memory that does not grow with it; and
// what of a stored program or library is kept on the way to read its imports.
#ifndef STAGELIFT_PACK_ROW_READER_H_
#define STAGELIFT_PACK_ROW_READER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "container/group_reader.h"
#include "container/payload_access.h"
#include "container/row_pieces.h"
#include "container/stored_imports.h"
#include "format/payload_format.h"

// Decodes row `index` of `payload` and hands its file to `sink`: a member of a group, or
// the row that breaks a grouping rule, through `groups` (opened over `payload`'s
// directory; PayloadGroupReader::ReadMember), any other row through the format's
// streamed row reader. A row the launcher's reader refuses is Bad, with DiagnoseRow's
// words or the group's, and may have handed on pieces before the fault was found:
// whoever writes them removes what was written.
RowReadStatus ReadRow(const OpenedPayload& payload, PayloadGroupReader& groups, uint32_t index,
                      const RowPieceSink& sink, std::string& message);

// The parts of one stored file that its import check reads, kept as the file goes by:
// its headers first, then, pass after pass, the tables and names the check asks for.
// A file of at most WholeImageLimit bytes is kept whole in the first pass; a larger one
// costs one more pass for each step of the walk that leads outside what is kept (the
// import and delay-load tables, then names elsewhere), a few windows of 64 KiB each.
class ImageCapture {
 public:
  static constexpr uint64_t WholeImageLimit = 16 * 1024 * 1024;
  // The passes after which a file whose walk still leads elsewhere counts as one that
  // cannot be read (ReadFailed).
  static constexpr int PassLimit = 8;

  // For a file of `length` bytes; one of at most `wholeLimit` bytes is kept whole.
  explicit ImageCapture(uint64_t length, uint64_t wholeLimit = WholeImageLimit);

  // Keeps what the current pass wants of the `size` bytes at `offset`.
  void Take(uint64_t offset, const unsigned char* bytes, size_t size);

  // Reads the imports of the stored file `name` from what was kept. True with them in
  // `imports` when the walk found every byte it asked for, or the passes are spent;
  // false when it asked for bytes not kept: they are wanted in the next pass, which
  // hands the whole file to Take again.
  bool Finish(const std::string& name, FileImports& imports);

 private:
  struct Range {
    uint64_t start = 0;
    uint64_t end = 0;
    bool filled = false;  // taken in an earlier pass
    std::vector<unsigned char> bytes;
  };
  static bool ReadKept(void* context, uint64_t offset, size_t size, unsigned char* out);
  void Want(uint64_t start, uint64_t end);

  uint64_t length_;
  std::vector<Range> ranges_;
  std::vector<Range> missing_;  // asked for in this pass's walk and not kept
  int passes_ = 0;
};

// ReadRow's pieces of the stored file `name` handed to `capture`, pass after pass,
// until its imports are read. The first pass is ReadRow's own for whoever checks the
// row (`sink` too), so a file that is no image costs nothing more; its status is
// returned, and on Done the file's imports are in `imports`.
RowReadStatus ReadRowAndImports(const OpenedPayload& payload, PayloadGroupReader& groups,
                                uint32_t index, const std::string& name, const RowPieceSink& sink,
                                FileImports& imports, std::string& message);

#endif  // STAGELIFT_PACK_ROW_READER_H_
