// The platform's delayed-move list as the tests read it back.
#ifndef STAGELIFT_TESTS_SUPPORT_WIN_PENDING_RENAMES_H_
#define STAGELIFT_TESTS_SUPPORT_WIN_PENDING_RENAMES_H_

#include <string>
#include <utility>
#include <vector>

// The list's (source, target) pairs in the order recorded; a deletion's target is empty.
// Each source is the path as recorded, after "\??\". Fails the test when the key cannot
// be opened.
std::vector<std::pair<std::string, std::string>> PendingRenames();

// Whether the list asks for `path` (as given, without "\??\") to be deleted.
bool IsPendingDeletion(const std::string& path);

// The short form of an existing path; "" (the test failed) when there is none.
std::string ShortPathOf(const std::string& path);

// The requests for the restart that name a path under `directory` (a full path ending in
// a backslash, in its long or its short form, letter case aside): the delayed-move
// list's sources, and "WinInit.Ini: <directory>" when the Windows directory's
// WinInit.Ini names it.
std::vector<std::string> RestartRequestsUnder(const std::string& directory);

#endif  // STAGELIFT_TESTS_SUPPORT_WIN_PENDING_RENAMES_H_
