#include "container/row_reader.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "format/payload_reader.h"
#include "format/pe_image.h"
#include "format/row_stream.h"

namespace {

// What one missing read of the walk makes the next pass keep: the 64 KiB-aligned
// windows around it and the one after, where a table's names usually follow it.
constexpr uint64_t WindowSize = 64 * 1024;

// The most bytes kept of one file, whatever its tables ask for: a walk that asks for
// more counts as one that cannot be read.
constexpr uint64_t KeptLimit = 64 * 1024 * 1024;

FileImports Unreadable(const std::string& name) {
  FileImports imports{name, PeImportStatus::Malformed, {}, {}};
  imports.fault.problem = PeImportProblem::ReadFailed;
  return imports;
}

}  // namespace

namespace {

// The row reader's sink over a RowPieceSink, keeping its message.
class PieceSink final : public RowSink {
 public:
  PieceSink(const RowPieceSink& sink, std::string& error) : sink_(sink), error_(error) {}

  bool Write(uint64_t position, const unsigned char* bytes, uint32_t size) override {
    return sink_(position, bytes, size, error_);
  }

 private:
  const RowPieceSink& sink_;
  std::string& error_;
};

}  // namespace

RowReadStatus ReadRow(const OpenedPayload& payload, PayloadGroupReader& groups, uint32_t index,
                      const RowPieceSink& sink, std::string& message) {
  if (groups.IsGroupRow(index)) return groups.ReadMember(index, sink, message);
  PayloadEntry entry;
  PayloadRow::At(payload.directory.get(), index).Decode(entry);
  RowStreamDecoder decoder;
  if (!decoder.Allocate()) {
    message = "not enough memory to decode it";
    return RowReadStatus::Bad;
  }
  ReaderFile reader(payload.file);
  std::string error;
  PieceSink pieces(sink, error);
  switch (StreamPayloadEntry(reader, entry, decoder, pieces)) {
    case RowFault::None:
      return RowReadStatus::Done;
    case RowFault::Write:
      message = error;
      return RowReadStatus::SinkFailed;
    case RowFault::Memory:
    case RowFault::Damaged:
      break;
  }
  message = DiagnoseRow(payload.file, entry, payload.fileSize);
  return RowReadStatus::Bad;
}

ImageCapture::ImageCapture(uint64_t length, uint64_t wholeLimit) : length_(length) {
  Want(0, length <= wholeLimit ? length : std::min<uint64_t>(length, PeHeaderReadLimit));
}

void ImageCapture::Want(uint64_t start, uint64_t end) {
  Range range;
  range.start = start;
  range.end = end;
  ranges_.push_back(std::move(range));
  ranges_.back().bytes.resize(static_cast<size_t>(end - start));
}

void ImageCapture::Take(uint64_t offset, const unsigned char* bytes, size_t size) {
  const uint64_t end = offset + size;
  for (Range& range : ranges_) {
    if (range.filled || range.end <= offset || range.start >= end) continue;
    uint64_t from = std::max(range.start, offset);
    uint64_t to = std::min(range.end, end);
    memcpy(range.bytes.data() + (from - range.start), bytes + (from - offset),
           static_cast<size_t>(to - from));
  }
}

bool ImageCapture::ReadKept(void* context, uint64_t offset, size_t size, unsigned char* out) {
  ImageCapture& capture = *static_cast<ImageCapture*>(context);
  for (const Range& range : capture.ranges_) {
    if (offset >= range.start && offset + size <= range.end) {
      memcpy(out, range.bytes.data() + (offset - range.start), size);
      return true;
    }
  }
  // Read as zeros, so the walk goes on and says what else it needs in this pass; a walk
  // that read any such bytes is never taken for the file's own.
  memset(out, 0, size);
  Range missing;
  missing.start = offset;
  missing.end = offset + size;
  capture.missing_.push_back(missing);
  return true;
}

bool ImageCapture::Finish(const std::string& name, FileImports& imports) {
  for (Range& range : ranges_) range.filled = true;
  missing_.clear();
  PeImageSource source{length_, ReadKept, this};
  FileImports read = ReadFileImports(name, source);
  ++passes_;
  if (missing_.empty()) {
    imports = std::move(read);
    return true;
  }
  uint64_t kept = 0;
  for (const Range& range : ranges_) kept += range.end - range.start;
  std::vector<Range> wanted = std::move(missing_);
  missing_.clear();
  try {
    for (const Range& miss : wanted) {
      bool already = false;
      for (const Range& range : ranges_) {
        already = already || (miss.start >= range.start && miss.end <= range.end);
      }
      if (already) continue;
      uint64_t start = miss.start / WindowSize * WindowSize;
      uint64_t end =
          std::min(length_, (miss.end + WindowSize - 1) / WindowSize * WindowSize + WindowSize);
      kept += end - start;
      if (kept > KeptLimit) break;
      Want(start, end);
    }
  } catch (const std::bad_alloc&) {
    kept = KeptLimit + 1;
  }
  if (kept > KeptLimit || passes_ >= PassLimit) {
    imports = Unreadable(name);
    return true;
  }
  return false;
}

RowReadStatus ReadRowAndImports(const OpenedPayload& payload, PayloadGroupReader& groups,
                                uint32_t index, const std::string& name, const RowPieceSink& sink,
                                FileImports& imports, std::string& message) {
  PayloadEntry entry;
  PayloadRow::At(payload.directory.get(), index).Decode(entry);
  ImageCapture capture(entry.inflatedSize);
  RowReadStatus status = ReadRow(
      payload, groups, index,
      [&](uint64_t offset, const unsigned char* bytes, size_t size, std::string& error) {
        capture.Take(offset, bytes, size);
        return sink(offset, bytes, size, error);
      },
      message);
  if (status != RowReadStatus::Done) return status;
  const RowPieceSink keep = [&](uint64_t offset, const unsigned char* bytes, size_t size,
                                std::string&) {
    capture.Take(offset, bytes, size);
    return true;
  };
  while (!capture.Finish(name, imports)) {
    // The row decoded a moment ago; a fault now means the file changed under the tool.
    status = ReadRow(payload, groups, index, keep, message);
    if (status != RowReadStatus::Done) return status;
  }
  return RowReadStatus::Done;
}
