// Whether the programs and libraries of a payload can be loaded on the user's machine:
// each library that a stored program or library imports must be stored beside it (the
// launcher extracts every file into one folder, which the loader searches first) or be
// one of Windows' own (windows_libraries.h). Portable: the packer's pack and verify read
// each file's imports through format/pe_imports.h and check them here, pack's from the
// input files where they lie (io/pack_file.h).
#ifndef STAGELIFT_PACK_STORED_IMPORTS_H_
#define STAGELIFT_PACK_STORED_IMPORTS_H_

#include <string>
#include <vector>

#include "format/pe_imports.h"
#include "io/pack_file.h"

struct ImportedLibrary {
  std::string name;  // as the import table gives it
  bool delayLoad = false;
  std::string key;  // LibraryKey(name), computed once as the table is read
};

// What the import reader found in one stored file.
struct FileImports {
  std::string name;  // the stored name
  PeImportStatus status = PeImportStatus::NotAnImage;
  PeImportFault fault;
  // Each library once (LibraryKey), in table order: an import before a delay-load of
  // the same library.
  std::vector<ImportedLibrary> libraries;
};

// Reads the imports of the stored file `name` from `source`.
FileImports ReadFileImports(const std::string& name, const PeImageSource& source);

// A library that `file` imports and that is neither stored nor Windows' own.
struct MissingImport {
  std::string file;
  std::string library;
  bool delayLoad = false;
};

// A file whose import table could not be read in full, `problem` in words.
struct UnreadableImports {
  std::string file;
  std::string problem;
};

struct ImportCheck {
  std::vector<MissingImport> missing;
  std::vector<UnreadableImports> unreadable;
};

// The import check (CheckStoredImports) over files on disk, as pack runs it: `names[i]`
// stored from `paths[i]`, each read where it lies (its headers and tables, not its
// length). A file that cannot be opened counts as no PE image (pack refuses it later, in
// its own words); one that cannot be read as one whose table is malformed (ReadFailed).
ImportCheck CheckInputImports(const std::vector<std::string>& names,
                              const std::vector<std::string>& paths);

// Checks the files that loading the payload's programs reaches. `files` has one entry
// per stored file, in row order. The files checked: every stored name ending in ".exe"
// or ".dll" (letter case ignored; the program among them), and, transitively, every
// stored file that a checked one imports; each once, however the imports loop. For each
// its missing libraries, in table order, and its fault when its table is malformed
// (whatever it names before the fault is checked too). A file that is no PE image has
// no imports. When two stored names fold alike, the later file is the one on disk.
ImportCheck CheckStoredImports(const std::vector<FileImports>& files);

// The warning for `missing`, as pack and verify print it: a program (a name ending in
// ".exe") will not start, and is to be linked with -static or get the library stored; a
// library will not load; a delay-loaded library fails at the first call into it.
std::string MissingImportMessage(const MissingImport& missing);

// The warning for `unreadable`.
std::string UnreadableImportsMessage(const UnreadableImports& unreadable);

// What `fault` (not None) says, in words: where in which directory, and what is wrong.
std::string DescribePeImportFault(const PeImportFault& fault);

#endif  // STAGELIFT_PACK_STORED_IMPORTS_H_
