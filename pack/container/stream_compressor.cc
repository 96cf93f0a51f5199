#include "container/stream_compressor.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "container/worker_pool.h"

namespace {

// One piece of one file.
struct Unit {
  size_t item;
  uint64_t start;
  size_t length;
  bool last;  // the file's last piece: it ends the deflate stream
};

struct UnitResult {
  std::vector<unsigned char> deflated;
  uint32_t adler = 1;
  CompressStatus status = CompressStatus::Done;
  std::string error;
};

// Finds, in the raw deflate data `data` of `size` bytes, the bit at which its final block
// starts and the bit after its end (bits counted from the first byte's lowest), reading
// it with zlib's inflate, which stops at each block boundary when asked to. False when
// zlib cannot read it as one deflate stream of exactly `size` bytes.
bool LocateFinalBlock(const unsigned char* data, size_t size, uint64_t& finalStart, uint64_t& end) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return false;
  std::vector<unsigned char> sink(64 * 1024);  // the inflated bytes are not needed
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(size);
  finalStart = 0;
  bool found = false;
  for (;;) {
    stream.next_out = sink.data();
    stream.avail_out = static_cast<uInt>(sink.size());
    uLong before = stream.total_in + stream.total_out;
    int result = inflate(&stream, Z_BLOCK);
    if (result != Z_OK) break;
    // At a boundary data_type holds 128, 64 when the block just ended was the final
    // one, and the bits of the last byte read that are not used yet.
    if ((stream.data_type & 128) != 0) {
      uint64_t position = uint64_t{stream.total_in} * 8 - (stream.data_type & 63);
      if ((stream.data_type & 64) != 0) {
        end = position;
        found = true;
        break;
      }
      finalStart = position;
    } else if (stream.total_in + stream.total_out == before) {
      break;  // no progress: the data ends inside a block
    }
  }
  inflateEnd(&stream);
  return found && (end + 7) / 8 == size && (data[finalStart / 8] >> (finalStart % 8) & 1) != 0;
}

// Owns one libdeflate compressor; a worker keeps one for all the pieces it takes.
class Compressor {
 public:
  explicit Compressor(int level) : compressor_(libdeflate_alloc_compressor(level)) {}
  ~Compressor() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // False when libdeflate could not make the compressor (out of memory, or a level
  // outside 0 to 12); the worker then takes no piece.
  bool ready() const { return compressor_ != nullptr; }

  // The two bytes of the zlib header that libdeflate writes at this level: those of the
  // stream of no bytes. False only when libdeflate fails.
  bool Header(unsigned char header[2]) {
    unsigned char nothing = 0, stream[64];
    if (libdeflate_zlib_compress(compressor_, &nothing, 0, stream, sizeof stream) < 2) {
      return false;
    }
    header[0] = stream[0];
    header[1] = stream[1];
    return true;
  }

  // Deflates `length` bytes at `data` into `out`, raw. Unless `last`, the piece is left
  // open for the next one: its final block becomes a plain one, and an empty stored block
  // (three header bits, the bits up to a byte boundary, then 00 00 FF FF) ends it on a
  // byte. False only when libdeflate or zlib fails; `out` then holds nothing of use.
  bool Piece(const unsigned char* data, size_t length, bool last, std::vector<unsigned char>& out) {
    out.resize(libdeflate_deflate_compress_bound(compressor_, length) + 5);
    size_t produced =
        libdeflate_deflate_compress(compressor_, data, length, out.data(), out.size() - 5);
    if (produced == 0) return false;
    out.resize(produced);
    if (last) return true;
    uint64_t finalStart, end;
    if (!LocateFinalBlock(out.data(), out.size(), finalStart, end)) return false;
    out[finalStart / 8] &= static_cast<unsigned char>(~(1u << (finalStart % 8)));
    // The stored block's three header bits are zero, like the bits after the end of the
    // last byte; they fit there when at least three are left.
    unsigned used = static_cast<unsigned>(end % 8);
    if (used != 0 && (out.back() >> used) != 0) return false;
    if (used == 0 || used > 5) out.push_back(0);
    out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});
    return true;
  }

 private:
  libdeflate_compressor* compressor_;
};

