// The packer's compressor before it used libdeflate, kept as the benchmark's reference
// (bench/pack_bench.sh): zlib, each file cut into blocks of 256 KiB that are deflated in
// parallel, each primed with the 32 KiB before it as a preset dictionary and ended with
// a sync flush, so the blocks join into one stream per file. stagelift-pack-zlib links
// it in place of container/stream_compressor.cc: it defines the same function, so the
// linker takes nothing of that file from the container library.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "container/stream_compressor.h"
#include "container/worker_pool.h"

namespace {

constexpr size_t StreamBlockSize = 256 * 1024;
constexpr size_t WindowSize = 32 * 1024;

// One block of one file.
struct Unit {
  size_t item;
  uint64_t start;
  size_t length;
  bool last;  // the file's last block: it ends the deflate stream
};

struct BlockResult {
  std::vector<unsigned char> deflated;
  uint32_t adler = 1;
  CompressStatus status = CompressStatus::Done;
  std::string error;
};

// The two-byte zlib header that zlib itself writes for `level` with a 32 KiB window and
// the default strategy, so a one-block file gives the stream compress2 would.
void ZlibHeader(int level, unsigned char header[2]) {
  unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned value = (0x78u << 8) | (levelFlags << 6);
  value += 31 - value % 31;
  header[0] = static_cast<unsigned char>(value >> 8);
  header[1] = static_cast<unsigned char>(value);
}

class Deflater {
 public:
  Deflater() = default;
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool Init(int level) {
    ready_ = deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return ready_;
  }

