#include "support/xz_bytes.h"

#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>

#include "format/little_endian.h"
#include "format/xz_stream.h"

namespace {

// The encoder refusing what a test asks for is the test's own fault: it stops there.
void Require(bool condition, const char* what) {
  if (condition) return;
  fprintf(stderr, "XzCompress: liblzma refused the %s\n", what);
  abort();
}

// Writes the header of the block that `block` encoded at `start` of `out` again, with
// the sizes and the dictionary claim that `options` ask for; `block` is left with its
// sizes known and the new header's size, for the index record.
void RewriteBlockHeader(Bytes& out, size_t start, const XzOptions& options, lzma_block& block) {
  const uint32_t oldSize = block.header_size;
  const lzma_vli compressed = block.compressed_size, uncompressed = block.uncompressed_size;
  if (options.claimedDictionary != 0) {
    for (lzma_filter* filter = block.filters; filter->id != LZMA_VLI_UNKNOWN; ++filter) {
      if (filter->id == LZMA_FILTER_LZMA2) {
        static_cast<lzma_options_lzma*>(filter->options)->dict_size = options.claimedDictionary;
      }
    }
  }
  if (!options.statesCompressedSize) block.compressed_size = LZMA_VLI_UNKNOWN;
  if (!options.statesUncompressedSize) block.uncompressed_size = LZMA_VLI_UNKNOWN;
  Require(lzma_block_header_size(&block) == LZMA_OK, "block header's size");
  Bytes header(block.header_size);
  Require(lzma_block_header_encode(&block, header.data()) == LZMA_OK, "block header");
  out.erase(out.begin() + static_cast<ptrdiff_t>(start),
            out.begin() + static_cast<ptrdiff_t>(start + oldSize));
  out.insert(out.begin() + static_cast<ptrdiff_t>(start), header.begin(), header.end());
  block.compressed_size = compressed;
  block.uncompressed_size = uncompressed;
}

}  // namespace

Bytes XzCompress(const Bytes& data, const XzOptions& options) {
  lzma_stream_flags flags = {};
  flags.version = 0;
  flags.check = static_cast<lzma_check>(options.check);
  Bytes out(LZMA_STREAM_HEADER_SIZE);
  Require(lzma_stream_header_encode(&flags, out.data()) == LZMA_OK, "stream header");
  lzma_index* index = lzma_index_init(nullptr);
  Require(index != nullptr, "index");
  for (size_t at = 0; at < data.size(); at += options.blockSize) {
    size_t size = data.size() - at < options.blockSize ? data.size() - at : options.blockSize;
    lzma_options_lzma lzma2;
    Require(!lzma_lzma_preset(&lzma2, options.preset), "preset");
    lzma2.dict_size = options.dictionarySize != 0 ? options.dictionarySize
                                                  : XzDictionaryCap(static_cast<uint32_t>(size));
    lzma_filter filters[3] = {};
    int last = 0;
    lzma_options_bcj bcj = {};
    bcj.start_offset = options.x86StartOffset;
    if (options.x86) {
      filters[last].id = LZMA_FILTER_X86;
      filters[last++].options = options.x86StartOffset != 0 ? &bcj : nullptr;
    }
    filters[last].id = LZMA_FILTER_LZMA2;
    filters[last].options = &lzma2;
    filters[last + 1].id = LZMA_VLI_UNKNOWN;
    lzma_block block = {};
    block.version = 0;
    block.check = flags.check;
    block.filters = filters;
    size_t start = out.size();
    out.resize(start + lzma_block_buffer_bound(size));
    size_t position = start;
    Require(lzma_block_buffer_encode(&block, nullptr, data.data() + at, size, out.data(), &position,
                                     out.size()) == LZMA_OK,
            "block");
    out.resize(position);
    if (!options.statesCompressedSize || !options.statesUncompressedSize ||
        options.claimedDictionary != 0) {
      RewriteBlockHeader(out, start, options, block);
    }
    Require(lzma_index_append(index, nullptr, lzma_block_unpadded_size(&block),
                              block.uncompressed_size) == LZMA_OK,
            "index record");
  }
  size_t start = out.size();
  out.resize(start + lzma_index_size(index));
  size_t position = start;
  Require(lzma_index_buffer_encode(index, out.data(), &position, out.size()) == LZMA_OK,
          "index bytes");
  flags.backward_size = lzma_index_size(index);
  lzma_index_end(index, nullptr);
  out.resize(position + LZMA_STREAM_HEADER_SIZE);
  Require(lzma_stream_footer_encode(&flags, out.data() + position) == LZMA_OK, "footer");
  return out;
}

size_t XzIndexOffset(const Bytes& stream) {
  uint32_t backward = LoadU32(stream.data() + stream.size() - 8);
  return stream.size() - 12 - (static_cast<size_t>(backward) + 1) * 4;
}

uint32_t Crc32Of(const unsigned char* bytes, size_t size) { return lzma_crc32(bytes, size, 0); }

void ResealCrc32(Bytes& bytes, size_t offset, size_t size) {
  StoreU32(bytes.data() + offset + size - 4, lzma_crc32(bytes.data() + offset, size - 4, 0));
}
