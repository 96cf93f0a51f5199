// What a row's reader hands on: a row's file, piece by piece at 64-bit positions, to a
// sink, and how the read ended. Shared by the reader of ordinary rows (row_reader.h) and
// that of groups' members (group_reader.h).
#ifndef STAGELIFT_PACK_ROW_PIECES_H_
#define STAGELIFT_PACK_ROW_PIECES_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

// Takes the `size` bytes at `offset` of the row's file. Pieces come in order, each
// after the one before it, and are valid only during the call. False with a message in
// `error` stops the read.
using RowPieceSink = std::function<bool(uint64_t offset, const unsigned char* bytes, size_t size,
                                        std::string& error)>;

enum class RowReadStatus {
  Done,        // the whole file decoded and checked, every piece taken
  Bad,         // the launcher's reader refuses the row; its words in `message`
  SinkFailed,  // the sink refused a piece; its message in `message`
};

#endif  // STAGELIFT_PACK_ROW_PIECES_H_
