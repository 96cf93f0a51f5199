#include "container/stream_compressor.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "container/worker_pool.h"
#include "container/x86_code.h"
#include "container/xz_encoder.h"

namespace {

MemoryProbe memoryProbe = nullptr;

// One piece of one file.
struct Unit {
  size_t item;
  uint64_t start;
  size_t length;
  bool last;  // the file's last piece: it ends the stream
};

struct UnitResult {
  std::vector<unsigned char> bytes;  // zlib: raw deflate data; xz: one whole block
  uint32_t adler = 1;                // zlib: of the piece's bytes
  uint64_t unpaddedSize = 0;         // xz: the block's size as the index records it
  CompressStatus status = CompressStatus::Done;
  bool outOfMemory = false;  // with ResourceFailed: fewer workers may have the room
  bool ready = false;        // compressed, waiting to be written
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

// What a worker compresses its pieces with: a libdeflate compressor for zlib (kept for
// all the pieces it takes), liblzma's block encoder for xz (made for each block).
class PieceEncoder {
 public:
  PieceEncoder(Codec codec, int level) : codec_(codec), level_(level) {
    if (codec == Codec::Zlib) zlib_.reset(new (std::nothrow) Compressor(level));
  }

  // False when the encoder could not be made (out of memory); it then takes no piece.
  bool ready() const { return codec_ == Codec::Xz || (zlib_ != nullptr && zlib_->ready()); }

  // Compresses the `unit.length` bytes at `data` into `result`, the x86 filter in front
  // when `x86` (xz only); sets result.status on failure.
  void Encode(const unsigned char* data, const Unit& unit, bool x86, UnitResult& result) {
    if (codec_ == Codec::Zlib) {
      if (!zlib_->Piece(data, unit.length, unit.last, result.bytes)) {
        result.status = CompressStatus::ResourceFailed;
        result.error = "libdeflate failed to compress";
        return;
      }
      result.adler = static_cast<uint32_t>(adler32(1, data, static_cast<uInt>(unit.length)));
      return;
    }
    if (unit.length == 0) return;  // a file of no bytes is a stream of no blocks
    XzBlockStatus status =
        EncodeXzBlock(data, unit.length, level_, x86, result.bytes, result.unpaddedSize);
    if (status == XzBlockStatus::Done) return;
    result.status = CompressStatus::ResourceFailed;
    result.outOfMemory = status == XzBlockStatus::OutOfMemory;
    result.error = result.outOfMemory ? "out of memory" : "liblzma failed to compress";
  }

