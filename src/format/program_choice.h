// Which stored file the launcher starts, and how: the rule that the launcher, the
// packer's pack, list, verify and --json, and the fuzzers share. The default is the last
// row whose name ends in ".exe". A vendor may name the program instead (the vendor texts
// resource's program name, format/vendor_texts.h): an ".exe", started as the default one
// is, or an ".msi", which the system's msiexec.exe installs. Portable; allocates nothing.
#ifndef STAGELIFT_FORMAT_PROGRAM_CHOICE_H_
#define STAGELIFT_FORMAT_PROGRAM_CHOICE_H_

#include <stddef.h>
#include <stdint.h>

// How a stored file is started: not at all, as a program of its own, or as a Windows
// Installer package through msiexec.exe.
enum class ProgramKind { None, Exe, Msi };

// The kind a name's extension gives: ".exe" Exe, ".msi" Msi (ASCII case ignored), None
// for any other name and for one without a '.'. The `length` bytes at `name` are read.
ProgramKind ProgramKindOf(const char* name, size_t length);

// Whether the `length` bytes at `name` may be a vendor's program name: a name that may be
// stored (ClassifyEntryName finds no fault) whose kind is Exe or Msi.
bool ProgramNameIsValid(const char* name, size_t length);

// A payload's stored names, in row order: `nameAt(context, index, length)` gives row
// `index`'s name and sets `length` to its length in bytes.
struct StoredNames {
  const void* context = nullptr;
  size_t count = 0;
  const char* (*nameAt)(const void* context, size_t index, size_t& length) = nullptr;
};

// The row the launcher starts. Without a program name (`wanted` null or `wantedLength`
// 0): the last row whose name is an ".exe". With one: the last row whose name equals it,
// ASCII letter case ignored (the last, since a later row of the same name replaces the
// earlier's file), whatever its kind. The packer writes the stored name itself as the
// program name, after it has found the row by FindStoredName, so the launcher needs no
// case table of its own. names.count when there is no such row: the launcher starts
// nothing.
size_t ChooseProgramRow(const StoredNames& names, const char* wanted, size_t wantedLength);

// The row whose name a vendor's NAME names, as extract matches a NAME: the first whose
// name equals it with letter case ignored as Windows file names ignore it
// (NamesEqualIgnoringCase); names.count when none does.
size_t FindStoredName(const StoredNames& names, const char* wanted, size_t wantedLength);

// The same over the `count` rows of a payload directory (ReadPayloadDirectory's block),
// each name taken up to its field's first NUL (all 64 bytes without one).
size_t ChooseProgramRowOfDirectory(const unsigned char* directory, uint32_t count,
                                   const char* wanted, size_t wantedLength);

#endif  // STAGELIFT_FORMAT_PROGRAM_CHOICE_H_
