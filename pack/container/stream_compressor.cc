#include "container/stream_compressor.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <numeric>

#include "container/worker_pool.h"

namespace {

struct ItemResult {
  std::vector<unsigned char> stream;
  CompressStatus status = CompressStatus::Done;
  std::string error;
};

// Owns one libdeflate compressor; a worker keeps one for all the files it takes.
class Compressor {
 public:
  explicit Compressor(int level) : compressor_(libdeflate_alloc_compressor(level)) {}
  ~Compressor() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // False when libdeflate could not make the compressor (out of memory, or a level
  // outside 0 to 12); the worker then takes no file.
  bool ready() const { return compressor_ != nullptr; }

  // Compresses `size` bytes at `data` into `stream`, a whole zlib stream. The output room
  // is the library's worst case, or, where the address space has no room for that (a
  // file of a gigabyte in a 32-bit process), the most it can have: the file then fails
  // only when its stream does not fit. ResourceFailed with a message in `error` when
  // there is no room; `stream` then holds nothing of use.
  CompressStatus Compress(const unsigned char* data, size_t size,
                          std::vector<unsigned char>& stream, std::string& error) {
    size_t room = libdeflate_zlib_compress_bound(compressor_, size);
    const size_t bound = room;
    std::unique_ptr<unsigned char[]> out;
    for (;;) {
      out.reset(new (std::nothrow) unsigned char[room]);
      if (out != nullptr || room <= MinimumRoom) break;
      room /= 2;
    }
    if (out == nullptr) {
      error = "out of memory";
      return CompressStatus::ResourceFailed;
    }
    size_t produced = libdeflate_zlib_compress(compressor_, data, size, out.get(), room);
    if (produced == 0) {
      error = room == bound ? "libdeflate failed to compress" : "out of memory";
      return CompressStatus::ResourceFailed;
    }
    stream.assign(out.get(), out.get() + produced);
    return CompressStatus::Done;
  }

 private:
  static constexpr size_t MinimumRoom = 1024 * 1024;
  libdeflate_compressor* compressor_;
};

// Reads item `item` of `size` bytes whole and compresses it into `result`.
void CompressItem(Compressor& compressor, const ReadItemRange& read, size_t item, uint64_t size,
                  ItemResult& result) {
  if (size > SIZE_MAX - 1) {
    result.status = CompressStatus::ResourceFailed;
    result.error = "out of memory";
    return;
  }
  // Left uninitialised: the file's bytes are read over it at once.
  std::unique_ptr<unsigned char[]> data(
      new (std::nothrow) unsigned char[static_cast<size_t>(size) + 1]);
  if (data == nullptr) {
    result.status = CompressStatus::ResourceFailed;
    result.error = "out of memory";
    return;
  }
  if (size != 0 && !read(item, 0, static_cast<size_t>(size), data.get(), result.error)) {
    result.status = CompressStatus::ReadFailed;
    return;
  }
  result.status =
      compressor.Compress(data.get(), static_cast<size_t>(size), result.stream, result.error);
}

// The order in which the workers take the files: the largest first, so that a large file
// does not start last and keep one worker busy after the others are done. The order
// changes no byte of the output.
std::vector<size_t> LargestFirst(const std::vector<uint64_t>& sizes) {
  std::vector<size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&sizes](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  return order;
}

}  // namespace

CompressStatus CompressItems(const std::vector<uint64_t>& sizes, const ReadItemRange& read,
                             const CompressOptions& options,
                             std::vector<std::vector<unsigned char>>& streams, std::string& error) {
  streams.clear();
  std::vector<size_t> order;
  std::vector<ItemResult> results;
  try {
    order = LargestFirst(sizes);
    results.resize(sizes.size());
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return CompressStatus::ResourceFailed;
  }
  uint64_t totalBytes = 0;
  for (uint64_t size : sizes) totalBytes += size;

  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> doneBytes{0};
  std::atomic<uint64_t> outputBytes{0};
  std::atomic<bool> overLimit{false};
  auto work = [&] {
    Compressor compressor(options.level);
    // Every file this worker would have taken is left to the others; when no worker
    // can start, the check below reports it.
    if (!compressor.ready()) return;
    while (!stop.load()) {
      size_t index = next.fetch_add(1);
      if (index >= order.size()) break;
      size_t item = order[index];
      ItemResult& result = results[item];
      try {
        CompressItem(compressor, read, item, sizes[item], result);
      } catch (const std::bad_alloc&) {
        result.status = CompressStatus::ResourceFailed;
        result.error = "out of memory";
        result.stream.clear();
      }
      if (result.status != CompressStatus::Done) {
        stop = true;
        continue;
      }
      if (outputBytes.fetch_add(result.stream.size()) + result.stream.size() >
          options.outputLimit) {
        overLimit = true;
        stop = true;
      }
      doneBytes.fetch_add(sizes[item]);
    }
  };
  if (!sizes.empty()) {
    unsigned workers = options.workers != 0 ? options.workers : DefaultWorkerCount();
    workers = static_cast<unsigned>(std::min<size_t>(workers, sizes.size()));
    std::function<void()> tick;
    if (options.progress) tick = [&] { options.progress(doneBytes.load(), totalBytes); };
    RunWorkers(workers, work, tick);
  }

  // The first failure in file order, whichever worker met it first.
  for (const ItemResult& result : results) {
    if (result.status != CompressStatus::Done) {
      error = result.error;
      return result.status;
    }
  }
  if (overLimit) {
    error = "the compressed files pass " + std::to_string(options.outputLimit) + " bytes";
    return CompressStatus::OverLimit;
  }
  if (next.load() < order.size()) {
    error = "libdeflate could not start a compressor";
    return CompressStatus::ResourceFailed;
  }
  if (options.progress) options.progress(totalBytes, totalBytes);

  streams.resize(sizes.size());
  for (size_t item = 0; item < sizes.size(); ++item) streams[item].swap(results[item].stream);
  return CompressStatus::Done;
}
