// Building a payload in memory: the bytes a launcher image is followed by.
//
// The packer and the launcher's end-to-end tests make their payloads through this one
// function, so every payload they produce keeps the writer's obligations of the
// container (bootstrap/payload_format.h): names the reader takes, every position below
// 0x80000000, the directory and the trailer last.
#ifndef STAGELIFT_PACK_PAYLOAD_WRITER_H_
#define STAGELIFT_PACK_PAYLOAD_WRITER_H_

#include <stdint.h>

#include <string>
#include <vector>

struct PackItem {
  std::string name;
  std::vector<unsigned char> contents;
};

// Compresses each item into one zlib stream (level 0-9), in parallel, rows in item order, and
// returns in `payload` the bytes to append to a launcher image of `imageLength` bytes: the streams,
// the directory, 0 to 7 zero bytes that make the whole file's length a multiple of 8 (as
// stagelift-pack writes it), the trailer (payloadStart = imageLength). False with a clear message
// in `error` when a writer's rule is broken (names, duplicates, positions >= 0x80000000).
//
// Names must be 1 to 63 characters, hold no '\\', '/', ':' or NUL, be neither "." nor ".."
// nor a reserved device name; two names that differ only in letter case (FindDuplicateName)
// count as duplicates, since Windows file names ignore case. The same items and level always give
// the same bytes, whatever the number of cores. On false `payload` holds nothing of use.
bool BuildPayload(uint32_t imageLength, const std::vector<PackItem>& items, int level,
                  std::vector<unsigned char>& payload, std::string& error);

#endif  // STAGELIFT_PACK_PAYLOAD_WRITER_H_
