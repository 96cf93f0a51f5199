// Parallel compression of many files into one zlib stream each.
//
// Each file is compressed whole by libdeflate, at one of its levels (0 stores, 1 is the
// fastest, 12 the smallest); each worker owns one compressor and takes one file after the
// other. A file's stream is one zlib stream with a 32 KiB window and no dictionary, which
// zlib's uncompress inflates; its bytes depend only on the file's bytes, the level and
// libdeflate's version, never on the number of workers or on timing.
//
// A file is held whole in memory while it is compressed, beside its stream: a worker
// needs about twice the size of the file it compresses.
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
