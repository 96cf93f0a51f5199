// The platform's delayed-move list as the launcher edits it directly: the value that
// the delayed move itself reads and rewrites whole on every request. It is UTF-16 text,
// a run of terminated strings in pairs, the source ("\??\" and a full path) and the
// target (empty for a deletion; a rename's may start with '!'), and one more terminator
// after the last pair. The platform carries the pairs out in order at the next start.
//
// The edits here let one run record all its deletions with one rewrite of the list, and
// withdraw them again with one more, however many entries other programs left there:
// each edit is one pass over the list. Nothing here touches the platform.
//
// A list is taken as the platform writes it, and also without the final terminator. Text
// after the last terminator, or an odd number of strings, is a list these edits do not
// understand: they refuse it, and the caller leaves it as it is.
#ifndef STAGELIFT_CLEANUP_PENDING_LIST_H_
#define STAGELIFT_CLEANUP_PENDING_LIST_H_

#include <stddef.h>

// The prefix of every source the delayed move records, before the full path.
constexpr char16_t PendingSourcePrefix[] = u"\\??\\";
constexpr size_t PendingSourcePrefixLength = 4;

// The number of pairs in the `length` units at `list`. False when the list is not
// understood (see above); `pairs` is then not written.
bool CountPendingPairs(const char16_t* list, size_t length, size_t& pairs);

// Orders `sources` (terminated strings) by their units, as the edits below need them.
void SortPendingSources(const char16_t** sources, size_t count);

// The units the list needs after AppendPendingDeletions of `sources`: the old pairs, one
// (source, "") pair for each source, and the final terminator. False when the list is
// not understood or the count would not be representable.
bool AppendedPendingLength(const char16_t* list, size_t length, const char16_t* const* sources,
                           size_t count, size_t& appendedLength);

// Writes the list's pairs, then a deletion pair for each of the `count` sources in the
// order given, then the final terminator, into `result` of `capacity` units (which must
// not overlap the list). True with `resultLength` the units written. False when the list
// is not understood or `capacity` is short of AppendedPendingLength: `result` is then
// untouched and `resultLength` not written.
bool AppendPendingDeletions(const char16_t* list, size_t length, const char16_t* const* sources,
                            size_t count, char16_t* result, size_t capacity, size_t& resultLength);

// Removes every deletion pair (empty target) whose source equals one of the `count`
// `sortedSources` (ordered by SortPendingSources) exactly, unit for unit, and keeps every
// other pair as it was, in its order. Written into `result`, which may be `list` itself
// and needs at most `length` + 1 units (the terminator that a list without one gets).
// True with `resultLength` the new length (0 when no pair is left: the value can go) and
// `withdrawn` the number of pairs removed. False when the list is not understood:
// nothing is written.
bool WithdrawPendingDeletions(const char16_t* list, size_t length,
                              const char16_t* const* sortedSources, size_t count, char16_t* result,
                              size_t& resultLength, size_t& withdrawn);

// The number of pairs, of any kind, whose source starts with `prefix` (terminated),
// ASCII letters compared without their case, as the platform compares paths. For a list
// that is not understood, the number of strings that start with it: a list whose pairs
// cannot be told apart still shows what it names.
size_t CountPendingUnder(const char16_t* list, size_t length, const char16_t* prefix);

#endif  // STAGELIFT_CLEANUP_PENDING_LIST_H_
