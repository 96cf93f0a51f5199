#include "container/xz_encoder.h"

#include <lzma.h>

#include <algorithm>
#include <new>

namespace {

constexpr lzma_check StreamCheck = LZMA_CHECK_CRC64;

// liblzma's preset for `level`.
uint32_t XzPreset(int level) { return static_cast<uint32_t>(level); }

// The LZMA2 options for a block of `size` bytes at `level`: the preset's, with the
// dictionary cut to the block and to XzDictionaryLimit. False when liblzma knows no such preset.
bool BlockOptions(int level, uint64_t size, lzma_options_lzma& options) {
  if (lzma_lzma_preset(&options, XzPreset(level))) return false;
  uint32_t cap = XzDictionaryCap(static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
  if (cap > XzDictionaryLimit) cap = XzDictionaryLimit;
  if (options.dict_size > cap) options.dict_size = cap;
  return true;
}

}  // namespace

bool XzStreamHeader(unsigned char* header) {
  lzma_stream_flags flags{};
  flags.version = 0;
  flags.check = StreamCheck;
  return lzma_stream_header_encode(&flags, header) == LZMA_OK;
}

uint64_t XzEncoderMemory(int level, size_t blockSize) {
  lzma_options_lzma options;
  if (!BlockOptions(level, blockSize, options)) return UINT64_MAX;
  lzma_filter filters[] = {
      {LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  return lzma_raw_encoder_memusage(filters);
}

size_t XzBlockBound(size_t size) { return lzma_block_buffer_bound(size); }

XzBlockStatus EncodeXzBlock(const unsigned char* data, size_t size, int level, bool x86,
                            std::vector<unsigned char>& block, uint64_t& unpaddedSize) {
  lzma_options_lzma options;
  if (!BlockOptions(level, size, options)) return XzBlockStatus::Failed;
  lzma_filter filters[3] = {
      {LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (x86) {
    filters[1] = filters[0];
    filters[0] = {LZMA_FILTER_X86, nullptr};
  }
  lzma_block header{};
  header.version = 0;
  header.check = StreamCheck;
  header.filters = filters;
  try {
    block.resize(XzBlockBound(size));
  } catch (const std::bad_alloc&) {
    return XzBlockStatus::OutOfMemory;
  }
  size_t produced = 0;
  lzma_ret result =
      lzma_block_buffer_encode(&header, nullptr, data, size, block.data(), &produced, block.size());
  if (result == LZMA_MEM_ERROR) return XzBlockStatus::OutOfMemory;
  if (result != LZMA_OK) return XzBlockStatus::Failed;
  block.resize(produced);
  unpaddedSize = lzma_block_unpadded_size(&header);
  return unpaddedSize != 0 ? XzBlockStatus::Done : XzBlockStatus::Failed;
}

void XzStreamEnd::AddBlock(uint64_t unpaddedSize, uint64_t uncompressedSize) {
  records_.push_back({unpaddedSize, uncompressedSize});
}

bool XzStreamEnd::Encode(std::vector<unsigned char>& bytes) const {
  bytes.clear();
  lzma_index* index = lzma_index_init(nullptr);
  if (index == nullptr) return false;
  bool encoded = false;
  try {
    bool added = true;
    for (const Record& record : records_) {
      if (lzma_index_append(index, nullptr, record.unpaddedSize, record.uncompressedSize) !=
          LZMA_OK) {
        added = false;
        break;
      }
    }
    lzma_stream_flags flags{};
    flags.version = 0;
    flags.check = StreamCheck;
    flags.backward_size = lzma_index_size(index);
    size_t indexSize = static_cast<size_t>(flags.backward_size);
    if (added) {
      bytes.resize(indexSize + LZMA_STREAM_HEADER_SIZE);
      size_t position = 0;
      encoded = lzma_index_buffer_encode(index, bytes.data(), &position, indexSize) == LZMA_OK &&
                position == indexSize &&
                lzma_stream_footer_encode(&flags, bytes.data() + indexSize) == LZMA_OK;
    }
  } catch (const std::bad_alloc&) {
    encoded = false;
  }
  lzma_index_end(index, nullptr);
  if (!encoded) bytes.clear();
  return encoded;
}
