// The request lines of the [Rename] section of WININIT.INI and the edit that puts
// one under the section's header. This is the whole of the file edit, apart from the
// platform: the fallback of the delayed move runs InsertRenameLine over a mapping of
// the file, and AddRenameLine is the same edit from one buffer into another.
//
// The edit: the line goes directly under the first exact "[Rename]\r\n" that stands
// before the first zero byte of the contents; without one, the header and the line
// are appended at the very end (after any zero bytes, and with no line break put in
// front). Nothing else changes.
//
// The withdrawal takes a run's own deletion lines out again, wherever they stand.
#ifndef STAGELIFT_CLEANUP_RENAME_LINE_H_
#define STAGELIFT_CLEANUP_RENAME_LINE_H_

#include <stddef.h>

// The section header, matched and written in exactly this form: 10 bytes.
constexpr char RenameSectionHeader[] = "[Rename]\r\n";
constexpr size_t RenameSectionHeaderLength = sizeof(RenameSectionHeader) - 1;

// The line buffer. A line built from two paths of at most 259 characters fits.
constexpr size_t RenameLineBufferSize = 1024;

// Builds the request line "target=source\r\n" in `line` of `capacity` bytes,
// terminated; the target reads "NUL" (deletion) when `target` is null. `lineLength`
// receives its length without the terminator. False when the line and its terminator
// need more than `capacity` bytes: nothing is cut short, `line` holds "" (when
// `capacity` is not 0) and `lineLength` is not written.
bool BuildRenameLine(char* line, size_t capacity, const char* source, const char* target,
                     size_t& lineLength);

// Finds the first header in the `length` bytes at `contents`, stopping at the first
// zero byte. True with `insertAt` the offset just past the header's CR LF; false
// when there is none before the first zero byte or the end (`insertAt` not written).
bool FindRenameSection(const char* contents, size_t length, size_t& insertAt);

// The edit in place. `buffer` holds `capacity` bytes, the old contents in the first
// `length` of them. True with `finalLength` the new length: `length` + `lineLength`
// when the header was found, `length` + 10 + `lineLength` when it was appended. False
// when `capacity` is short of that (or it would not be representable); `buffer` is
// then untouched and `finalLength` not written. Bytes beyond `finalLength` are left as
// they were.
bool InsertRenameLine(char* buffer, size_t capacity, size_t length, const char* line,
                      size_t lineLength, size_t& finalLength);

// The same edit from `contents` (`contentsLength` bytes) into `result` of `capacity`
// bytes, which must not overlap it. True with `resultLength` the new length; false,
// with `result` untouched and `resultLength` not written, when `capacity` is short of
// it.
bool AddRenameLine(const char* contents, size_t contentsLength, const char* line, size_t lineLength,
                   char* result, size_t capacity, size_t& resultLength);

// Orders `sources` (terminated) by their bytes, as RemoveRenameLines needs them.
void SortRenameSources(const char** sources, size_t count);

// The withdrawal in place: removes from the `length` bytes at `buffer` every whole line
// "NUL=<source>\r\n" whose source equals one of the `count` `sortedSources` (ordered by
// SortRenameSources) byte for byte and which starts at the beginning of the contents or
// right after a LF, as every line the edit above puts in does. Every other byte stays,
// in its order, zero bytes included. Returns the new length; `removed` receives the
// number of lines taken out.
size_t RemoveRenameLines(char* buffer, size_t length, const char* const* sortedSources,
                         size_t count, size_t& removed);

#endif  // STAGELIFT_CLEANUP_RENAME_LINE_H_
