// The JSON document that list --json and verify --json print: one object describing a
// launcher file's payload, signature and branding. Its fields are documented in the
// manual page and kept stable; new fields may be added, none renamed or removed.
#ifndef STAGELIFT_PACK_JSON_REPORT_H_
#define STAGELIFT_PACK_JSON_REPORT_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "container/signature_digest.h"
#include "container/stored_imports.h"
#include "format/payload_format.h"
#include "format/pe_image.h"
#include "image/branding.h"

struct PayloadReport {
  std::string path;  // the launcher file as the command line named it
  // Whether the payload's trailer and directory were read; without them only `path`
  // and verify's `problem` say anything.
  bool opened = false;
  PayloadTrailer trailer;
  uint64_t fileSize = 0;
  std::vector<PayloadEntry> rows;
  // Each row's codec ("zlib", "xz"; null when its stream cannot be read), as RowCodec.
  std::vector<const char*> codecs;
  // Each row's group (PayloadGroupReader::GroupNumber): from 1, 0 for an ordinary row.
  std::vector<uint32_t> groups;
  // verify's document: whether every row inflated as the launcher reads it, and one
  // entry per row, empty when it did, else what is wrong with it.
  bool verify = false;
  bool verified = false;
  std::string problem;  // verify's reason for refusing the file, "" when verified
  std::vector<std::string> problems;
  // verify's document: the libraries the stored programs and libraries import that are
  // neither stored nor Windows' own, and the files whose import table is malformed.
  ImportCheck imports;
  PeCertificateStatus signature = PeCertificateStatus::NotAnImage;
  PeCertificateTable table;
  SignatureDigest digest;
  BrandingSummary branding;
};

// The document for `report`, indented by two spaces, with a final newline. Text that is
// not UTF-8 (a damaged row's name) has each byte that breaks it replaced by U+FFFD; such
// a row also carries its name's bytes in hexadecimal. Every control character (C0, DEL,
// C1) and every bidirectional control in a text is written as a \u escape, so the
// document can be printed as it stands.
std::string PayloadReportJson(const PayloadReport& report);

#endif  // STAGELIFT_PACK_JSON_REPORT_H_
