// The payload container: the contract between the launcher and the tool that packs it.
//
// A launcher file holds, from its start: the executable image; one zlib stream per
// stored file; a directory of `entryCount` rows of 76 bytes; and a 16-byte trailer
// that forms the file's last 16 bytes. All fields are unsigned 32-bit little-endian.
// A signed launcher has, after the trailer, up to 7 zero bytes that align the file to
// 8 bytes and the certificate table that its security directory names (see
// ReadPayloadTrailer).
//
//   trailer  0 payloadStart  4 entryCount  8 directoryOffset  12 magic "LnPk"
//   row      0 streamOffset  4 storedSize  8 inflatedSize     12 name[64], NUL-terminated
//
// Every position a reader moves to lies below 0x80000000. The fields are read one by
// one from bytes, so nothing here depends on the host's byte order or struct layout.
#ifndef STAGELIFT_FORMAT_PAYLOAD_FORMAT_H_
#define STAGELIFT_FORMAT_PAYLOAD_FORMAT_H_

#include <stddef.h>
#include <stdint.h>

#include "format/little_endian.h"

constexpr uint32_t PayloadMagic = 0x6B506E4Cu;  // "LnPk" read as little-endian
constexpr uint32_t PayloadTrailerSize = 16;
constexpr uint32_t PayloadEntrySize = 76;
constexpr uint32_t PayloadNameSize = 64;                // at most 63 characters and a NUL
constexpr uint32_t PayloadPositionLimit = 0x80000000u;  // every position stays below
// The packer makes every launcher's length a multiple of this, as signing tools align
// the certificate table they append; a file packed otherwise and signed afterwards has
// fewer than this many zero bytes between the trailer and the table.
constexpr uint32_t PayloadFileAlignment = 8;

struct PayloadTrailer {
  uint32_t payloadStart;
  uint32_t entryCount;
  uint32_t directoryOffset;
  uint32_t magic;
  // Not stored: set by ReadPayloadTrailer. Both 0 for a trailer that ends the file.
  // For one found in front of a certificate table, the part of the file that the
  // signature covers and the payload may use, [signedStart, signedEnd): from the end
  // of the headers (SizeOfHeaders or the section table's end, whichever is larger; the
  // headers hold the fields the signature leaves out) up to the trailer's position.
  // The directory and every stream must lie inside it.
  uint32_t signedStart = 0;
  uint32_t signedEnd = 0;
};

struct PayloadEntry {
  uint32_t streamOffset;
  uint32_t storedSize;
  uint32_t inflatedSize;
  char name[PayloadNameSize];
};

// Decodes the 16 trailer bytes. True when the magic is "LnPk"; the other fields are
// taken as they stand.
bool DecodePayloadTrailer(const unsigned char* bytes, PayloadTrailer& trailer);
void EncodePayloadTrailer(const PayloadTrailer& trailer, unsigned char* bytes);

// Decodes one 76-byte row. The name field is copied whole, bytes after its NUL included.
void DecodePayloadEntry(const unsigned char* row, PayloadEntry& entry);
void EncodePayloadEntry(const PayloadEntry& entry, unsigned char* row);

// One row of a directory held in memory, its fields read where they lie: the one
// account of where a row keeps each field.
class PayloadRow {
 public:
  static constexpr size_t StreamOffsetAt = 0;
  static constexpr size_t StoredSizeAt = 4;
  static constexpr size_t InflatedSizeAt = 8;
  static constexpr size_t NameAt = 12;

  explicit PayloadRow(const unsigned char* row) : row_(row) {}

  // Row `index` of `directory`. The caller has checked that the directory holds more
  // than `index` rows.
  static PayloadRow At(const unsigned char* directory, uint32_t index) {
    return PayloadRow(directory + static_cast<size_t>(index) * PayloadEntrySize);
  }

  uint32_t streamOffset() const { return LoadU32(row_ + StreamOffsetAt); }
  uint32_t storedSize() const { return LoadU32(row_ + StoredSizeAt); }
  uint32_t inflatedSize() const { return LoadU32(row_ + InflatedSizeAt); }
  const unsigned char* nameField() const { return row_ + NameAt; }

  // The whole row, as DecodePayloadEntry.
  void Decode(PayloadEntry& entry) const { DecodePayloadEntry(row_, entry); }

 private:
  const unsigned char* row_;
};

// The directory's length in bytes, entryCount × 76, without wrap-around. False when it
// exceeds 0xFFFFFFFF.
bool PayloadDirectoryLength(uint32_t entryCount, uint32_t& length);

// Why a stored name is not a plain file name inside the work directory, the first that
// applies in this order; None when it is one. The launcher, the packer's verify and
// extract refuse a row for any fault, and the packer stores no name that has one.
enum class EntryNameFault {
  None,
  NoTerminator,  // a 64-byte field with no NUL
  Empty,
  HoldsNul,            // a NUL inside the name's own length
  NotUtf8,             // not well-formed UTF-8 (DecodeUtf8 finds a fault): stored names are UTF-8
  TooLong,             // 64 bytes or more: no room for the NUL
  Separator,           // '\\' or '/', a path into another directory
  Colon,               // ':', a drive, or a stream of another file
  DotName,             // "." or ".."
  Device,              // a reserved device name, which writing to would write to the device
  Forbidden,           // a C0 control character or one of < > " | ? *, which Windows refuses
  TrailingDotOrSpace,  // which Windows drops, so the file would get another name
  BidiControl,         // U+202A to U+202E or U+2066 to U+2069 (IsBidiControl), which make a
                       // name read as another ("setup\u202Etxt.exe" shows as "setupexe.txt")
};

// Classifies the `length` bytes at `name`. A reserved device name is CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9, and COM and LPT with a superscript 1, 2 or 3,
// in any letter case, with or without an extension, blanks before the extension
// ignored.
EntryNameFault ClassifyEntryName(const char* name, size_t length);

// The same for a row's whole 64-byte name field: NoTerminator without a NUL within it,
// otherwise the name before its first NUL. Nothing after the field is read.
EntryNameFault ClassifyEntryNameField(const char* field);

// Whether a name field names a plain file inside the work directory:
// ClassifyEntryNameField finds no fault.
bool IsSafeEntryName(const char* field);

// The same test for a terminated name that a writer is about to store.
bool IsSafeEntryNameText(const char* name);

// Whether a name makes its file the program to start: the text from its last '.' to
// its end equals ".exe", ASCII case ignored. A name without a '.' never qualifies.
bool IsProgramName(const char* name);

// Inflates one zlib stream of `storedSize` bytes into `contents`, which has room for
// exactly `inflatedSize` bytes. True only when the stream is complete, its checksum
// matches and it produced exactly `inflatedSize` bytes: a stream that ends early
// fails, so bytes it did not produce never pass for file contents.
bool InflateStoredStream(const unsigned char* stored, uint32_t storedSize, unsigned char* contents,
                         uint32_t inflatedSize);

#endif  // STAGELIFT_FORMAT_PAYLOAD_FORMAT_H_