// The pieces of every file, in file order; a file of no bytes has one piece of none.
std::vector<Unit> SplitIntoPieces(const std::vector<uint64_t>& sizes, size_t pieceSize) {
  std::vector<Unit> units;
  for (size_t item = 0; item < sizes.size(); ++item) {
    uint64_t size = sizes[item];
    uint64_t start = 0;
    do {
      size_t length = static_cast<size_t>(std::min<uint64_t>(pieceSize, size - start));
      units.push_back({item, start, length, start + length == size});
      start += length;
    } while (start < size);
  }
  return units;
}

// Reads `unit` into `buffer` and compresses it into `result`, which says how that went.
void CompressUnit(Compressor& compressor, const ReadItemRange& read, const Unit& unit,
                  std::vector<unsigned char>& buffer, UnitResult& result) {
  try {
    buffer.resize(std::max<size_t>(unit.length, 1));
    if (unit.length != 0 &&
        !read(unit.item, unit.start, unit.length, buffer.data(), result.error)) {
      result.status = CompressStatus::ReadFailed;
      return;
    }
    if (!compressor.Piece(buffer.data(), unit.length, unit.last, result.deflated)) {
      result.status = CompressStatus::ResourceFailed;
      result.error = "libdeflate failed to compress";
      return;
    }
    result.adler = static_cast<uint32_t>(adler32(1, buffer.data(), static_cast<uInt>(unit.length)));
  } catch (const std::bad_alloc&) {
    result.status = CompressStatus::ResourceFailed;
    result.error = "out of memory";
    result.deflated.clear();
  }
}

// Joins each file's pieces into its zlib stream, emptying `results` as it goes. False
// when out of memory.
bool AssembleStreams(const std::vector<uint64_t>& sizes, const std::vector<Unit>& units,
                     const unsigned char header[2], std::vector<UnitResult>& results,
                     std::vector<std::vector<unsigned char>>& streams) {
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
      stream.reserve(length);
      stream.assign(header, header + 2);
      uLong adler = 1;
      for (size_t u = first; u < index; ++u) {
        UnitResult& piece = results[u];
        stream.insert(stream.end(), piece.deflated.begin(), piece.deflated.end());
        adler = u == first
                    ? piece.adler
                    : adler32_combine(adler, piece.adler, static_cast<z_off_t>(units[u].length));
        std::vector<unsigned char>().swap(piece.deflated);
      }
      for (int shift = 24; shift >= 0; shift -= 8) {
        stream.push_back(static_cast<unsigned char>(adler >> shift));
      }
    }
  } catch (const std::bad_alloc&) {
    streams.clear();
    return false;
  }
  return true;
}

}  // namespace

CompressStatus CompressItems(const std::vector<uint64_t>& sizes, const ReadItemRange& read,
                             const CompressOptions& options,
                             std::vector<std::vector<unsigned char>>& streams, std::string& error) {
  streams.clear();
  unsigned char header[2];
  {
    Compressor compressor(options.level);
    if (!compressor.ready() || !compressor.Header(header)) {
      error = "libdeflate could not start a compressor";
      return CompressStatus::ResourceFailed;
    }
  }
  std::vector<Unit> units;
  std::vector<UnitResult> results;
  try {
    units = SplitIntoPieces(sizes, std::max<size_t>(options.pieceSize, 1));
    results.resize(units.size());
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
    // Every piece this worker would have taken is left to the others; when no worker
    // can start, the check below reports it.
    if (!compressor.ready()) return;
    std::vector<unsigned char> buffer;
    while (!stop.load()) {
      size_t index = next.fetch_add(1);
      if (index >= units.size()) break;
      const Unit& unit = units[index];
      UnitResult& result = results[index];
      CompressUnit(compressor, read, unit, buffer, result);
      if (result.status != CompressStatus::Done) {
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
  if (!units.empty()) RunWorkers(workers, work, tick);

  // The first failure in file order, whichever worker met it first.
  for (const UnitResult& result : results) {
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
    error = "libdeflate could not start a compressor";
    return CompressStatus::ResourceFailed;
  }
  if (options.progress) options.progress(totalBytes, totalBytes);

  if (!AssembleStreams(sizes, units, header, results, streams)) {
    error = "out of memory";
    return CompressStatus::ResourceFailed;
  }
  return CompressStatus::Done;
}
