// The import check as pack and verify run it: reading each stored file's imports and
// warning of every library the payload's programs and libraries would not find.
#ifndef STAGELIFT_PACK_IMPORT_WARNINGS_H_
#define STAGELIFT_PACK_IMPORT_WARNINGS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "container/stored_imports.h"
#include "io/pack_file.h"

// The import check over files on disk: `names[i]` stored from `paths[i]`, each read
// where it lies (its headers and tables, not its length). A file that cannot be opened
// counts as no PE image (pack refuses it later, in its own words); one that cannot be
// read as one whose table is malformed (ReadFailed).
ImportCheck CheckInputImports(const std::vector<std::string>& names,
                              const std::vector<std::string>& paths);

// Prints a warning for every missing import and every malformed table of `check`.
void WarnAboutImports(const ImportCheck& check);

#endif  // STAGELIFT_PACK_IMPORT_WARNINGS_H_
