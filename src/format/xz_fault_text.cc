// XzFaultText alone, so that a program that never words a fault (the launcher) links
// none of the words.
#include "format/xz_stream.h"

// The texts are string literals, so the caller never frees them. There is no default label, so a
// compiler's switch warning can point out an enumerator added without a text.
const char* XzFaultText(XzFault fault) {
  switch (fault) {
    case XzFault::None:
      return "no fault";
    case XzFault::Truncated:
      // At least 12 + 8 + 12 = 32 bytes are needed; 31 bytes with the right magic end here, with a
      // wrong one in StreamHeader, which is tested earlier.
      return "too short for a stream header, an index and a stream footer";
    case XzFault::StreamHeader:
      return "no valid stream header";
    case XzFault::StreamHeaderCrc:
      return "the stream header's CRC32 does not match";
    case XzFault::CheckType:
      return "its check is not CRC64";
    case XzFault::StreamPadding:
      return "stream padding after the stream footer";
    case XzFault::StreamFooter:
      return "the stored bytes do not end in a stream footer";
    case XzFault::StreamFooterCrc:
      return "the stream footer's CRC32 does not match";
    case XzFault::FlagsDiffer:
      return "the stream footer's flags differ from the header's";
    case XzFault::Index:
      return "the index is malformed";
    case XzFault::IndexCrc:
      return "the index's CRC32 does not match";
    case XzFault::BlockHeader:
      return "a block header is malformed";
    case XzFault::BlockHeaderCrc:
      return "a block header's CRC32 does not match";
    case XzFault::Filters:
      // Also the fault for an LZMA2 dictionary property above 40, or x86 properties of neither 0
      // nor 4 bytes.
      return "a block's filters are neither LZMA2 nor x86 and LZMA2";
    case XzFault::IndexDisagrees:
      return "a block's sizes disagree with the index";
    case XzFault::BlockPadding:
      return "a block's padding is not zero";
    case XzFault::StoredSize:
      // Also covers a block that would run past the index's start.
      return "the blocks do not end where the index starts (a second stream, or bytes "
             "between)";
    case XzFault::InflatedSize:
      return "the blocks' uncompressed sizes do not add up to the row's size";
    case XzFault::Data:
      return "a block's compressed data is damaged";
    case XzFault::DataSize:
      return "a block decodes to another size than its header says";
    case XzFault::Check:
      return "a block's CRC64 does not match";
    case XzFault::Memory:
      return "not enough memory to decode it";
  }
  // Reached only by a value with no case above, such as a cast integer.
  return "unknown fault";
}
