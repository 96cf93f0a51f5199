#include "cleanup/pending_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A list of `strings`, each terminated, and the final terminator when `terminated`.
std::u16string List(const std::vector<std::u16string>& strings, bool terminated = true) {
  std::u16string list;
  for (const std::u16string& s : strings) list += s + u'\0';
  if (terminated) list += u'\0';
  return list;
}

// The units with the terminators spelt out, non-ASCII units as their numbers.
std::string Shown(const std::u16string& units) {
  std::string shown;
  for (char16_t c : units) {
    if (c == u'\0') {
      shown += "|";
    } else if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      shown += "\\u{" + std::to_string(static_cast<unsigned>(c)) + "}";
    }
  }
  return shown;
}

const std::u16string A = u"\\??\\C:\\T\\QUEN~1\\a.txt";
const std::u16string B = u"\\??\\C:\\T\\QUEN~1\\b.dll";
const std::u16string D = u"\\??\\C:\\T\\QUEN~1\\";
const std::u16string Other = u"\\??\\C:\\Program Files\\Acme\\old.dll";

std::u16string Appended(const std::u16string& list, const std::vector<std::u16string>& sources) {
  std::vector<const char16_t*> pointers;
  for (const std::u16string& s : sources) pointers.push_back(s.c_str());
  size_t needed = 0;
  EXPECT_TRUE(
      AppendedPendingLength(list.data(), list.size(), pointers.data(), pointers.size(), needed));
  std::u16string result(needed + 4, u'x');
  size_t length = 0;
  EXPECT_TRUE(AppendPendingDeletions(list.data(), list.size(), pointers.data(), pointers.size(),
                                     &result[0], needed, length));
  EXPECT_EQ(length, needed);
  EXPECT_EQ(result.substr(needed), u"xxxx") << "nothing written past the room asked for";
  result.resize(length);
  return result;
}

// The withdrawal in place, as the launcher runs it on the list it read.
std::u16string Withdrawn(const std::u16string& list, const std::vector<std::u16string>& sources,
                         size_t& withdrawn) {
  std::vector<const char16_t*> pointers;
  for (const std::u16string& s : sources) pointers.push_back(s.c_str());
  SortPendingSources(pointers.data(), pointers.size());
  std::u16string buffer = list + u'x';
  size_t length = 0;
  EXPECT_TRUE(WithdrawPendingDeletions(buffer.data(), list.size(), pointers.data(), pointers.size(),
                                       &buffer[0], length, withdrawn));
  buffer.resize(length);
  return buffer;
}

