/*
 * Opens a launcher file with the reader the launcher itself uses and turns its bare refusals into
 * messages. That reader reports only success or failure, so after a refusal the code here works
 * out the cause by testing sizes and offsets itself. OpenPayload prints its message, while
 * DiagnoseRow returns one and, if the numbers look sound, inflates the stream again to get zlib's
 * own error code. OpenPayload comes first, since it yields the open file and the size that
 * DiagnoseRow needs.
 */
#include "payload_access.h"

#include <string.h>
#include <zlib.h>

#include "bootstrap/payload_reader.h"
#include "payload_layout.h"
#include "tool_output.h"

bool OpenPayload(const std::string& path, InputFile& file, PayloadTrailer& trailer,
                 HeapBuffer& directory, uint64_t& fileSize) {
  std::string error;
  if (!file.Open(path, error) || !file.Size(fileSize, error)) {
    Error(error);
    return false;
  }
  ReaderFile reader(file);
  if (!ReadPayloadTrailer(reader, trailer)) {
    // Testing for a short file first keeps the subtraction in the next branch from wrapping below
    // zero.
    if (fileSize < PayloadTrailerSize) {
      Error(path + ": " + std::to_string(fileSize) +
            " bytes long, shorter than a payload trailer (16 bytes)");
    } else if (fileSize - PayloadTrailerSize >= PayloadPositionLimit) {
      Error(path + ": its trailer would lie at 2 GiB or beyond, where the launcher cannot read");
    } else {
      Error(path +
            ": carries no payload (it does not end in a trailer with the magic "
            "\"LnPk\")");
    }
    return false;
  }
  if (!ReadPayloadDirectory(reader, trailer, directory)) {
    // The product is taken in 64 bits so that a huge entryCount shows up as too large instead of
    // wrapping to a small length.
    uint64_t length = static_cast<uint64_t>(trailer.entryCount) * PayloadEntrySize;
    if (length > 0xFFFFFFFFu) {
      Error(path + ": the trailer's entryCount " + std::to_string(trailer.entryCount) +
            " makes a directory of 4 GiB or more");
    } else if (trailer.directoryOffset >= PayloadPositionLimit) {
      Error(path + ": the directory starts at " + std::to_string(trailer.directoryOffset) +
            ", at 2 GiB or beyond, where the launcher cannot read");
    } else if (trailer.directoryOffset + length > fileSize) {
      Error(path + ": the directory (" + std::to_string(trailer.entryCount) + " rows, " +
            std::to_string(length) + " bytes at offset " + std::to_string(trailer.directoryOffset) +
            ") runs past the end of the file (" + std::to_string(fileSize) + " bytes)");
    } else {
      Error(path + ": cannot read the directory (" + std::to_string(length) +
            " bytes): out of memory");
    }
    return false;
  }
  return true;
}

std::string RowName(const PayloadEntry& entry) {
  const void* end = memchr(entry.name, '\0', PayloadNameSize);
  size_t length = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - entry.name)
                                 : PayloadNameSize;
  return std::string(entry.name, length);
}

std::string DiagnoseRow(const InputFile& file, const PayloadEntry& entry, uint64_t fileSize) {
  // This comes before RowName, which would accept a full field and hide the missing terminator.
  if (memchr(entry.name, '\0', PayloadNameSize) == nullptr) {
    return "its name field holds no NUL among its 64 bytes";
  }
  std::string error;
  if (!CheckEntryName(RowName(entry), error)) return error;
  if (entry.streamOffset >= PayloadPositionLimit) {
    return "its stream starts at " + std::to_string(entry.streamOffset) +
           ", at 2 GiB or beyond, where the launcher cannot read";
  }
  // Widened before the addition because 32 bits could wrap: offset 0x7FFFFFF0 plus 0x90000000
  // bytes is 0x10FFFFFF0, which would shrink to 0x0FFFFFF0 and seem to fit.
  if (static_cast<uint64_t>(entry.streamOffset) + entry.storedSize > fileSize) {
    return "its stream (" + std::to_string(entry.storedSize) + " bytes at offset " +
           std::to_string(entry.streamOffset) + ") runs past the end of the file (" +
           std::to_string(fileSize) + " bytes)";
  }
  HeapBuffer stored;
  HeapBuffer contents;
  if (!stored.Allocate(entry.storedSize) || !contents.Allocate(entry.inflatedSize)) {
    return "not enough memory to inflate it (" + std::to_string(entry.storedSize) + " + " +
           std::to_string(entry.inflatedSize) + " bytes)";
  }
  if (!file.ReadFully(entry.streamOffset, entry.storedSize, stored.get(), error)) return error;
  // zlib reads this as the room in the buffer and overwrites it with the bytes produced, so a row
  // claiming 100 bytes whose stream yields 60 returns Z_OK and is caught only by the comparison
  // below.
  uLongf produced = entry.inflatedSize;
  int result = uncompress(contents.get(), &produced, stored.get(), entry.storedSize);
  switch (result) {
    case Z_OK:
      if (produced != entry.inflatedSize) {
        return "its stream ends after " + std::to_string(produced) + " of its " +
               std::to_string(entry.inflatedSize) + " bytes";
      }
      // The checks above passed, so no narrower cause can be named.
      return "the launcher's reader refuses it";
    case Z_BUF_ERROR:
      return "its stream inflates to more than its " + std::to_string(entry.inflatedSize) +
             " bytes, or is cut short";
    case Z_DATA_ERROR:
      return "its stream is damaged or is no zlib stream (zlib: data error)";
    case Z_MEM_ERROR:
      return "not enough memory to inflate it";
    default:
      return "zlib refuses its stream (error " + std::to_string(result) + ")";
  }
}
