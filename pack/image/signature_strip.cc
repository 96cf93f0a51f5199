#include "image/signature_strip.h"

#include "image/byte_writer.h"
#include "image/section_name.h"

namespace {

// Empty when every section's raw data ends at or before `table`'s offset, as a signing
// tool lays the table out behind the image; otherwise why the table cannot be cut off
// (the file would end inside that section, and a payload appended after the cut would
// land inside its raw data).
std::string TableInSectionProblem(const std::vector<unsigned char>& image, const PeHeaders& headers,
                                  const PeCertificateTable& table) {
  for (uint16_t i = 0; i < headers.sectionCount; ++i) {
    PeSection section;
    if (!GetPeSection(image.data(), image.size(), headers, i, section)) break;
    if (section.sizeOfRawData == 0) continue;
    uint64_t sectionEnd = static_cast<uint64_t>(section.pointerToRawData) + section.sizeOfRawData;
    if (sectionEnd <= table.offset) continue;
    return "its certificate table (" + std::to_string(table.size) + " bytes at offset " +
           std::to_string(table.offset) + ") starts inside the raw data of section " +
           QuotedSectionName(section) + " (bytes " + std::to_string(section.pointerToRawData) +
           " to " + std::to_string(sectionEnd) + "), where no signing tool puts it";
  }
  return "";
}

// The end of the sections' raw data, and at least of the headers: what the image is
// without anything appended.
uint64_t SectionDataEnd(const std::vector<unsigned char>& image, const PeHeaders& headers) {
  uint64_t end = PeHeadersEnd(headers);
  for (uint16_t i = 0; i < headers.sectionCount; ++i) {
    PeSection section;
    if (!GetPeSection(image.data(), image.size(), headers, i, section)) break;
    if (section.sizeOfRawData == 0) continue;
    uint64_t sectionEnd = static_cast<uint64_t>(section.pointerToRawData) + section.sizeOfRawData;
    if (sectionEnd > end) end = sectionEnd;
  }
  return end;
}

}  // namespace

bool StripSignature(std::vector<unsigned char>& image, bool& removed, std::string& error) {
  removed = false;
  PeHeaders headers;
  if (!ParsePeHeaders(image.data(), image.size(), headers)) return true;
  PeCertificateTable table;
  PeCertificateStatus status =
      LocatePeCertificateTable(image.data(), image.size(), headers, image.size(), table);
  if (status == PeCertificateStatus::Unsigned) return true;
  if (status != PeCertificateStatus::AtEnd) {
    error = DescribeCertificateTable(status, table, image.size());
    return false;
  }
  error = TableInSectionProblem(image, headers, table);
  if (!error.empty()) return false;

  size_t length = table.offset;
  uint64_t dataEnd = SectionDataEnd(image, headers);
  size_t padding = 0;
  while (length - padding > dataEnd && padding < 7 && image[length - padding - 1] == 0) ++padding;
  if (length - padding != dataEnd) padding = 0;  // the zeros are the image's own
  // The table starts behind the headers (LocatePeCertificateTable refuses one inside
  // them), and padding is only taken off down to the sections' end, which is behind them
  // too: the fields written below are still in the image.
  image.resize(length - padding);
  PutLe32(image, table.entryOffset, 0);
  PutLe32(image, table.entryOffset + 4, 0);
  PutLe32(image, headers.checkSumOffset,
          ComputePeChecksum(image.data(), image.size(), headers.checkSumOffset));
  removed = true;
  return true;
}
