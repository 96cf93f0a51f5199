// Parallel compression of many files into one zlib stream each.
//
// Each file is cut into pieces of CompressOptions::pieceSize bytes (8 MiB), which the
// workers compress with libdeflate side by side, each worker with its own compressor, at
// one of libdeflate's levels (0 stores, 1 is the fastest, 12 the smallest). A piece is
// compressed on its own, without the bytes before it; every piece but a file's last is
// left open (its final block is made a plain one, and an empty stored block ends it on
// a byte, as zlib's sync flush does), so that a file's pieces join into one deflate
// stream. A file's stream is a zlib stream with a 32 KiB window and no dictionary, which
// zlib's uncompress inflates: the zlib header, the pieces, and the Adler-32 combined from
// the pieces' sums; a file of one piece gets exactly libdeflate's zlib stream. The bytes
// depend only on the data, the level, the piece size and libdeflate's version, never on
// the number of workers or on timing.
#ifndef STAGELIFT_PACK_STREAM_COMPRESSOR_H_
#define STAGELIFT_PACK_STREAM_COMPRESSOR_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

// The levels libdeflate offers: 0 stores, 1 is the fastest, 12 the smallest.
constexpr int LowestLevel = 0;
constexpr int HighestLevel = 12;

// Reads `size` bytes at `offset` of file `item` into `buffer`. Called from the workers,
// several at a time. False with a message in `error` when the bytes cannot be read.
using ReadItemRange = std::function<bool(size_t item, uint64_t offset, size_t size,
                                         unsigned char* buffer, std::string& error)>;

// Told, from the calling thread, how many input bytes are compressed so far.
using CompressProgress = std::function<void(uint64_t doneBytes, uint64_t totalBytes)>;

struct CompressOptions {
  int level = 9;  // LowestLevel to HighestLevel
  // 0 means one worker per core (DefaultWorkerCount).
  unsigned workers = 0;
  // The bytes of a file that one worker compresses at a time; the output depends on it.
  // Larger pieces lose less of the matches that a piece cannot reach back for, smaller
  // ones spread a large file over more workers. At least 1.
  size_t pieceSize = 8 * 1024 * 1024;
  // The compression stops with an error once the streams together pass this many bytes.
  uint64_t outputLimit = UINT64_MAX;
  // Called about ten times a second while the workers run; may be empty.
  CompressProgress progress;
};

enum class CompressStatus {
  Done,
  ReadFailed,      // `error` names the file and the cause
  OverLimit,       // the streams passed options.outputLimit
  ResourceFailed,  // libdeflate or the heap refused; `error` says which
};

// Compresses file i, of sizes[i] bytes read through `read`, into streams[i], for every i.
// With Done, streams[i] holds one complete zlib stream that inflates to exactly sizes[i]
// bytes. Otherwise `error` describes the failure of the first file (in file order) that
// failed, and `streams` holds nothing of use.
CompressStatus CompressItems(const std::vector<uint64_t>& sizes, const ReadItemRange& read,
                             const CompressOptions& options,
                             std::vector<std::vector<unsigned char>>& streams, std::string& error);

#endif  // STAGELIFT_PACK_STREAM_COMPRESSOR_H_