 private:
  Codec codec_;
  int level_;
  std::unique_ptr<Compressor> zlib_;
};

// The pieces of every file, in file order; a file of no bytes has one piece of none.
std::vector<Unit> SplitIntoPieces(const std::vector<uint64_t>& sizes,
                                  const CompressOptions& options) {
  std::vector<Unit> units;
  for (size_t item = 0; item < sizes.size(); ++item) {
    uint64_t size = sizes[item];
    size_t pieceSize = std::max<size_t>(
        item < options.pieceSizes.size() ? options.pieceSizes[item] : options.pieceSize, 1);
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
void CompressUnit(PieceEncoder& encoder, const ReadItemRange& read, const Unit& unit, bool x86,
                  std::vector<unsigned char>& buffer, UnitResult& result) {
  try {
    buffer.resize(std::max<size_t>(unit.length, 1));
    if (unit.length != 0 &&
        !read(unit.item, unit.start, unit.length, buffer.data(), result.error)) {
      result.status = CompressStatus::ReadFailed;
      return;
    }
    encoder.Encode(buffer.data(), unit, x86, result);
  } catch (const std::bad_alloc&) {
    result.status = CompressStatus::ResourceFailed;
    result.outOfMemory = true;
    result.error = "out of memory";
  }
  if (result.status != CompressStatus::Done) std::vector<unsigned char>().swap(result.bytes);
}

// Joins the pieces, in order, into each file's stream as it hands them to the sink: the
// stream's header before a file's first piece, its end after the last. Used by one
// thread at a time.
class StreamFramer {
 public:
  StreamFramer(Codec codec, const unsigned char zlibHeader[2], uint64_t outputLimit,
               const StreamSink& write, std::vector<uint64_t>& storedSizes)
      : codec_(codec), outputLimit_(outputLimit), write_(write), storedSizes_(storedSizes) {
    zlibHeader_[0] = zlibHeader[0];
    zlibHeader_[1] = zlibHeader[1];
  }

  // Writes `piece` of `unit` with whatever its stream needs around it, and frees its
  // bytes. Done, or WriteFailed, OverLimit or ResourceFailed with a message in `error`.
  CompressStatus Write(const Unit& unit, UnitResult& piece, std::string& error) {
    CompressStatus status = WritePiece(unit, piece, error);
    std::vector<unsigned char>().swap(piece.bytes);
    return status;
  }

 private:
  CompressStatus WritePiece(const Unit& unit, UnitResult& piece, std::string& error) {
    CompressStatus status = CompressStatus::Done;
    bool first = unit.start == 0;
    if (codec_ == Codec::Zlib) {
      if (first) status = Put(unit.item, zlibHeader_, 2, error);
      if (status == CompressStatus::Done) {
        status = Put(unit.item, piece.bytes.data(), piece.bytes.size(), error);
      }
      adler_ = first ? piece.adler
                     : adler32_combine(adler_, piece.adler, static_cast<z_off_t>(unit.length));
      if (status != CompressStatus::Done || !unit.last) return status;
      unsigned char sum[4];
      for (int i = 0; i < 4; ++i) sum[i] = static_cast<unsigned char>(adler_ >> (24 - 8 * i));
      return Put(unit.item, sum, sizeof sum, error);
    }
    if (first) {
      unsigned char header[XzStreamHeaderSize];
      if (!XzStreamHeader(header)) {
        error = "liblzma could not encode a stream header";
        return CompressStatus::ResourceFailed;
      }
      end_ = XzStreamEnd();
      status = Put(unit.item, header, sizeof header, error);
    }
    if (status == CompressStatus::Done && unit.length != 0) {
      status = Put(unit.item, piece.bytes.data(), piece.bytes.size(), error);
      end_.AddBlock(piece.unpaddedSize, unit.length);
    }
    if (status != CompressStatus::Done || !unit.last) return status;
    std::vector<unsigned char> tail;
    if (!end_.Encode(tail)) {
      error = "liblzma could not encode a stream's index";
      return CompressStatus::ResourceFailed;
    }
    return Put(unit.item, tail.data(), tail.size(), error);
  }

  CompressStatus Put(size_t item, const unsigned char* bytes, size_t size, std::string& error) {
    storedSizes_[item] += size;
    written_ += size;
    if (written_ > outputLimit_) {
      error = "the compressed files pass " + std::to_string(outputLimit_) + " bytes";
      return CompressStatus::OverLimit;
    }
    if (size != 0 && !write_(bytes, size, error)) return CompressStatus::WriteFailed;
    return CompressStatus::Done;
  }

  Codec codec_;
  unsigned char zlibHeader_[2];
  uint64_t outputLimit_;
  const StreamSink& write_;
  std::vector<uint64_t>& storedSizes_;
  uint64_t written_ = 0;
  uLong adler_ = 1;  // zlib: of the current file's pieces so far
  XzStreamEnd end_;  // xz: the current file's blocks so far
};

// The largest piece of any item.
size_t LargestPiece(const CompressOptions& options) {
  size_t piece = std::max<size_t>(options.pieceSize, 1);
  if (!options.pieceSizes.empty()) {
    piece = *std::max_element(options.pieceSizes.begin(), options.pieceSizes.end());
  }
  return std::max<size_t>(piece, 1);
}

// The memory one worker takes beside the others at most: its encoder, the piece it
// reads, the piece it makes, and its share of the finished pieces that wait to be
// written (three pieces' worth per worker, CompressRun's window).
uint64_t WorkerMemory(const CompressOptions& options) {
  size_t piece = LargestPiece(options);
  if (options.codec == Codec::Xz) {
    uint64_t bound = XzBlockBound(piece);
    return XzEncoderMemory(options.level, piece) + piece + 4 * bound;
  }
  // libdeflate's compressor and zlib's inflate in LocateFinalBlock take below 4 MiB.
  uint64_t bound = piece + piece / 8 + 1024;
  return 4 * 1024 * 1024 + piece + 4 * bound;
}

// The address space a 32-bit process gives its workers: of the 4 GiB a large-address-
// aware program gets on 64-bit Windows (2 GiB otherwise), the rest is kept for the
// program, its libraries, the heap's fragments and the launcher image.
constexpr uint64_t WorkerAddressSpace = 1536ull * 1024 * 1024;

// One run of CompressItems: the pieces, their results and the workers' shared state.
// The workers take pieces in order; whoever finishes the piece the writer waits for
// writes every finished piece from there on, so pieces go out in order as they are done.
class CompressRun {
 public:
  CompressRun(const std::vector<Unit>& units, const std::vector<bool>& x86,
              const ReadItemRange& read, const CompressOptions& options, StreamFramer& framer,
              unsigned workers)
      : units_(units),
        x86_(x86),
        read_(read),
        options_(options),
        framer_(framer),
        results_(units.size()),
        windowBytes_(3 * uint64_t{workers} * LargestPiece(options)),
        active_(workers) {}

  // The body of every worker.
  void Work() {
    PieceEncoder encoder(options_.codec, options_.level);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!encoder.ready()) {
      Leave(CompressStatus::ResourceFailed, "could not start a compressor: out of memory");
      return;
    }
    std::vector<unsigned char> buffer;
    while (!stop_) {
      size_t index;
      if (!retry_.empty()) {
        index = retry_.back();
        retry_.pop_back();
      } else if (next_ >= units_.size()) {
        break;
      } else if (next_ != written_ && unwrittenBytes_ + Weight(next_) > windowBytes_) {
        progressed_.wait(lock);
        continue;
      } else {
        index = next_++;
        unwrittenBytes_ += Weight(index);
      }
      lock.unlock();
      UnitResult& result = results_[index];
      unsigned now = ++compressing_;
      if (memoryProbe != nullptr && memoryProbe(now)) {
        result.status = CompressStatus::ResourceFailed;
        result.outOfMemory = true;
        result.error = "out of memory";
      } else {
        CompressUnit(encoder, read_, units_[index], x86_[index], buffer, result);
      }
      --compressing_;
      lock.lock();
      if (result.outOfMemory && (active_ > 1 || now > 1)) {
        // Fewer workers may have the room: the piece goes back to the others. A worker
        // that is the last one left by now, while others still compressed when it found
        // no room, tries the piece once more on its own before the run fails.
        result = UnitResult();
        retry_.push_back(index);
        if (active_ > 1) break;
        continue;
      }
      if (result.status != CompressStatus::Done) {
        stop_ = true;
        break;
      }
      result.ready = true;
      doneBytes_ += units_[index].length;
      if (!writing_) WriteReady(lock);
    }
    --active_;
    progressed_.notify_all();
  }

  uint64_t doneBytes() const { return doneBytes_.load(); }

  // After the workers: Done when every piece was written; otherwise the first piece's
  // failure in file order, the writer's, or the workers' own, with its message.
  CompressStatus Outcome(std::string& error) const {
    for (const UnitResult& result : results_) {
      if (result.status != CompressStatus::Done) {
        error = result.error;
        return result.status;
      }
    }
    if (failure_ != CompressStatus::Done) {
      error = failureError_;
      return failure_;
    }
    if (written_ < units_.size()) {
      error = "could not start a compressor";
      return CompressStatus::ResourceFailed;
    }
    return CompressStatus::Done;
  }

 private:
  // What piece `index` counts against the window: its bytes, and a file of none as 4 KiB.
  uint64_t Weight(size_t index) const { return std::max<uint64_t>(units_[index].length, 4096); }

  // A worker whose encoder could not start: it leaves the work to the others, or, as
  // the last, fails the run. Called with the lock held.
  void Leave(CompressStatus status, const std::string& error) {
    if (--active_ == 0 && written_ < units_.size()) {
      failure_ = status;
      failureError_ = error;
      stop_ = true;
    }
    progressed_.notify_all();
  }

  // Writes the finished pieces from the one the writer waits for on, as long as they
  // follow one another. Called with `lock` held; unlocks it while writing.
  void WriteReady(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    while (!stop_ && written_ < units_.size() && results_[written_].ready) {
      size_t index = written_;
      lock.unlock();
      std::string error;
      CompressStatus status = framer_.Write(units_[index], results_[index], error);
      lock.lock();
      if (status != CompressStatus::Done) {
        failure_ = status;
        failureError_ = error;
        stop_ = true;
        break;
      }
      unwrittenBytes_ -= Weight(index);
      ++written_;
      progressed_.notify_all();
    }
    writing_ = false;
  }

  const std::vector<Unit>& units_;
  const std::vector<bool>& x86_;
  const ReadItemRange& read_;
  const CompressOptions& options_;
  StreamFramer& framer_;
  std::vector<UnitResult> results_;
  // The input bytes of the pieces taken and not yet written, at most: three pieces per
  // worker, of which the workers hold one each; many small files count as little.
  const uint64_t windowBytes_;

  std::mutex mutex_;  // guards everything below but the atomics
  std::condition_variable progressed_;
  size_t next_ = 0;              // the first piece no worker took yet
  size_t written_ = 0;           // the pieces written, all before next_
  uint64_t unwrittenBytes_ = 0;  // the Weight of the pieces taken and not yet written
  std::vector<size_t> retry_;    // pieces given back by a worker short of memory
  unsigned active_;              // workers not yet gone
  bool writing_ = false;
  bool stop_ = false;
  CompressStatus failure_ = CompressStatus::Done;  // the writer's or the workers' own
  std::string failureError_;
  std::atomic<unsigned> compressing_{0};
  std::atomic<uint64_t> doneBytes_{0};
};

// Whether each piece gets the x86 filter (xz only; all false for zlib): by
// options.pieceX86, or where it is empty by whether its file holds x86 code, as its
// first bytes tell.
bool ChooseX86(const std::vector<uint64_t>& sizes, const std::vector<Unit>& units,
               const ReadItemRange& read, const CompressOptions& options, std::vector<bool>& x86,
               std::string& error) {
  x86.assign(units.size(), false);
  if (options.codec != Codec::Xz) return true;
  if (options.pieceX86) {
    for (size_t i = 0; i < units.size(); ++i) {
      x86[i] = options.pieceX86(units[i].item, units[i].start, units[i].length);
    }
    return true;
  }
  std::vector<bool> code(sizes.size(), false);
  unsigned char head[X86CodeHeadSize];
  for (size_t item = 0; item < sizes.size(); ++item) {
    size_t size = static_cast<size_t>(std::min<uint64_t>(sizes[item], sizeof head));
    if (size == 0) continue;
    if (!read(item, 0, size, head, error)) return false;
    code[item] = IsX86Code(head, size);
  }
  for (size_t i = 0; i < units.size(); ++i) x86[i] = code[units[i].item];
  return true;
}

// The two bytes of the zlib header libdeflate writes at `level`. False when it cannot.
bool ZlibHeader(const CompressOptions& options, unsigned char header[2]) {
  header[0] = header[1] = 0;
  if (options.codec != Codec::Zlib) return true;
  Compressor compressor(options.level);
  return compressor.ready() && compressor.Header(header);
}

}  // namespace

unsigned FittingWorkerCount(const CompressOptions& options, unsigned wanted) {
  unsigned workers = wanted != 0 ? wanted : DefaultWorkerCount();
  if (sizeof(void*) > 4) return workers;
  uint64_t fit = WorkerAddressSpace / std::max<uint64_t>(WorkerMemory(options), 1);
  return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(workers, fit)));
}

