// The edits of the restart requests over arbitrary bytes: the delayed-move list (the
// bytes read as UTF-16 units) and WinInit.Ini's lines (the same bytes as they stand),
// each checked against the fuzzer's own account of the format. The first byte chooses
// which of the list's own strings become the run's sources.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cleanup/pending_list.h"
#include "cleanup/rename_line.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

struct Pair {
  std::u16string source;
  std::u16string target;
};

// The fuzzer's reading of a list: strings split at each terminator; the last unit must
// be one; an odd count must end in the empty final string; no source is empty.
bool Model(const std::u16string& list, std::vector<Pair>& pairs) {
  pairs.clear();
  if (list.size() <= 2 && list.find_first_not_of(u'\0') == std::u16string::npos) return true;
  if (list.back() != u'\0') return false;
  std::vector<std::u16string> strings;
  std::u16string current;
  for (char16_t c : list) {
    if (c == u'\0') {
      strings.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (strings.size() % 2 != 0) {
    if (!strings.back().empty()) return false;
    strings.pop_back();
  }
  for (size_t i = 0; i < strings.size(); i += 2) {
    if (strings[i].empty()) return false;
    pairs.push_back({strings[i], strings[i + 1]});
  }
  return true;
}

std::u16string Written(const std::vector<Pair>& pairs) {
  std::u16string list;
  for (const Pair& pair : pairs) list += pair.source + u'\0' + pair.target + u'\0';
  if (!list.empty()) list += u'\0';
  return list;
}

bool StartsWithFolded(const std::u16string& text, const std::u16string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i];
    char16_t b = prefix[i];
    if (a >= u'a' && a <= u'z') a -= 32;
    if (b >= u'a' && b <= u'z') b -= 32;
    if (a != b) return false;
  }
  return true;
}

void FuzzList(uint8_t choice, const std::u16string& list) {
  std::vector<Pair> pairs;
  const bool understood = Model(list, pairs);
  size_t count = 0;
  Check(CountPendingPairs(list.data(), list.size(), count) == understood);
  if (!understood) {
    std::u16string buffer = list + u'x';
    size_t length = 0;
    size_t withdrawn = 0;
    const char16_t* none[] = {u"x"};
    Check(!WithdrawPendingDeletions(buffer.data(), list.size(), none, 1, &buffer[0], length,
                                    withdrawn));
    Check(buffer == list + u'x');
    return;
  }
  Check(count == pairs.size());

  // The run's sources: some of the list's own, and one it does not hold.
  std::vector<std::u16string> chosen;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if ((choice >> (i % 8)) & 1) chosen.push_back(pairs[i].source);
  }
  chosen.push_back(u"\\??\\C:\\T\\D\\new");
  std::vector<const char16_t*> sources;
  for (const std::u16string& s : chosen) sources.push_back(s.c_str());
  SortPendingSources(sources.data(), sources.size());
  for (size_t i = 1; i < sources.size(); ++i) {
    Check(std::u16string(sources[i - 1]) <= std::u16string(sources[i]));
  }

  std::vector<Pair> kept;
  for (const Pair& pair : pairs) {
    const bool ours =
        pair.target.empty() && std::find(chosen.begin(), chosen.end(), pair.source) != chosen.end();
    if (!ours) kept.push_back(pair);
  }
  std::u16string buffer = list + u'x';
  size_t length = 0;
  size_t withdrawn = 0;
  Check(WithdrawPendingDeletions(buffer.data(), list.size(), sources.data(), sources.size(),
                                 &buffer[0], length, withdrawn));
  Check(withdrawn == pairs.size() - kept.size());
  Check(buffer.substr(0, length) == Written(kept));

  // Appended, then withdrawn again: what the withdrawal alone leaves.
  size_t needed = 0;
  Check(AppendedPendingLength(list.data(), list.size(), sources.data(), sources.size(), needed));
  std::u16string appended(needed + 1, u'x');
  size_t appendedLength = 0;
  Check(AppendPendingDeletions(list.data(), list.size(), sources.data(), sources.size(),
                               &appended[0], needed, appendedLength));
  Check(appendedLength == needed && appended[needed] == u'x');
  std::vector<Pair> all = pairs;
  for (const char16_t* s : sources) all.push_back({s, u""});
  Check(appended.substr(0, appendedLength) == Written(all) + (all.empty() ? u"" : u""));
  size_t again = 0;
  Check(WithdrawPendingDeletions(appended.data(), appendedLength, sources.data(), sources.size(),
                                 &appended[0], length, again));
  Check(again == withdrawn + sources.size());
  Check(appended.substr(0, length) == Written(kept));

  // What names a path under the first source's first half.
  const std::u16string prefix = pairs.empty()
                                    ? std::u16string(u"\\??\\")
                                    : pairs[0].source.substr(0, (pairs[0].source.size() + 1) / 2);
  size_t under = 0;
  for (const Pair& pair : pairs) under += StartsWithFolded(pair.source, prefix);
  Check(CountPendingUnder(list.data(), list.size(), prefix.c_str()) == under);
}

void FuzzIni(uint8_t choice, const std::string& contents) {
  // The lines, each with its LF; the last may have none.
  std::vector<std::string> lines;
  for (size_t start = 0; start < contents.size();) {
    size_t end = contents.find('\n', start);
    end = end == std::string::npos ? contents.size() : end + 1;
    lines.push_back(contents.substr(start, end - start));
    start = end;
  }
  std::vector<std::string> chosen;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (((choice >> (i % 8)) & 1) && line.size() >= 6 && line.compare(0, 4, "NUL=") == 0 &&
        line.compare(line.size() - 2, 2, "\r\n") == 0 && line.find('\0') == std::string::npos) {
      chosen.push_back(line.substr(4, line.size() - 6));
    }
  }
  chosen.push_back("C:\\T\\D\\new");
  std::vector<const char*> sources;
  for (const std::string& s : chosen) sources.push_back(s.c_str());
  SortRenameSources(sources.data(), sources.size());
  std::string expected;
  size_t expectedRemoved = 0;
  for (const std::string& line : lines) {
    bool ours = false;
    for (const std::string& s : chosen) ours = ours || line == "NUL=" + s + "\r\n";
    if (ours) {
      ++expectedRemoved;
    } else {
      expected += line;
    }
  }
  std::string buffer = contents;
  size_t removed = 0;
  const size_t kept =
      RemoveRenameLines(&buffer[0], buffer.size(), sources.data(), sources.size(), removed);
  Check(removed == expectedRemoved);
  Check(buffer.substr(0, kept) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  std::u16string list;
  for (size_t i = 1; i + 1 < size; i += 2) {
    list += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  FuzzList(choice, list);
  FuzzIni(choice, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