  // Deflates `length` bytes after `dictLength` bytes of preset dictionary in `data`.
  // False only when zlib reports an error.
  bool Block(const unsigned char* data, size_t dictLength, size_t length, bool last,
             std::vector<unsigned char>& out) {
    if (deflateReset(&stream_) != Z_OK) return false;
    if (dictLength != 0 &&
        deflateSetDictionary(&stream_, data, static_cast<uInt>(dictLength)) != Z_OK) {
      return false;
    }
    out.resize(deflateBound(&stream_, static_cast<uLong>(length)) + 16);
    stream_.next_in = const_cast<unsigned char*>(data + dictLength);
    stream_.avail_in = static_cast<uInt>(length);
    size_t produced = 0;
    for (;;) {
      stream_.next_out = out.data() + produced;
      stream_.avail_out = static_cast<uInt>(out.size() - produced);
      int result = deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
      produced = out.size() - stream_.avail_out;
      if (last && result == Z_STREAM_END) break;
      if (!last && result == Z_OK && stream_.avail_in == 0 && stream_.avail_out != 0) break;
      if (result != Z_OK && result != Z_BUF_ERROR) return false;
      if (stream_.avail_out == 0) out.resize(out.size() + 64 * 1024);
    }
    out.resize(produced);
    return true;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

CompressStatus CompressItems(const std::vector<uint64_t>& sizes, const ReadItemRange& read,
                             const CompressOptions& options, const StreamSink& write,
                             std::vector<uint64_t>& storedSizes, std::string& error) {
  storedSizes.clear();
  if (options.codec != Codec::Zlib) {
    error = "the reference compresses with zlib only";
    return CompressStatus::ResourceFailed;
  }
  std::vector<std::vector<unsigned char>> streams;
  std::vector<Unit> units;
  uint64_t totalBytes = 0;
  for (size_t item = 0; item < sizes.size(); ++item) {
    uint64_t size = sizes[item];
    totalBytes += size;
    uint64_t start = 0;
    do {
      size_t length = static_cast<size_t>(std::min<uint64_t>(StreamBlockSize, size - start));
      units.push_back({item, start, length, start + length == size});
      start += length;
    } while (start < size);
  }

  std::vector<BlockResult> results(units.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> doneBytes{0};
  std::atomic<uint64_t> outputBytes{0};
  std::atomic<bool> overLimit{false};

  auto work = [&] {
    Deflater deflater;
    if (!deflater.Init(options.level)) {
      // Every unit this worker would have taken is left to the others; when no worker
      // can start, the first unit reports the failure below.
      return;
    }
    std::vector<unsigned char> buffer;
    while (!stop.load()) {
      size_t index = next.fetch_add(1);
      if (index >= units.size()) break;
      const Unit& unit = units[index];
      BlockResult& result = results[index];
      try {
        size_t dictLength = static_cast<size_t>(std::min<uint64_t>(WindowSize, unit.start));
        buffer.resize(dictLength + unit.length);
        if (dictLength + unit.length != 0 &&
            !read(unit.item, unit.start - dictLength, dictLength + unit.length, buffer.data(),
                  result.error)) {
          result.status = CompressStatus::ReadFailed;
          stop = true;
          continue;
        }
        if (!deflater.Block(buffer.data(), dictLength, unit.length, unit.last, result.deflated)) {
          result.status = CompressStatus::ResourceFailed;
          result.error = "zlib failed to compress";
          stop = true;
          continue;
        }
        result.adler = static_cast<uint32_t>(
            adler32(1, buffer.data() + dictLength, static_cast<uInt>(unit.length)));
      } catch (const std::bad_alloc&) {
        result.status = CompressStatus::ResourceFailed;
        result.error = "out of memory";
        result.deflated.clear();
        stop = true;
        continue;
      }
      if (outputBytes.fetch_add(result.deflated.size()) + result.deflated.size() >
          options.outputLimit) {
        overLimit = true;
        stop = true;
      }
      doneBytes.fetch_add(unit.length);
    }
  };

  unsigned workers = options.workers != 0 ? options.workers : DefaultWorkerCount();
  workers = static_cast<unsigned>(std::min<size_t>(workers, units.size()));
  std::function<void()> tick;
  if (options.progress) tick = [&] { options.progress(doneBytes.load(), totalBytes); };
  RunWorkers(workers, work, tick);

  for (size_t index = 0; index < units.size(); ++index) {
    const BlockResult& result = results[index];
    if (result.status != CompressStatus::Done) {
      error = result.error;
      return result.status;
    }
  }
  if (overLimit) {
    error = "the compressed files pass " + std::to_string(options.outputLimit) + " bytes";
    return CompressStatus::OverLimit;
  }
  if (next.load() < units.size()) {
    error = "zlib could not start a compressor";
    return CompressStatus::ResourceFailed;
  }
  if (options.progress) options.progress(totalBytes, totalBytes);

  try {
    streams.resize(sizes.size());
    size_t index = 0;
    for (size_t item = 0; item < sizes.size(); ++item) {
      size_t first = index;
      size_t length = 2 + 4;
      while (index < units.size() && units[index].item == item) {
        length += results[index].deflated.size();
        ++index;
      }
      std::vector<unsigned char>& stream = streams[item];
      stream.resize(2);
      stream.reserve(length);
      ZlibHeader(options.level, stream.data());
      uLong adler = 1;
      for (size_t u = first; u < index; ++u) {
        BlockResult& block = results[u];
        stream.insert(stream.end(), block.deflated.begin(), block.deflated.end());
        adler = u == first
                    ? block.adler
                    : adler32_combine(adler, block.adler, static_cast<z_off_t>(units[u].length));
        std::vector<unsigned char>().swap(block.deflated);
      }
      for (int shift = 24; shift >= 0; shift -= 8) {
        stream.push_back(static_cast<unsigned char>(adler >> shift));
      }
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return CompressStatus::ResourceFailed;
  }
  // The streams whole, in order, as the reference always held them.
  for (const std::vector<unsigned char>& stream : streams) {
    if (!write(stream.data(), stream.size(), error)) return CompressStatus::WriteFailed;
    storedSizes.push_back(stream.size());
  }
  return CompressStatus::Done;
}
