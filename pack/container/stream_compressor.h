// Parallel compression of many files into one stream each, zlib or xz, written out in
// order as the pieces are done.
//
// Each file is cut into pieces of CompressOptions::pieceSize bytes (8 MiB), which the
// workers compress side by side, each piece on its own, without the bytes before it.
//
// zlib: libdeflate at one of its levels (0 stores, 1 is the fastest, 12 the smallest),
// each worker with its own compressor. Every piece but a file's last is left open (its
// final block is made a plain one, and an empty stored block ends it on a byte, as zlib's
// sync flush does), so that a file's pieces join into one deflate stream. A file's stream
// is a zlib stream with a 32 KiB window and no dictionary, which zlib's uncompress
// inflates: the zlib header, the pieces, and the Adler-32 combined from the pieces' sums;
// a file of one piece gets exactly libdeflate's zlib stream.
//
// xz: liblzma at one of xz's presets (0 to 9), a piece is one block of the file's .xz
// stream (container/xz_stream.h), with the x86 filter for a file that holds x86 code
// (container/x86_code.h).
//
// The bytes depend only on the data, the codec, the level, the piece size and the
// library's version, never on the number of workers or on timing. Memory is bounded by
// the workers and the piece size, whatever the files' sizes: the pieces taken and not
// yet written hold at most three pieces' worth of input bytes per worker (so many small
// files may wait behind one slow piece), and a piece is freed once it is written.
#ifndef STAGELIFT_PACK_STREAM_COMPRESSOR_H_
#define STAGELIFT_PACK_STREAM_COMPRESSOR_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "container/codec.h"

// Reads `size` bytes at `offset` of file `item` into `buffer`. Called from the workers,
// several at a time. False with a message in `error` when the bytes cannot be read.
using ReadItemRange = std::function<bool(size_t item, uint64_t offset, size_t size,
                                         unsigned char* buffer, std::string& error)>;

// Takes the next `size` bytes of the streams: every byte of file 0's stream, then file
// 1's, and so on. Called from one worker at a time. False with a message in `error`
// stops the compression (WriteFailed).
using StreamSink = std::function<bool(const unsigned char* bytes, size_t size, std::string& error)>;

// Told, from the calling thread, how many input bytes are compressed so far.
using CompressProgress = std::function<void(uint64_t doneBytes, uint64_t totalBytes)>;

struct CompressOptions {
  Codec codec = Codec::Zlib;
  int level = DefaultLevel;  // LowestLevel(codec) to HighestLevel(codec)
  // 0 means one worker per core (DefaultWorkerCount), as many as fit in memory.
  unsigned workers = 0;
  // The bytes of a file that one worker compresses at a time; the output depends on it.
  // Larger pieces lose less of the matches that a piece cannot reach back for, smaller
  // ones spread a large file over more workers. At least 1.
  size_t pieceSize = 8 * 1024 * 1024;
  // Where items need pieces of their own sizes (a group's blocks beside a file's), the
  // piece size of each item, at least 1; empty: pieceSize for all.
  std::vector<size_t> pieceSizes;
  // xz: whether the piece of `length` bytes at `start` of item `item` gets the x86
  // filter. Called once for each piece before the work starts. Empty: every piece of an
  // item that holds x86 code, by its first bytes (container/x86_code.h).
  std::function<bool(size_t item, uint64_t start, size_t length)> pieceX86;
  // The compression stops with an error once the streams together pass this many bytes.
  uint64_t outputLimit = UINT64_MAX;
  // Called about ten times a second while the workers run; may be empty.
  CompressProgress progress;
};

enum class CompressStatus {
  Done,
  ReadFailed,      // `error` names the file and the cause
  WriteFailed,     // the sink refused; `error` is its message
  OverLimit,       // the streams passed options.outputLimit
  ResourceFailed,  // the library or the heap refused even a single worker; `error` says which
};

// The number of workers CompressItems runs for `wanted` (0: one per core): in a 32-bit
// process no more than fit in its address space beside each other, at least one.
unsigned FittingWorkerCount(const CompressOptions& options, unsigned wanted);

// Compresses file i, of sizes[i] bytes read through `read`, into one stream that
// decodes to exactly sizes[i] bytes, for every i, handing the streams' bytes to `write`
// in order; storedSizes[i] is then the length of file i's stream. A worker that finds no
// memory for its piece leaves it, and the rest of the work, to the others; only the
// last one fails. Otherwise `error` describes the failure of the first file (in file
// order) that failed, `write` may have taken part of the streams, and `storedSizes`
// holds nothing of use, but for OverLimit: then it holds what each file's stream had
// taken, the last file with any bytes the one that passed the limit.
CompressStatus CompressItems(const std::vector<uint64_t>& sizes, const ReadItemRange& read,
                             const CompressOptions& options, const StreamSink& write,
                             std::vector<uint64_t>& storedSizes, std::string& error);

// For tests: called before a worker compresses a piece, with the number of workers
// compressing at that moment, itself included; true makes the piece fail as if the
// heap had no room for it. Empty (the default): never.
using MemoryProbe = bool (*)(unsigned compressingNow);

// Sets the probe while it exists, and puts back the one before.
class ScopedMemoryProbeForTesting {
 public:
  explicit ScopedMemoryProbeForTesting(MemoryProbe probe);
  ~ScopedMemoryProbeForTesting();
  ScopedMemoryProbeForTesting(const ScopedMemoryProbeForTesting&) = delete;
  ScopedMemoryProbeForTesting& operator=(const ScopedMemoryProbeForTesting&) = delete;

 private:
  MemoryProbe previous_;
};

#endif  // STAGELIFT_PACK_STREAM_COMPRESSOR_H_
