// Why a certificate table is refused, in words, for the packer's messages and the
// fuzzer. Apart from pe_image.cc, so that the launcher, which shows no such words,
// links none of it (a program takes from a static library only the members it refers
// to) and imports nothing for it.
#ifndef STAGELIFT_FORMAT_PE_CERTIFICATE_TEXT_H_
#define STAGELIFT_FORMAT_PE_CERTIFICATE_TEXT_H_

#include <stddef.h>
#include <stdint.h>

#include "format/pe_image.h"

// Room for any text DescribePeCertificateTable writes, its terminating NUL included.
constexpr size_t PeCertificateDescriptionSize = 256;

// Why a faulty table (`status` and `table` from LocatePeCertificateTable, the file
// `fileLength` bytes long) is refused, in words, as a NUL-terminated text in `text`:
// "its security directory names a certificate table of 1480 bytes at offset 206328,
// which ...". For a status that is not faulty, a text that says the table is sound.
void DescribePeCertificateTable(PeCertificateStatus status, const PeCertificateTable& table,
                                uint64_t fileLength, char (&text)[PeCertificateDescriptionSize]);

#endif  // STAGELIFT_FORMAT_PE_CERTIFICATE_TEXT_H_
