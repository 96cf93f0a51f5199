#include "cleanup/pending_list.h"

#include <stdlib.h>
#include <string.h>

namespace {

size_t Length(const char16_t* text) {
  size_t length = 0;
  while (text[length] != u'\0') ++length;
  return length;
}

int Compare(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (*a == u'\0') return 0;
  }
}

int CompareSources(const void* a, const void* b) {
  return Compare(*static_cast<const char16_t* const*>(a), *static_cast<const char16_t* const*>(b));
}

// Whether `source` (of `length` units, not terminated in place) is one of the sorted
// sources.
bool IsOneOf(const char16_t* source, size_t length, const char16_t* const* sorted, size_t count) {
  size_t low = 0;
  size_t high = count;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const char16_t* candidate = sorted[middle];
    int order = 0;
    size_t i = 0;
    for (; i < length; ++i) {
      if (candidate[i] != source[i]) {
        // A candidate that ends first (its terminator) orders before.
        order = candidate[i] < source[i] ? -1 : 1;
        break;
      }
    }
    if (order == 0 && candidate[length] != u'\0') order = 1;  // the candidate is longer
    if (order == 0) return true;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return false;
}

char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c; }

bool StartsWith(const char16_t* text, size_t length, const char16_t* prefix) {
  size_t i = 0;
  for (; prefix[i] != u'\0'; ++i) {
    if (i == length || FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
  }
  return true;
}

// The pairs of an understood list: the units they take (the final terminator not among
// them) and their number. False for a list that is not understood.
bool PairUnits(const char16_t* list, size_t length, size_t& pairUnits, size_t& pairs) {
  // Nothing, or a terminator or two alone: an empty list.
  if (length <= 2 && (length == 0 || list[0] == u'\0') && (length < 2 || list[1] == u'\0')) {
    pairUnits = 0;
    pairs = 0;
    return true;
  }
  if (list[length - 1] != u'\0') return false;  // text after the last terminator
  size_t strings = 0;
  for (size_t at = 0; at < length; ++at) {
    if (list[at] == u'\0') ++strings;
  }
  size_t units = length;
  if (strings % 2 != 0) {
    // The final terminator: the last string, empty, after the last pair.
    if (list[length - 2] != u'\0') return false;
    units = length - 1;
  }
  // A pair's source is never empty: the platform stops at an empty one, so that pairs
  // after it would never be carried out.
  for (size_t at = 0; at < units;) {
    if (list[at] == u'\0') return false;
    at += Length(list + at) + 1;
    at += Length(list + at) + 1;
  }
  pairUnits = units;
  pairs = strings / 2;
  return true;
}

}  // namespace

bool CountPendingPairs(const char16_t* list, size_t length, size_t& pairs) {
  size_t units = 0;
  return PairUnits(list, length, units, pairs);
}

void SortPendingSources(const char16_t** sources, size_t count) {
  if (count > 1) qsort(sources, count, sizeof sources[0], CompareSources);
}

bool AppendedPendingLength(const char16_t* list, size_t length, const char16_t* const* sources,
                           size_t count, size_t& appendedLength) {
  size_t units = 0;
  size_t pairs = 0;
  if (!PairUnits(list, length, units, pairs)) return false;
  const size_t limit = static_cast<size_t>(-1);
  size_t total = units + 1;
  for (size_t i = 0; i < count; ++i) {
    const size_t added = Length(sources[i]) + 2;
    if (added < 2 || added > limit - total) return false;
    total += added;
  }
  appendedLength = total;
  return true;
}

bool AppendPendingDeletions(const char16_t* list, size_t length, const char16_t* const* sources,
                            size_t count, char16_t* result, size_t capacity, size_t& resultLength) {
  size_t units = 0;
  size_t pairs = 0;
  size_t needed = 0;
  if (!PairUnits(list, length, units, pairs) ||
      !AppendedPendingLength(list, length, sources, count, needed) || needed > capacity) {
    return false;
  }
  if (units != 0) memcpy(result, list, units * sizeof(char16_t));
  size_t at = units;
  for (size_t i = 0; i < count; ++i) {
    const size_t n = Length(sources[i]);
    memcpy(result + at, sources[i], n * sizeof(char16_t));
    at += n;
    result[at++] = u'\0';  // the source's terminator
    result[at++] = u'\0';  // the empty target: a deletion
  }
  result[at++] = u'\0';
  resultLength = at;
  return true;
}

bool WithdrawPendingDeletions(const char16_t* list, size_t length,
                              const char16_t* const* sortedSources, size_t count, char16_t* result,
                              size_t& resultLength, size_t& withdrawn) {
  size_t units = 0;
  size_t pairs = 0;
  if (!PairUnits(list, length, units, pairs)) return false;
  size_t kept = 0;
  size_t removed = 0;
  size_t at = 0;
  for (size_t pair = 0; pair < pairs; ++pair) {
    const size_t source = at;
    const size_t sourceLength = Length(list + source);
    const size_t target = source + sourceLength + 1;
    const size_t end = target + Length(list + target) + 1;
    at = end;
    if (end == target + 1 && IsOneOf(list + source, sourceLength, sortedSources, count)) {
      ++removed;
      continue;
    }
    // The writes never overtake the reads: `kept` stays at or behind `source`.
    memmove(result + kept, list + source, (end - source) * sizeof(char16_t));
    kept += end - source;
  }
  if (kept != 0) result[kept++] = u'\0';
  resultLength = kept;
  withdrawn = removed;
  return true;
}

size_t CountPendingUnder(const char16_t* list, size_t length, const char16_t* prefix) {
  size_t units = 0;
  size_t pairs = 0;
  size_t found = 0;
  if (PairUnits(list, length, units, pairs)) {
    for (size_t at = 0; at < units;) {
      const size_t sourceLength = Length(list + at);
      if (StartsWith(list + at, sourceLength, prefix)) ++found;
      at += sourceLength + 1;
      at += Length(list + at) + 1;
    }
    return found;
  }
  // Every string, the one after the last terminator too.
  for (size_t start = 0; start < length;) {
    size_t end = start;
    while (end < length && list[end] != u'\0') ++end;
    if (StartsWith(list + start, end - start, prefix)) ++found;
    start = end + 1;
  }
  return found;
}
