// The import check's warnings as pack and verify print them: every library the
// payload's programs and libraries would not find.
#ifndef STAGELIFT_PACK_IMPORT_WARNINGS_H_
#define STAGELIFT_PACK_IMPORT_WARNINGS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "container/stored_imports.h"

// Prints a warning for every missing import and every malformed table of `check`.
void WarnAboutImports(const ImportCheck& check);

#endif  // STAGELIFT_PACK_IMPORT_WARNINGS_H_
