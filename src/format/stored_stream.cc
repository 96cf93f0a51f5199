#include "format/stored_stream.h"

#include "format/payload_format.h"

bool DecodeStoredStream(const unsigned char* stored, uint32_t storedSize, unsigned char* contents,
                        uint32_t inflatedSize, XzBlocksDecoder decodeXzBlocks) {
  if (StoredStreamCodec(stored, storedSize) == StoredCodec::Xz) {
    return DecodeXzStoredStream(stored, storedSize, contents, inflatedSize, decodeXzBlocks) ==
           XzFault::None;
  }
  return InflateStoredStream(stored, storedSize, contents, inflatedSize);
}
