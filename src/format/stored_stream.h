// A row's stored stream of either kind: zlib (the first kind) or .xz (xz_stream.h), told
// apart by its first bytes, so that one payload may hold both and a payload of zlib rows
// alone reads exactly as before.
#ifndef STAGELIFT_FORMAT_STORED_STREAM_H_
#define STAGELIFT_FORMAT_STORED_STREAM_H_

#include <stdint.h>

#include "format/xz_decoder.h"

// Decodes the `storedSize` bytes at `stored` into `contents`, which has room for exactly
// `inflatedSize` bytes: a zlib stream as InflateStoredStream does (bytes after its end
// are ignored), an .xz stream as DecodeXzStoredStream does with `decodeXzBlocks` (the
// stream must fill the stored bytes exactly). True only when the whole file was decoded
// and checked; on false `contents` holds nothing of use.
bool DecodeStoredStream(const unsigned char* stored, uint32_t storedSize, unsigned char* contents,
                        uint32_t inflatedSize,
                        XzBlocksDecoder decodeXzBlocks = DecodeXzBlocksInOrder);

#endif  // STAGELIFT_FORMAT_STORED_STREAM_H_
