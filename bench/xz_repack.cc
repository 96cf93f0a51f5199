// The launcher benchmark's way to try other block sizes than the packer's: copies a packed
// launcher with every row's file stored again as one .xz stream, as the packer's xz
// codec stores it (blocks of 8 MiB, CRC64, both sizes in each block header, a dictionary
// no larger than its block, the x86 filter for files that begin as a PE or ELF image),
// at preset 9, its blocks compressed on up to 8 processors. Built, not tested.
//
//   xz_repack INPUT OUTPUT [BLOCK-MIB]   (blocks of 8 MiB unless given, for trying others)
#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "format/payload_format.h"
#include "format/xz_stream.h"

namespace {

using Bytes = std::vector<unsigned char>;
size_t BlockSize = 8u << 20;

bool StartsAsCode(const Bytes& data) {
  return (data.size() >= 2 && data[0] == 'M' && data[1] == 'Z') ||
         (data.size() >= 4 && memcmp(data.data(),
                                     "\x7f"
                                     "ELF",
                                     4) == 0);
}

// One block: its header, data, padding and check, and its index record's two sizes.
struct EncodedBlock {
  Bytes bytes;
  lzma_vli unpaddedSize = 0;
  lzma_vli uncompressedSize = 0;
  bool ok = false;
};

EncodedBlock EncodeBlock(const unsigned char* data, size_t size, bool x86) {
  EncodedBlock encoded;
  lzma_options_lzma lzma2;
  if (lzma_lzma_preset(&lzma2, 9)) return encoded;
  lzma2.dict_size =
      std::min<uint32_t>(lzma2.dict_size, XzDictionaryCap(static_cast<uint32_t>(size)));
  lzma_filter filters[3] = {};
  int last = 0;
  if (x86) filters[last++].id = LZMA_FILTER_X86;
  filters[last].id = LZMA_FILTER_LZMA2;
  filters[last].options = &lzma2;
  filters[last + 1].id = LZMA_VLI_UNKNOWN;
  lzma_block block = {};
  block.check = LZMA_CHECK_CRC64;
  block.filters = filters;
  encoded.bytes.resize(lzma_block_buffer_bound(size));
  size_t position = 0;
  if (lzma_block_buffer_encode(&block, nullptr, data, size, encoded.bytes.data(), &position,
                               encoded.bytes.size()) != LZMA_OK) {
    return encoded;
  }
  encoded.bytes.resize(position);
  encoded.unpaddedSize = lzma_block_unpadded_size(&block);
  encoded.uncompressedSize = block.uncompressed_size;
  encoded.ok = true;
  return encoded;
}

bool EncodeFile(const Bytes& data, Bytes& out) {
  bool x86 = StartsAsCode(data);
  size_t count = (data.size() + BlockSize - 1) / BlockSize;
  std::vector<EncodedBlock> blocks(count);
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  // At most 8 workers: the machine is often shared.
  unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < threads && t < count; ++t) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < count;) {
        size_t at = i * BlockSize;
        blocks[i] = EncodeBlock(data.data() + at, std::min(BlockSize, data.size() - at), x86);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  lzma_stream_flags flags = {};
  flags.check = LZMA_CHECK_CRC64;
  out.assign(LZMA_STREAM_HEADER_SIZE, 0);
  if (lzma_stream_header_encode(&flags, out.data()) != LZMA_OK) return false;
  lzma_index* index = lzma_index_init(nullptr);
  if (index == nullptr) return false;
  bool ok = true;
  for (const EncodedBlock& block : blocks) {
    ok = ok && block.ok &&
         lzma_index_append(index, nullptr, block.unpaddedSize, block.uncompressedSize) == LZMA_OK;
    out.insert(out.end(), block.bytes.begin(), block.bytes.end());
  }
  size_t position = out.size();
  out.resize(position + lzma_index_size(index) + LZMA_STREAM_HEADER_SIZE);
  ok = ok && lzma_index_buffer_encode(index, out.data(), &position, out.size()) == LZMA_OK;
  flags.backward_size = lzma_index_size(index);
  lzma_index_end(index, nullptr);
  return ok && lzma_stream_footer_encode(&flags, out.data() + position) == LZMA_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: xz_repack INPUT OUTPUT [BLOCK-MIB]\n");
    return 2;
  }
  if (argc == 4) BlockSize = static_cast<size_t>(atoi(argv[3])) << 20;
  std::ifstream in(argv[1], std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PayloadTrailer trailer;
  if (file.size() < PayloadTrailerSize ||
      !DecodePayloadTrailer(file.data() + file.size() - PayloadTrailerSize, trailer)) {
    fprintf(stderr, "xz_repack: %s ends in no trailer\n", argv[1]);
    return 1;
  }
  Bytes out(file.begin(), file.begin() + trailer.payloadStart);
  Bytes directory;
  for (uint32_t i = 0; i < trailer.entryCount; ++i) {
    PayloadEntry entry;
    PayloadRow::At(file.data() + trailer.directoryOffset, i).Decode(entry);
    Bytes contents(entry.inflatedSize);
    Bytes stream;
    if (!InflateStoredStream(file.data() + entry.streamOffset, entry.storedSize, contents.data(),
                             entry.inflatedSize) ||
        !EncodeFile(contents, stream)) {
      fprintf(stderr, "xz_repack: row %u cannot be stored again\n", i);
      return 1;
    }
    entry.streamOffset = static_cast<uint32_t>(out.size());
    entry.storedSize = static_cast<uint32_t>(stream.size());
    out.insert(out.end(), stream.begin(), stream.end());
    unsigned char row[PayloadEntrySize];
    EncodePayloadEntry(entry, row);
    directory.insert(directory.end(), row, row + PayloadEntrySize);
  }
  trailer.directoryOffset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), directory.begin(), directory.end());
  unsigned char bytes[PayloadTrailerSize];
  EncodePayloadTrailer(trailer, bytes);
  out.insert(out.end(), bytes, bytes + PayloadTrailerSize);
  std::ofstream(argv[2], std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return 0;
}
