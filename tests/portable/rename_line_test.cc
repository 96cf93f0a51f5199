#include "cleanup/rename_line.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The bytes with CR, LF and zero spelt out, so that a failure shows where they differ.
std::string Shown(const std::string& bytes) {
  std::string shown;
  for (char c : bytes) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

// AddRenameLine over std::string; fails the test when the edit is refused.
std::string AddRenameLine(const std::string& contents, const std::string& line) {
  // Room for the worst case, in which the header is added too. The 0xAA filler occurs in no
  // expected text, so a reported length beyond the bytes written shows up in the comparison. The
  // call below needs its ::, because the plain name would find this two-argument wrapper, which
  // hides the global function.
  std::string result(contents.size() + line.size() + RenameSectionHeaderLength, '\xAA');
  size_t resultLength = 0;
  EXPECT_TRUE(::AddRenameLine(contents.data(), contents.size(), line.data(), line.size(),
                              &result[0], result.size(), resultLength));
  result.resize(resultLength);
  return result;
}

// The same edit in place, as the mapping of the file gets it: the old contents, then
// zero bytes up to the length plus the line plus the header.
std::string InsertRenameLine(const std::string& contents, const std::string& line) {
  std::string view = contents + std::string(line.size() + RenameSectionHeaderLength, '\0');
  size_t finalLength = 0;
  EXPECT_TRUE(::InsertRenameLine(&view[0], view.size(), contents.size(), line.data(), line.size(),
                                 finalLength));
  // When the header is already there, its share of the zero bytes stays unused, and the reported
  // length cuts it off.
  view.resize(finalLength);
  return view;
}

// A null target asks for a deletion. The length starts at 0, so a refused build fails the test and
// returns an empty string instead of reading an unset length.
std::string Line(const char* source, const char* target = nullptr) {
  char line[RenameLineBufferSize];
  size_t length = 0;
  EXPECT_TRUE(BuildRenameLine(line, sizeof(line), source, target, length));
  return std::string(line, length);
}

const std::string H = "[Rename]\r\n";
const std::string L = "NUL=C:\\TEMP\\A.DLL\r\n";

TEST(RenameLine, BuildsTheRequestLine) {
  // A deletion reads NUL=path; a rename target=source; both end in CR LF.
  EXPECT_EQ(Line("C:\\TEMP\\A.DLL"), L);
  EXPECT_EQ(Line("C:\\old.txt", "C:\\new.txt"), "C:\\new.txt=C:\\old.txt\r\n");
  EXPECT_EQ(Line("C:\\x", "NUL"), "NUL=C:\\x\r\n") << "an explicit NUL target is the same";
  // The line takes 259 + 1 + 259 + 2 = 521 characters, so with its terminator it needs 522 bytes.
  const std::string longest(259, 'p');
  EXPECT_EQ(Line(longest.c_str(), longest.c_str()), longest + "=" + longest + "\r\n")
      << "two paths of 259 characters fit in the line buffer";
}

TEST(RenameLine, RefusesALineThatDoesNotFitRatherThanCuttingIt) {
  // "NUL=" + source + "\r\n" and the terminator: a buffer one byte short refuses.
  const struct {
    // With N as the buffer size, a source of N - 7 characters makes a line of 4 + (N - 7) + 2 = N
    // - 1, which leaves exactly the terminator's byte. N - 6 is therefore the first length
    // refused.
    size_t sourceLength;
    bool fits;
  } cases[] = {
      {RenameLineBufferSize - 8, true},  {RenameLineBufferSize - 7, true},
      {RenameLineBufferSize - 6, false}, {RenameLineBufferSize, false},
      {RenameLineBufferSize * 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sourceLength);
    const std::string source(c.sourceLength, 's');
    char line[RenameLineBufferSize];
    // Filled with a visible character, so that a zero in the first byte afterwards can only come
    // from the call.
    memset(line, 'x', sizeof(line));
    size_t length = 12345;
    EXPECT_EQ(BuildRenameLine(line, sizeof(line), source.c_str(), nullptr, length), c.fits);
    if (c.fits) {
      EXPECT_EQ(length, c.sourceLength + 6);
      EXPECT_EQ(std::string(line, length), "NUL=" + source + "\r\n");
      EXPECT_EQ(line[length], '\0');
    } else {
      EXPECT_EQ(length, 12345u) << "the length is not written";
      EXPECT_EQ(line[0], '\0') << "the buffer holds the empty line, not a cut one";
    }
  }
}

TEST(RenameLine, PutsTheLineUnderTheFirstExactHeader) {
  // The header counts only as the exact bytes of H, case and CR LF included, but it may follow
  // other text on its line. Where it is not found, header and line go to the very end with no line
  // break put in between, so "x=1" becomes "x=1[Rename]". A zero byte ends the search but not the
  // contents: a header behind it is missed, yet all bytes after it are kept. Strings with a zero
  // inside need their explicit length, or the constructor would stop there.
  static const struct {
    const char* what;
    std::string contents;
    bool found;
    std::string expected;
  } cases[] = {
      {"empty file", "", false, H + L},
      {"header followed by lines", "[boot]\r\nx=1\r\n" + H + "NUL=C:\\old\r\n[next]\r\n", true,
       "[boot]\r\nx=1\r\n" + H + L + "NUL=C:\\old\r\n[next]\r\n"},
      {"file ending with the header", "x=1\r\n" + H, true, "x=1\r\n" + H + L},
      {"file that is only the header", H, true, H + L},
      {"header in other case", "[rename]\r\nNUL=C:\\old\r\n", false,
       "[rename]\r\nNUL=C:\\old\r\n" + H + L},
      {"header in capitals", "[RENAME]\r\n", false, "[RENAME]\r\n" + H + L},
      {"header ending in a bare LF", "[Rename]\nNUL=C:\\old\n", false,
       "[Rename]\nNUL=C:\\old\n" + H + L},
      {"header cut after its CR", "x\r\n[Rename]\r", false, "x\r\n[Rename]\r" + H + L},
      {"no final line break", "[boot]\r\nx=1", false, "[boot]\r\nx=1" + H + L},
      {"zero byte before the header", std::string("ab\0", 3) + H + "old\r\n", false,
       std::string("ab\0", 3) + H + "old\r\n" + H + L},
      {"zero byte after the header", H + std::string("old\0tail", 8), true,
       H + L + std::string("old\0tail", 8)},
      {"header after other text on its line", "; see [Rename]\r\nold\r\n", true,
       "; see [Rename]\r\n" + L + "old\r\n"},
      {"two headers", H + "A=B\r\n" + H + "C=D\r\n", true, H + L + "A=B\r\n" + H + "C=D\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string added = AddRenameLine(c.contents, L);
    EXPECT_EQ(Shown(added), Shown(c.expected));
    EXPECT_EQ(added.size(),
              c.contents.size() + L.size() + (c.found ? 0 : RenameSectionHeaderLength));
    EXPECT_EQ(Shown(InsertRenameLine(c.contents, L)), Shown(c.expected)) << "the in-place edit";
    size_t insertAt = 0;
    EXPECT_EQ(FindRenameSection(c.contents.data(), c.contents.size(), insertAt), c.found);
  }
}

TEST(RenameLine, ThreeRequestsReadNewestFirst) {
  // Each new line goes directly under the header, above the earlier ones.
  const std::string before = "[boot]\r\n" + H + "X=Y\r\n";
  std::string contents = before;
  // Spare room for three rounds; the 64 is ample for each ten-byte line.
  std::string view = before + std::string(3 * (RenameSectionHeaderLength + 64), '\0');
  size_t viewLength = before.size();
  for (const char* path : {"C:\\a", "C:\\b", "C:\\c"}) {
    const std::string line = Line(path);
    contents = AddRenameLine(contents, line);
    size_t finalLength = 0;
    ASSERT_TRUE(::InsertRenameLine(&view[0], view.size(), viewLength, line.data(), line.size(),
                                   finalLength));
    EXPECT_EQ(finalLength, viewLength + line.size());
    // The next round must start from the grown length, or it would treat the line just added as
    // free space.
    viewLength = finalLength;
  }
  const std::string expected = "[boot]\r\n" + H + "NUL=C:\\c\r\nNUL=C:\\b\r\nNUL=C:\\a\r\nX=Y\r\n";
  EXPECT_EQ(contents, expected);
  EXPECT_EQ(view.substr(0, viewLength), expected);

  // Starting from nothing, the first round creates the header and the later two must find it
  // again, so it appears once.
  std::string fromNothing;
  for (const char* path : {"C:\\a", "C:\\b", "C:\\c"})
    fromNothing = AddRenameLine(fromNothing, Line(path));
  EXPECT_EQ(fromNothing, H + "NUL=C:\\c\r\nNUL=C:\\b\r\nNUL=C:\\a\r\n");
}

TEST(RenameLine, RefusesABufferShortOfTheResult) {
  // Below, at and above the exact result length, for both outcomes; a refusal leaves
  // the buffer untouched.
  for (const std::string& contents : {std::string("x=1\r\n") + H, std::string("x=1\r\n")}) {
    // Both contents lead to 34 bytes: 15 + 19 with the header present, 5 + 10 + 19 without it. The
    // capacities tried are thus 33, 34 and 35.
    const std::string expected = AddRenameLine(contents, L);
    for (size_t capacity : {expected.size() - 1, expected.size(), expected.size() + 1}) {
      // Packs both values into one number: 15033 means 15 bytes of contents and a capacity of 33.
      SCOPED_TRACE(contents.size() * 1000 + capacity);
      const bool fits = capacity >= expected.size();
      std::string result(capacity, '#');
      size_t resultLength = 777;
      EXPECT_EQ(::AddRenameLine(contents.data(), contents.size(), L.data(), L.size(), &result[0],
                                capacity, resultLength),
                fits);
      std::string view = contents + std::string(capacity - contents.size(), '\0');
      const std::string viewBefore = view;
      size_t finalLength = 777;
      EXPECT_EQ(
          ::InsertRenameLine(&view[0], capacity, contents.size(), L.data(), L.size(), finalLength),
          fits);
      if (fits) {
        EXPECT_EQ(result.substr(0, resultLength), expected);
        EXPECT_EQ(view.substr(0, finalLength), expected);
      } else {
        EXPECT_EQ(result, std::string(capacity, '#'));
        EXPECT_EQ(resultLength, 777u);
        EXPECT_EQ(view, viewBefore);
        EXPECT_EQ(finalLength, 777u);
      }
    }
  }
}

TEST(RenameLine, RefusesALengthThatWouldWrap) {
  // Lengths whose sum passes the largest size_t are refused before any byte is touched.
  char buffer[16] = "[boot]\r\n";
  size_t finalLength = 5;
  // Added to the 8 bytes of contents, this wraps round to 3, which would seem to fit in 16.
  const size_t huge = static_cast<size_t>(-1) - 4;
  EXPECT_FALSE(::InsertRenameLine(buffer, sizeof(buffer), 8, L.data(), huge, finalLength));
  // Here contents and line add up to the largest size_t minus 4 without wrapping; only the ten
  // bytes of the missing header push the sum over, to 5. The capacity is a claim too, as the real
  // buffer has 16 bytes.
  EXPECT_FALSE(::InsertRenameLine(buffer, static_cast<size_t>(-1), 8, L.data(),
                                  static_cast<size_t>(-1) - 12, finalLength));
  EXPECT_EQ(finalLength, 5u);
  EXPECT_STREQ(buffer, "[boot]\r\n");
}

}  // namespace

namespace {

// RemoveRenameLines over std::string, with the sources sorted first.
std::string Withdrawn(std::string contents, std::vector<const char*> sources, size_t& removed) {
  SortRenameSources(sources.data(), sources.size());
  const size_t kept =
      RemoveRenameLines(&contents[0], contents.size(), sources.data(), sources.size(), removed);
  contents.resize(kept);
  return contents;
}

TEST(RenameLineWithdrawal, TakesOutExactlyTheRunsOwnWholeLines) {
  const char* a = "C:\\TEMP\\QUEN~1\\a.txt";
  const char* b = "C:\\TEMP\\QUEN~1\\";
  static const struct {
    const char* what;
    std::string contents;
    std::string expected;
    size_t removed;
  } cases[] = {
      {"the run's section alone", H + Line(b) + Line(a), H, 2},
      {"among other lines, in their order",
       "[boot]\r\nx=1\r\n" + H + Line(b) + Line("C:\\other.dll") + Line(a) + "NUL=C:\\z\r\n",
       "[boot]\r\nx=1\r\n" + H + Line("C:\\other.dll") + "NUL=C:\\z\r\n", 2},
      {"after a header that follows other text", std::string("abc") + H + Line(a),
       std::string("abc") + H, 1},
      {"after zero bytes", std::string("x\0\0", 3) + H + Line(a), std::string("x\0\0", 3) + H, 1},
      {"a longer path that starts with a source stays", H + "NUL=C:\\TEMP\\QUEN~1\\a.txt2\r\n",
       H + "NUL=C:\\TEMP\\QUEN~1\\a.txt2\r\n", 0},
      {"a shorter one stays", H + "NUL=C:\\TEMP\\QUEN~1\\a.tx\r\n",
       H + "NUL=C:\\TEMP\\QUEN~1\\a.tx\r\n", 0},
      {"other letter case stays", H + "NUL=c:\\temp\\quen~1\\a.txt\r\n",
       H + "NUL=c:\\temp\\quen~1\\a.txt\r\n", 0},
      {"a rename of the path stays", H + Line(a, "C:\\new.txt"), H + Line(a, "C:\\new.txt"), 0},
      {"a line without its CR stays", H + "NUL=C:\\TEMP\\QUEN~1\\a.txt\n",
       H + "NUL=C:\\TEMP\\QUEN~1\\a.txt\n", 0},
      {"the last line without its line break stays", H + "NUL=C:\\TEMP\\QUEN~1\\a.txt",
       H + "NUL=C:\\TEMP\\QUEN~1\\a.txt", 0},
      {"the line inside another one stays", "xNUL=C:\\TEMP\\QUEN~1\\a.txt\r\n",
       "xNUL=C:\\TEMP\\QUEN~1\\a.txt\r\n", 0},
      {"a zero byte inside the path stays", std::string("NUL=C:\\TEMP\\QUEN~1\\a\0txt\r\n", 27),
       std::string("NUL=C:\\TEMP\\QUEN~1\\a\0txt\r\n", 27), 0},
      {"twice", Line(a) + H + Line(a), H, 2},
      {"empty", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t removed = 99;
    EXPECT_EQ(Shown(Withdrawn(c.contents, {a, b}, removed)), Shown(c.expected));
    EXPECT_EQ(removed, c.removed);
  }
}

TEST(RenameLineWithdrawal, UndoesTheRunsInsertions) {
  // What three requests put in, the withdrawal takes out, leaving the file as it was.
  const std::string before = "[boot]\r\n" + H + Line("C:\\keep.dll");
  std::string contents = before;
  const char* paths[] = {"C:\\T\\D\\a", "C:\\T\\D\\b", "C:\\T\\D\\"};
  for (const char* path : paths) contents = AddRenameLine(contents, Line(path));
  size_t removed = 0;
  EXPECT_EQ(Shown(Withdrawn(contents, {paths[0], paths[1], paths[2]}, removed)), Shown(before));
  EXPECT_EQ(removed, 3u);
}

}  // namespace
