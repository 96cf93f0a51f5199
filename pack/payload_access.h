// Opening a launcher file's payload for the commands that read one (list, verify), through
// the launcher's own reader, and saying in words why a file or a row is refused.
#ifndef STAGELIFT_PACK_PAYLOAD_ACCESS_H_
#define STAGELIFT_PACK_PAYLOAD_ACCESS_H_

#include <stdint.h>

#include <string>

#include "bootstrap/heap_buffer.h"
#include "bootstrap/payload_format.h"
#include "pack_file.h"

// Opens `path` and reads its trailer and directory through the launcher's reader. On
// failure prints why and returns false.
bool OpenPayload(const std::string& path, InputFile& file, PayloadTrailer& trailer,
                 HeapBuffer& directory, uint64_t& fileSize);

// A row's name: its field up to the first NUL, or all 64 bytes when it holds none.
std::string RowName(const PayloadEntry& entry);

// Why InflatePayloadEntry refused `entry`, in words.
std::string DiagnoseRow(const InputFile& file, const PayloadEntry& entry, uint64_t fileSize);

#endif  // STAGELIFT_PACK_PAYLOAD_ACCESS_H_