TEST(PendingList, ReadsTheListsThePlatformWrites) {
  static const struct {
    const char* what;
    std::u16string list;
    bool understood;
    size_t pairs;
  } cases[] = {
      {"no value", u"", true, 0},
      {"a terminator alone", std::u16string(1, u'\0'), true, 0},
      {"two terminators", std::u16string(2, u'\0'), true, 0},
      {"a deletion", List({A, u""}), true, 1},
      {"a deletion without the final terminator", List({A, u""}, false), true, 1},
      {"a rename that replaces", List({Other, u"!\\??\\C:\\new.dll", A, u""}), true, 2},
      {"a rename without the final terminator", List({Other, u"\\??\\C:\\x"}, false), true, 1},
      {"text after the last terminator", List({A, u""}) + u"C", false, 0},
      {"a source without its target", List({A}, false), false, 0},
      {"three strings", List({A, u"", B}, false), false, 0},
      {"an empty source before a pair", List({u"", u"", A, u""}), false, 0},
      {"a rename's target without the final terminator, then text", List({A, u"x"}, false) + u"y",
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t pairs = 99;
    EXPECT_EQ(CountPendingPairs(c.list.data(), c.list.size(), pairs), c.understood);
    if (c.understood) {
      EXPECT_EQ(pairs, c.pairs);
    }
  }
}

TEST(PendingList, AppendsTheDeletionsInOrderAsTheDelayedMoveWould) {
  static const struct {
    const char* what;
    std::u16string list;
    std::u16string expected;
  } cases[] = {
      {"to no value", u"", List({A, u"", B, u"", D, u""})},
      {"to an empty value", std::u16string(2, u'\0'), List({A, u"", B, u"", D, u""})},
      {"after other requests", List({Other, u"", Other, u"!\\??\\C:\\new.dll"}),
       List({Other, u"", Other, u"!\\??\\C:\\new.dll", A, u"", B, u"", D, u""})},
      {"to a list without its final terminator", List({Other, u""}, false),
       List({Other, u"", A, u"", B, u"", D, u""})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Shown(Appended(c.list, {A, B, D})), Shown(c.expected));
  }
}

TEST(PendingList, RefusesToAppendToAListItDoesNotUnderstand) {
  const std::u16string list = List({u"", u"", Other, u""});
  const char16_t* sources[] = {A.c_str()};
  size_t needed = 0;
  EXPECT_FALSE(AppendedPendingLength(list.data(), list.size(), sources, 1, needed));
  std::u16string result(100, u'x');
  size_t length = 7;
  EXPECT_FALSE(
      AppendPendingDeletions(list.data(), list.size(), sources, 1, &result[0], 100, length));
  EXPECT_EQ(result, std::u16string(100, u'x'));
  EXPECT_EQ(length, 7u);
}

TEST(PendingList, RefusesRoomShortOfTheResult) {
  const char16_t* sources[] = {A.c_str()};
  const size_t needed = A.size() + 3;
  std::u16string result(needed, u'x');
  size_t length = 0;
  EXPECT_FALSE(AppendPendingDeletions(u"", 0, sources, 1, &result[0], needed - 1, length));
  EXPECT_EQ(result, std::u16string(needed, u'x'));
  EXPECT_TRUE(AppendPendingDeletions(u"", 0, sources, 1, &result[0], needed, length));
}

TEST(PendingList, WithdrawsExactlyTheRunsOwnDeletions) {
  const std::u16string rename = u"!\\??\\C:\\new.dll";
  static const struct {
    const char* what;
    std::u16string list;
    std::u16string expected;
    size_t withdrawn;
  } cases[] = {
      {"the run's alone: the value can go", List({A, u"", B, u"", D, u""}), u"", 3},
      {"among others, kept in their order",
       List({Other, u"", A, u"", Other, rename, B, u"", D, u"", Other, u""}),
       List({Other, u"", Other, rename, Other, u""}), 3},
      {"a rename of the run's path stays", List({A, rename, D, u""}), List({A, rename}), 1},
      {"a path of another letter case stays", List({u"\\??\\c:\\t\\quen~1\\a.txt", u""}),
       List({u"\\??\\c:\\t\\quen~1\\a.txt", u""}), 0},
      {"a longer path stays", List({A + u"x", u""}), List({A + u"x", u""}), 0},
      {"a shorter one stays", List({A.substr(0, A.size() - 1), u""}),
       List({A.substr(0, A.size() - 1), u""}), 0},
      {"the path without its prefix stays", List({A.substr(4), u""}), List({A.substr(4), u""}), 0},
      {"a request listed twice goes twice", List({A, u"", A, u"", Other, u""}), List({Other, u""}),
       2},
      {"a list without its final terminator gets one", List({A, u"", Other, u""}, false),
       List({Other, u""}), 1},
      {"no value", u"", u"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t withdrawn = 99;
    EXPECT_EQ(Shown(Withdrawn(c.list, {D, B, A}, withdrawn)), Shown(c.expected));
    EXPECT_EQ(withdrawn, c.withdrawn);
  }
}

TEST(PendingList, WithdrawalUndoesTheAppend) {
  const std::u16string before = List({Other, u"", Other, u"\\??\\C:\\x.dll"});
  size_t withdrawn = 0;
  EXPECT_EQ(Shown(Withdrawn(Appended(before, {A, B, D}), {A, B, D}, withdrawn)), Shown(before));
  EXPECT_EQ(withdrawn, 3u);
}

TEST(PendingList, LeavesAListItDoesNotUnderstand) {
  const std::u16string list = List({A, u"", B}, false);
  std::u16string buffer = list;
  const char16_t* sources[] = {A.c_str()};
  size_t length = 7;
  size_t withdrawn = 7;
  EXPECT_FALSE(WithdrawPendingDeletions(buffer.data(), buffer.size(), sources, 1, &buffer[0],
                                        length, withdrawn));
  EXPECT_EQ(buffer, list);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(withdrawn, 7u);
}

TEST(PendingList, CountsWhatNamesADirectoryLetterCaseAside) {
  const std::u16string prefix = u"\\??\\C:\\T\\QUEN~1\\";
  static const struct {
    const char* what;
    std::u16string list;
    size_t count;
  } cases[] = {
      {"files and the directory", List({A, u"", B, u"", D, u""}), 3},
      {"other letter case", List({u"\\??\\c:\\t\\quen~1\\a.txt", u""}), 1},
      {"a rename from inside", List({A, u"\\??\\C:\\x"}), 1},
      {"a rename into it is no source", List({Other, D + u"x"}), 0},
      {"a sibling that starts alike", List({u"\\??\\C:\\T\\QUEN~10\\a", u""}), 0},
      {"the parent", List({u"\\??\\C:\\T\\", u""}), 0},
      {"a list not understood still shows its strings", List({u"", u"", A, u"", D}, false), 2},
      {"text after the last terminator", List({Other, u""}) + D, 1},
      {"no value", u"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CountPendingUnder(c.list.data(), c.list.size(), prefix.c_str()), c.count);
  }
}

}  // namespace