CompressStatus CompressItems(const std::vector<uint64_t>& sizes, const ReadItemRange& read,
                             const CompressOptions& options, const StreamSink& write,
                             std::vector<uint64_t>& storedSizes, std::string& error) {
  storedSizes.clear();
  if (options.level < LowestLevel(options.codec) || options.level > HighestLevel(options.codec)) {
    error =
        "no " + std::string(CodecName(options.codec)) + " level " + std::to_string(options.level);
    return CompressStatus::ResourceFailed;
  }
  unsigned char header[2];
  if (!ZlibHeader(options, header)) {
    error = "libdeflate could not start a compressor";
    return CompressStatus::ResourceFailed;
  }
  std::vector<Unit> units;
  std::vector<bool> x86;
  try {
    units = SplitIntoPieces(sizes, options);
    storedSizes.assign(sizes.size(), 0);
    if (!ChooseX86(sizes, units, read, options, x86, error)) {
      storedSizes.clear();
      return CompressStatus::ReadFailed;
    }
  } catch (const std::bad_alloc&) {
    storedSizes.clear();
    error = "out of memory";
    return CompressStatus::ResourceFailed;
  }
  uint64_t totalBytes = 0;
  for (uint64_t size : sizes) totalBytes += size;
  unsigned workers = FittingWorkerCount(options, options.workers);
  workers = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(workers, units.size())));

  StreamFramer framer(options.codec, header, options.outputLimit, write, storedSizes);
  CompressStatus status;
  try {
    CompressRun run(units, x86, read, options, framer, workers);
    std::function<void()> tick;
    if (options.progress) tick = [&] { options.progress(run.doneBytes(), totalBytes); };
    if (!units.empty())
      RunWorkers(
          workers, [&run] { run.Work(); }, tick);
    status = run.Outcome(error);
  } catch (const std::bad_alloc&) {
    status = CompressStatus::ResourceFailed;
    error = "out of memory";
  }
  if (status != CompressStatus::Done) {
    if (status != CompressStatus::OverLimit) storedSizes.clear();
    return status;
  }
  if (options.progress) options.progress(totalBytes, totalBytes);
  return CompressStatus::Done;
}

ScopedMemoryProbeForTesting::ScopedMemoryProbeForTesting(MemoryProbe probe)
    : previous_(memoryProbe) {
  memoryProbe = probe;
}

ScopedMemoryProbeForTesting::~ScopedMemoryProbeForTesting() { memoryProbe = previous_; }
