// Taking the Authenticode signature off a launcher image held in memory, before a
// payload is appended to it: the old signature covers the image alone, so it cannot
// stay valid once the file grows, and a table left in the middle of the file would
// keep the payload's trailer from being found.
#ifndef STAGELIFT_PACK_SIGNATURE_STRIP_H_
#define STAGELIFT_PACK_SIGNATURE_STRIP_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "format/pe_certificate_text.h"
#include "format/pe_image.h"

// When `image` is a PE image whose security directory names a certificate table that
// ends at the end of the image, removes the table and the zero bytes (fewer than 8)
// that a signing tool put between the last section's raw data and the table, clears
// the security directory entry and sets the checksum of what remains; `removed` is
// then true. Leaves `image` as it is, with `removed` false, when it is not a PE image
// or is not signed. False, with the reason in `error` and `image` untouched, when the
// security directory names a table that a signed image cannot have (one that overflows,
// lies past the end or inside the headers, is too short, or ends before the end) or one
// that starts before the end of a section's raw data.
bool StripSignature(std::vector<unsigned char>& image, bool& removed, std::string& error);

// DescribePeCertificateTable's words as a string, for messages.
inline std::string DescribeCertificateTable(PeCertificateStatus status,
                                            const PeCertificateTable& table, uint64_t fileLength) {
  char text[PeCertificateDescriptionSize];
  DescribePeCertificateTable(status, table, fileLength, text);
  return text;
}

#endif  // STAGELIFT_PACK_SIGNATURE_STRIP_H_
