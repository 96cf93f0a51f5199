#include "format/pe_certificate_text.h"

#include <stdio.h>

void DescribePeCertificateTable(PeCertificateStatus status, const PeCertificateTable& table,
                                uint64_t fileLength, char (&text)[PeCertificateDescriptionSize]) {
  unsigned long long size = table.size, offset = table.offset, length = fileLength;
  unsigned long long end = static_cast<unsigned long long>(table.offset) + table.size;
  const char* const named =
      "its security directory names a certificate table of %llu bytes at offset %llu";
  char start[128];
  snprintf(start, sizeof start, named, size, offset);
  switch (status) {
    case PeCertificateStatus::Overflow:
      snprintf(text, sizeof text, "%s, which would end beyond 4 GiB", start);
      return;
    case PeCertificateStatus::PastEnd:
      snprintf(text, sizeof text, "%s, which runs past the end of the file (%llu bytes)", start,
               length);
      return;
    case PeCertificateStatus::InHeaders:
      snprintf(text, sizeof text, "%s, which starts inside the headers (their first %lu bytes)",
               start, static_cast<unsigned long>(table.headersEnd));
      return;
    case PeCertificateStatus::TooShort:
      snprintf(text, sizeof text, "%s, shorter than the 8-byte header of a certificate", start);
      return;
    case PeCertificateStatus::NotAtEnd:
      snprintf(text, sizeof text,
               "the certificate table (%llu bytes at offset %llu) does not end at the end of the "
               "file: %llu bytes follow it (were they appended after signing?)",
               size, offset, length - end);
      return;
    default:
      snprintf(text, sizeof text, "its certificate table is sound");
      return;
  }
}
