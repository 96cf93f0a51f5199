#include "fs/remove_tree.h"

#include <string.h>
#include <windows.h>
#include <winioctl.h>

#include <map>
#include <string>
#include <vector>

#include "support/win/scratch_directory.h"

namespace {

// Long paths are made and inspected through the wide functions with the "\\?\" prefix,
// which have no 260-character limit, so that only the code under test meets the bound.
std::wstring LongPath(const std::string& path) {
  return L"\\\\?\\" + std::wstring(path.begin(), path.end());
}

bool IsPresent(const std::string& path) {
  return GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

DWORD AttributesOf(const std::string& path) { return GetFileAttributesW(LongPath(path).c_str()); }

void MakeDirectory(const std::string& path) {
  ASSERT_TRUE(CreateDirectoryW(LongPath(path).c_str(), nullptr)) << "cannot create " << path;
}

void MakeFile(const std::string& path, const std::string& contents = "x") {
  HANDLE file = CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create " << path;
  DWORD written = 0;
  BOOL wrote =
      WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
  CloseHandle(file);
  ASSERT_TRUE(wrote && written == contents.size()) << "cannot write " << path;
}

void SetAttributes(const std::string& path, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesW(LongPath(path).c_str(), attributes)) << path;
}

bool IsWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// An open handle, closed at the end of the scope.
class OpenHandle {
 public:
  explicit OpenHandle(HANDLE handle) : handle_(handle) {}
  ~OpenHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  OpenHandle(const OpenHandle&) = delete;
  OpenHandle& operator=(const OpenHandle&) = delete;
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

struct Listed {
  uint32_t flags;
  uint32_t size;
  bool operator==(const Listed& other) const { return flags == other.flags && size == other.size; }
};

// What a walk delivered, in order, and whether every name was zero-filled to the end.
struct Listing {
  std::vector<std::string> names;
  std::map<std::string, Listed> entries;
  bool zeroFilled = true;
};

int Record(const DirEntry* entry, void* userData) {
  Listing& listing = *static_cast<Listing*>(userData);
  listing.names.push_back(entry->name);
  listing.entries[entry->name] = {entry->flags, entry->size};
  for (size_t i = listing.names.back().size(); i < sizeof entry->name; ++i) {
    if (entry->name[i] != '\0') listing.zeroFilled = false;
  }
  return 0;
}

int StopAtOnce(const DirEntry* entry, void* userData) {
  static_cast<Listing*>(userData)->names.push_back(entry->name);
  return 1;
}

using NameList = std::vector<std::string>;

// The names in `directory` (given without its trailing backslash) in listing order.
NameList Names(const std::string& directory) {
  Listing listing;
  WalkDirectory((directory + "\\").c_str(), "*", Record, &listing, 1);
  return listing.names;
}

// Runs a Unix program from inside Wine, which starts it without a handle to wait on,
// and waits for `done` to hold; false when it never does.
template <typename Done>
bool RunUnixProgram(const std::string& commandLine, Done done) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (done()) return true;
    Sleep(10);
  }
  return false;
}

std::string UnixPathOf(const std::string& path) {
  using UnixFileName = char*(CDECL*)(const WCHAR*);
  auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (unixFileName == nullptr) return "";
  std::wstring wide(path.begin(), path.end());
  char* name = unixFileName(wide.c_str());
  if (name == nullptr) return "";
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// A symbolic link to a directory for the length of a scope. Wine's CreateSymbolicLinkA
// reports success and makes nothing, so under Wine the link is a Unix symbolic link made
// by ln(1), which Wine lists as a directory with FILE_ATTRIBUTE_REPARSE_POINT. On Windows
// the platform's own link is made (which may need the privilege to make links).
class DirectoryLink {
 public:
  DirectoryLink(const std::string& link, const std::string& target)
      : link_(link), unixLink_(IsWine() ? UnixPathOf(link) : "") {
    if (!IsWine()) {
      made_ = CreateSymbolicLinkA(link.c_str(), target.c_str(),
                                  SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */) &&
              IsLink();
      return;
    }
    std::string unixTarget = UnixPathOf(target);
    made_ = !unixLink_.empty() && !unixTarget.empty() &&
            RunUnixProgram("Z:\\bin\\ln -s " + unixTarget + " " + unixLink_,
                           [this] { return IsLink(); });
  }
  // Removes the link alone: under Wine only a Unix program can, as Wine's own calls
  // reach through the link to its target.
  ~DirectoryLink() {
    if (!IsPresent(link_)) return;
    if (!IsWine()) {
      RemoveDirectoryA(link_.c_str());
      return;
    }
    EXPECT_TRUE(RunUnixProgram("Z:\\bin\\rm -f " + unixLink_, [this] { return !IsPresent(link_); }))
        << "cannot remove the link " << link_;
  }
  DirectoryLink(const DirectoryLink&) = delete;
  DirectoryLink& operator=(const DirectoryLink&) = delete;

  bool made() const { return made_; }

 private:
  bool IsLink() const {
    DWORD attributes = GetFileAttributesA(link_.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }

  std::string link_;
  std::string unixLink_;
  bool made_ = false;
};

// A drive letter whose root is `directory`, for the length of a scope. Under Wine a
// drive is a Unix symbolic link in the prefix's "dosdevices" directory (Wine's
// DefineDosDeviceA maps nothing); on Windows DefineDosDeviceA maps it.
class ScopedDrive {
 public:
  explicit ScopedDrive(const std::string& directory) {
    for (char letter = 'Q'; letter <= 'Y'; ++letter) {
      const std::string root = std::string(1, letter) + ":\\";
      if (GetFileAttributesA(root.c_str()) == INVALID_FILE_ATTRIBUTES) {
        drive_ = std::string(1, letter) + ":";
        break;
      }
    }
    if (drive_.empty()) return;
    if (!IsWine()) {
      made_ = DefineDosDeviceA(0, drive_.c_str(), directory.c_str()) != FALSE;
      return;
    }
    const std::string drives = UnixPathOf("C:\\");
    const size_t end = drives.rfind("/dosdevices/");
    const std::string target = UnixPathOf(directory);
    if (end == std::string::npos || target.empty()) return;
    unixDrive_ = drives.substr(0, end) + "/dosdevices/" + char(drive_[0] - 'A' + 'a') + ":";
    made_ = RunUnixProgram("Z:\\bin\\ln -s " + target + " " + unixDrive_, [this] {
      return GetFileAttributesA((drive_ + "\\").c_str()) != INVALID_FILE_ATTRIBUTES;
    });
  }
  ~ScopedDrive() {
    if (!made_) return;
    if (!IsWine()) {
      DefineDosDeviceA(DDD_REMOVE_DEFINITION, drive_.c_str(), nullptr);
      return;
    }
    EXPECT_TRUE(RunUnixProgram(
        "Z:\\bin\\rm -f " + unixDrive_,
        [this] { return GetFileAttributesA((drive_ + "\\").c_str()) == INVALID_FILE_ATTRIBUTES; }))
        << "cannot remove the drive " << drive_;
  }
  ScopedDrive(const ScopedDrive&) = delete;
  ScopedDrive& operator=(const ScopedDrive&) = delete;

  bool made() const { return made_; }
  // "Q:" and the like.
  const std::string& drive() const { return drive_; }

 private:
  std::string drive_;
  std::string unixDrive_;
  bool made_ = false;
};

// The current directory for the length of a scope.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& directory) {
    changed_ = GetCurrentDirectoryA(MAX_PATH, previous_) != 0 &&
               SetCurrentDirectoryA(directory.c_str()) != FALSE;
  }
  ~ScopedCurrentDirectory() {
    if (changed_) SetCurrentDirectoryA(previous_);
  }
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

  bool changed() const { return changed_; }

 private:
  char previous_[MAX_PATH];
  bool changed_ = false;
};

class RemoveTreeTest : public ScratchDirectory {
 protected:
  // PathOf(name) padded with `fill` to exactly `length` characters.
  std::string PaddedPath(const std::string& name, size_t length, char fill = 'p') const {
    std::string path = PathOf(name);
    EXPECT_LE(path.size(), length);
    path.resize(length, fill);
    return path;
  }
};

TEST_F(RemoveTreeTest, RemovesANestedTreeWithReadOnlyAndHiddenFilesWhole) {
  // Given as the work directory gives it (ending in a backslash, so the first level is
  // addressed through a doubled separator), with the reset and with unknown bits beside
  // it, which reach every level unchanged.
  for (uint32_t flags : {RemoveTreeResetAttributes, RemoveTreeResetAttributes | 0x80000000u}) {
    SCOPED_TRACE(flags);
    const std::string tree = PathOf("tree");
    MakeDirectory(tree);
    MakeFile(tree + "\\read-only.txt");
    SetAttributes(tree + "\\read-only.txt", FILE_ATTRIBUTE_READONLY);
    MakeFile(tree + "\\hidden.txt");
    SetAttributes(tree + "\\hidden.txt", FILE_ATTRIBUTE_HIDDEN);
    MakeDirectory(tree + "\\sub");
    MakeFile(tree + "\\sub\\both.txt");
    SetAttributes(tree + "\\sub\\both.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    MakeDirectory(tree + "\\sub\\deeper");
    MakeFile(tree + "\\sub\\deeper\\read-only.bin");
    SetAttributes(tree + "\\sub\\deeper\\read-only.bin", FILE_ATTRIBUTE_READONLY);
    MakeDirectory(tree + "\\sub\\deeper\\empty");
    MakeDirectory(tree + "\\hidden-dir");
    SetAttributes(tree + "\\hidden-dir", FILE_ATTRIBUTE_HIDDEN);
    MakeFile(tree + "\\hidden-dir\\inside.txt");
    MakeFile(PathOf("tree-sibling.txt"), "stays");

    RemoveTree((tree + "\\").c_str(), flags);

    EXPECT_FALSE(IsPresent(tree));
    EXPECT_EQ(ReadFile(PathOf("tree-sibling.txt")), "stays");
    ASSERT_TRUE(DeleteFileA(PathOf("tree-sibling.txt").c_str()));
  }
}

TEST_F(RemoveTreeTest, WithoutTheResetAReadOnlyFileSurvivesAndStopsItsParents) {
  // Wine keeps a read-only file even for root: it refuses the deletion itself.
  const std::string tree = PathOf("tree");
  MakeDirectory(tree);
  MakeFile(tree + "\\a-first.txt");
  MakeDirectory(tree + "\\m-sub");
  MakeFile(tree + "\\m-sub\\a.txt");
  MakeFile(tree + "\\m-sub\\read-only.txt");
  SetAttributes(tree + "\\m-sub\\read-only.txt", FILE_ATTRIBUTE_READONLY);
  MakeFile(tree + "\\m-sub\\z.txt");
  MakeFile(tree + "\\z-last.txt");
  ASSERT_EQ(Names(tree), (NameList{".", "..", "a-first.txt", "m-sub", "z-last.txt"}));
  ASSERT_EQ(Names(tree + "\\m-sub"), (NameList{".", "..", "a.txt", "read-only.txt", "z.txt"}));

  RemoveTree((tree + "\\").c_str(), 0);

  EXPECT_FALSE(IsPresent(tree + "\\a-first.txt"));
  EXPECT_FALSE(IsPresent(tree + "\\m-sub\\a.txt"));
  EXPECT_FALSE(IsPresent(tree + "\\m-sub\\z.txt")) << "the walk goes on past a kept file";
  EXPECT_EQ(AttributesOf(tree + "\\m-sub\\read-only.txt") & FILE_ATTRIBUTE_READONLY,
            DWORD{FILE_ATTRIBUTE_READONLY});
  EXPECT_TRUE(IsPresent(tree + "\\m-sub"));
  EXPECT_TRUE(IsPresent(tree + "\\z-last.txt")) << "the stop climbed before this was reached";
  EXPECT_TRUE(IsPresent(tree));
}

TEST_F(RemoveTreeTest, AMissingPathDoesNothingVisible) {
  MakeFile(PathOf("keep.txt"), "kept");
  const std::string scratch = dir().substr(0, dir().size() - 1);
  const NameList before = Names(scratch);
  for (const std::string& path : {PathOf("missing"), PathOf("missing\\"), PathOf("a\\b\\")}) {
    SCOPED_TRACE(path);
    RemoveTree(path.c_str(), RemoveTreeResetAttributes);
    EXPECT_FALSE(IsPresent(path));
  }
  EXPECT_EQ(Names(scratch), before);
  EXPECT_EQ(ReadFile(PathOf("keep.txt")), "kept");
}

TEST_F(RemoveTreeTest, AnEmptyPathOrABareDriveRemovesNothing) {
  // With a backslash after it, "" names the root of the current drive and "Q:" the root
  // of Q: rather than its current directory. The test runs on a drive of its own whose
  // root is a scratch directory, so that a walk of that root could reach nothing else.
  const std::string root = PathOf("root");
  MakeDirectory(root);
  MakeFile(root + "\\marker.txt");
  MakeDirectory(root + "\\current");
  MakeFile(root + "\\current\\inside.txt");
  ScopedDrive drive(root);
  ASSERT_TRUE(drive.made()) << "no drive letter could be mapped";
  {
    ScopedCurrentDirectory current(drive.drive() + "\\current");
    ASSERT_TRUE(current.changed());
    Listing listing;
    WalkDirectory("\\", "*", Record, &listing, 1);
    ASSERT_EQ(listing.entries.count("marker.txt"), 1u) << "the current drive is the scratch one";

    for (const std::string& path : {std::string(""), drive.drive()}) {
      SCOPED_TRACE("\"" + path + "\"");
      RemoveTree(path.c_str(), RemoveTreeResetAttributes);
      EXPECT_TRUE(IsPresent(root + "\\marker.txt"));
      EXPECT_TRUE(IsPresent(root + "\\current\\inside.txt"));
    }
  }
}

TEST_F(RemoveTreeTest, NamesThatOnlyBeginWithDotsAreRemovedLikeAnyOther) {
  // Only the exact names "." and ".." are passed by. (Wine lists dot names as hidden.)
  const std::string tree = PathOf("tree");
  MakeDirectory(tree);
  for (const char* name : {"..x", ".x", ".a.b"}) {
    MakeDirectory(tree + "\\" + name);
    MakeFile(tree + "\\" + name + "\\inside");
    MakeFile(tree + "\\" + name + "file");
  }
  ASSERT_EQ(Names(tree).size(), 2u + 6u);

  RemoveTree((tree + "\\").c_str(), RemoveTreeResetAttributes);

  EXPECT_FALSE(IsPresent(tree));
}

TEST_F(RemoveTreeTest, TheWalkClosesItsSearchHandleWhicheverWayItEnds) {
  // An open search handle keeps its directory from being removed, so removing the
  // directory right after the walk shows that the handle was closed.
  static const struct {
    const char* what;
    WalkCallback visit;
    bool stopped;
    size_t visits;
  } cases[] = {
      {"stopped at the first entry", StopAtOnce, true, 1},
      {"run to its end", Record, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string listed = PathOf("listed");
    MakeDirectory(listed);
    MakeFile(listed + "\\a");
    MakeFile(listed + "\\b");
    Listing listing;
    EXPECT_EQ(WalkDirectory((listed + "\\").c_str(), "*", c.visit, &listing, 1), c.stopped);
    EXPECT_EQ(listing.names.size(), c.visits);
    ASSERT_EQ(listing.names.front(), ".");
    ASSERT_TRUE(DeleteFileA((listed + "\\a").c_str()));
    ASSERT_TRUE(DeleteFileA((listed + "\\b").c_str()));
    EXPECT_TRUE(RemoveDirectoryA(listed.c_str()));
  }
}

TEST_F(RemoveTreeTest, HiddenEntriesReachTheVisitOnlyOnRequestAndCarryTheFlag) {
  const std::string listed = PathOf("listed");
  const std::string longName(120, 'a');
  MakeDirectory(listed);
  MakeFile(listed + "\\" + longName, "1234567");
  MakeFile(listed + "\\locked.txt", "12");
  SetAttributes(listed + "\\locked.txt", FILE_ATTRIBUTE_READONLY);
  MakeFile(listed + "\\secret.txt", "123");
  SetAttributes(listed + "\\secret.txt", FILE_ATTRIBUTE_HIDDEN);
  MakeFile(listed + "\\shown.txt", "12345");
  SetAttributes(listed + "\\shown.txt", FILE_ATTRIBUTE_ARCHIVE);
  MakeDirectory(listed + "\\sub");
  MakeDirectory(listed + "\\sub-hidden");
  SetAttributes(listed + "\\sub-hidden", FILE_ATTRIBUTE_HIDDEN);
  const std::map<std::string, Listed> visible = {
      {".", {DirEntryDirectory, 0}},
      {"..", {DirEntryDirectory, 0}},
      {longName, {0, 7}},
      {"locked.txt", {DirEntryReadOnly, 2}},
      {"shown.txt", {0, 5}},
      {"sub", {DirEntryDirectory, 0}},
  };
  std::map<std::string, Listed> all = visible;
  all["secret.txt"] = {DirEntryHidden, 3};
  all["sub-hidden"] = {DirEntryDirectory | DirEntryHidden, 0};

  static const struct {
    int includeHidden;
    bool hiddenListed;
  } cases[] = {{0, false}, {1, true}, {-1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.includeHidden);
    Listing listing;
    EXPECT_FALSE(WalkDirectory((listed + "\\").c_str(), "*", Record, &listing, c.includeHidden));
    EXPECT_EQ(listing.entries, c.hiddenListed ? all : visible);
    EXPECT_EQ(listing.names.size(), listing.entries.size()) << "each entry once";
    EXPECT_TRUE(listing.zeroFilled) << "a short name after a long one leaves no trace of it";
  }
}

TEST_F(RemoveTreeTest, TheSearchStringIsTheDirectoryOfThePathAndThePattern) {
  MakeDirectory(PathOf("dir"));
  for (const char* name : {"a.log", "b.log", "c.txt"}) MakeFile(PathOf("dir\\") + name);
  for (const char* name : {"file1", "file2", "other"}) MakeFile(PathOf(name));
  char previous[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(dir().c_str()));

  static const struct {
    const char* what;
    std::string path;
    const char* pattern;
    NameList names;
  } cases[] = {
      {"the pattern takes the file name's place",
       PathOf("dir\\file.txt"),
       "*.log",
       {"a.log", "b.log"}},
      {"a directory path ending in a backslash", PathOf("dir\\"), "*.txt", {"c.txt"}},
      {"a doubled separator names the same directory",
       PathOf("dir\\\\"),
       "*.log",
       {"a.log", "b.log"}},
      {"no backslash: the pattern follows the whole path", "file", "*", {"file1", "file2"}},
      {"no backslash, another pattern", "fi", "le?", {"file1", "file2"}},
      {"nothing matches", PathOf("dir\\"), "*.none", {}},
      {"a missing directory", PathOf("missing\\"), "*", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Listing listing;
    EXPECT_FALSE(WalkDirectory(c.path.c_str(), c.pattern, Record, &listing, 1));
    EXPECT_EQ(listing.names, c.names);
  }
  EXPECT_TRUE(SetCurrentDirectoryA(previous));
}

TEST_F(RemoveTreeTest, AFileHeldOpenKeepsItsDirectoryItsAncestorsAndWhatTheyHadNotReached) {
  // Entries are listed in name order (Wine sorts its listings, as NTFS keeps them); the
  // preconditions below pin that order, which decides what was "not yet reached".
  const std::string tree = PathOf("tree");
  MakeDirectory(tree);
  MakeFile(tree + "\\a-first.txt");
  MakeDirectory(tree + "\\m-outer");
  MakeFile(tree + "\\m-outer\\a-before.txt");
  MakeDirectory(tree + "\\m-outer\\m-inner");
  MakeFile(tree + "\\m-outer\\m-inner\\a-sibling.txt");
  MakeFile(tree + "\\m-outer\\m-inner\\m-held.txt");
  MakeFile(tree + "\\m-outer\\m-inner\\z-sibling.txt");
  MakeFile(tree + "\\m-outer\\z-after.txt");
  MakeDirectory(tree + "\\m-outer\\z-after-dir");
  MakeFile(tree + "\\m-outer\\z-after-dir\\inside.txt");
  MakeFile(tree + "\\z-last.txt");
  MakeDirectory(tree + "\\z-last-dir");
  ASSERT_EQ(Names(tree),
            (NameList{".", "..", "a-first.txt", "m-outer", "z-last-dir", "z-last.txt"}));
  ASSERT_EQ(Names(tree + "\\m-outer"),
            (NameList{".", "..", "a-before.txt", "m-inner", "z-after-dir", "z-after.txt"}));
  ASSERT_EQ(Names(tree + "\\m-outer\\m-inner"),
            (NameList{".", "..", "a-sibling.txt", "m-held.txt", "z-sibling.txt"}));
  // Another program's handle that does not share deletion.
  OpenHandle held(CreateFileA((tree + "\\m-outer\\m-inner\\m-held.txt").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held.IsOpen());

  RemoveTree((tree + "\\").c_str(), RemoveTreeResetAttributes);

  static const struct {
    const char* path;
    bool kept;
  } cases[] = {
      {"a-first.txt", false},
      {"m-outer\\a-before.txt", false},
      {"m-outer\\m-inner\\a-sibling.txt", false},
      {"m-outer\\m-inner\\m-held.txt", true},
      {"m-outer\\m-inner\\z-sibling.txt", false},
      {"m-outer\\m-inner", true},
      {"m-outer\\z-after-dir\\inside.txt", true},
      {"m-outer\\z-after.txt", true},
      {"m-outer", true},
      {"z-last-dir", true},
      {"z-last.txt", true},
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsPresent(tree + "\\" + c.path), c.kept);
  }
}

TEST_F(RemoveTreeTest, ATreeAsDeepAsTheBoundAllowsIsRemovedWhole) {
  // One-letter directories down to the last that still fits with its backslash, each
  // holding a file; the removal nests one walk per level.
  const std::string tree = PathOf("t");
  std::string path = tree;
  size_t levels = 0;
  MakeDirectory(path);
  while (path.size() + 4 <= 259) {
    MakeFile(path + "\\f");
    path += "\\d";
    MakeDirectory(path);
    ++levels;
  }
  ASSERT_GT(levels, 80u);

  RemoveTree((tree + "\\").c_str(), RemoveTreeResetAttributes);

  EXPECT_FALSE(IsPresent(tree)) << levels << " levels";
}

TEST_F(RemoveTreeTest, FilePathsPastTheBoundAreLeftInPlace) {
  // The directory and its backslash take 251 characters; names of 8, 9 and 10 make
  // paths of 259, 260 and 261.
  const std::string tree = PaddedPath("tree", 250);
  MakeDirectory(tree);
  MakeFile(tree + "\\f-259.xx");
  MakeFile(tree + "\\g-260.xxx");
  MakeFile(tree + "\\h-261.xxxx");
  ASSERT_EQ((tree + "\\g-260.xxx").size(), 260u);

  RemoveTree(tree.c_str(), RemoveTreeResetAttributes);

  EXPECT_FALSE(IsPresent(tree + "\\f-259.xx"));
  EXPECT_TRUE(IsPresent(tree + "\\g-260.xxx"));
  EXPECT_TRUE(IsPresent(tree + "\\h-261.xxxx"));
  EXPECT_TRUE(IsPresent(tree));
}

TEST_F(RemoveTreeTest, ASubdirectoryPathPastTheBoundStaysAndStopsItsParent) {
  // "a-259aa\" and "b-260bbb\" after the 251 characters of the directory make 259 and
  // 260; the 260 one, cut before its backslash, would make the walk list its parent again.
  const std::string tree = PaddedPath("tree", 250);
  MakeDirectory(tree);
  MakeDirectory(tree + "\\a-259aa");
  MakeDirectory(tree + "\\b-260bbb");
  MakeFile(tree + "\\c-after");
  ASSERT_EQ((tree + "\\b-260bbb\\").size(), 260u);
  ASSERT_EQ(Names(tree), (NameList{".", "..", "a-259aa", "b-260bbb", "c-after"}));

  RemoveTree(tree.c_str(), RemoveTreeResetAttributes);

  EXPECT_FALSE(IsPresent(tree + "\\a-259aa")) << "empty, and within the bound";
  EXPECT_TRUE(IsPresent(tree + "\\b-260bbb")) << "empty, but its path does not fit";
  EXPECT_TRUE(IsPresent(tree + "\\c-after")) << "not reached";
  EXPECT_TRUE(IsPresent(tree));
}

TEST_F(RemoveTreeTest, ATopPathNearTheBoundTouchesNothingOutsideIt) {
  // The parent holds a sibling: a composed path cut back to the top path itself would
  // make the walk list the parent.
  static const struct {
    size_t length;
    bool removed;
  } cases[] = {
      {257, true},   // search string of 259; "f" inside makes 259
      {258, false},  // its search string would be 260
      {259, false},  // its path with the backslash would be 260
      {260, false}, {261, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string parent = PathOf("parent-" + std::to_string(c.length));
    MakeDirectory(parent);
    MakeFile(parent + "\\outside.txt", "outside");
    std::string top = parent + "\\";
    top.resize(c.length, 't');
    MakeDirectory(top);
    MakeFile(top + "\\f");

    RemoveTree(top.c_str(), RemoveTreeResetAttributes);

    EXPECT_EQ(IsPresent(top), !c.removed);
    EXPECT_EQ(IsPresent(top + "\\f"), !c.removed);
    EXPECT_EQ(ReadFile(parent + "\\outside.txt"), "outside");
    EXPECT_EQ(Names(parent).size(), c.removed ? 3u : 4u);
    // The fixture's clean-up cannot reach paths this long.
    DeleteFileW(LongPath(top + "\\f").c_str());
    RemoveDirectoryW(LongPath(top).c_str());
  }
}

TEST_F(RemoveTreeTest, ASearchStringPastTheBoundSearchesNothing) {
  // 251 characters of directory and backslash, then patterns of 8, 9 and 10 characters
  // that match everything; then paths of 259 and 260 characters whose directory is short.
  const std::string listed = PaddedPath("listed", 250);
  MakeDirectory(listed);
  static const struct {
    std::string path;
    const char* pattern;
    bool listsAnything;
  } cases[] = {
      {listed + "\\", "********", true},
      {listed + "\\", "*********", false},
      {listed + "\\", "**********", false},
      {listed + "\\" + std::string(8, 'n'), "*", true},
      {listed + "\\" + std::string(9, 'n'), "*", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size() + strlen(c.pattern));
    Listing listing;
    EXPECT_FALSE(WalkDirectory(c.path.c_str(), c.pattern, Record, &listing, 1));
    EXPECT_EQ(!listing.names.empty(), c.listsAnything);
  }
}

TEST_F(RemoveTreeTest, ALinkIsRemovedAsALinkAndItsTargetStaysWhole) {
  // Neither a link inside the tree nor a link in the place of the tree itself is walked.
  // Wine's RemoveDirectoryA works on a link's target rather than on the link, and fails
  // on a target that is not empty: under Wine the link, and the tree above it, stay.
  static const struct {
    const char* what;
    const char* parent;
    const char* link;
    const char* removed;
  } cases[] = {
      {"a link inside the tree", "tree\\", "m-link", "tree\\"},
      {"a link as the tree", "", "top-link", "top-link\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = PathOf("target");
    MakeDirectory(target);
    MakeFile(target + "\\keep.txt", "whole");
    MakeDirectory(target + "\\sub");
    MakeFile(target + "\\sub\\inner.txt", "whole");
    MakeDirectory(PathOf("tree"));
    MakeFile(PathOf("tree\\a-first.txt"));
    {
      const std::string linkPath = PathOf(c.parent) + c.link;
      DirectoryLink link(linkPath, target);
      if (!link.made()) GTEST_SKIP() << "this system makes no directory link here";
      Listing listing;
      WalkDirectory(PathOf(c.parent).c_str(), "*", Record, &listing, 1);
      ASSERT_EQ(listing.entries.count(c.link), 1u);
      EXPECT_EQ(listing.entries[c.link].flags, DirEntryDirectory | DirEntryReparsePoint);

      RemoveTree(PathOf(c.removed).c_str(), RemoveTreeResetAttributes);

      EXPECT_EQ(IsPresent(linkPath), IsWine());
    }
    EXPECT_EQ(ReadFile(target + "\\keep.txt"), "whole");
    EXPECT_EQ(ReadFile(target + "\\sub\\inner.txt"), "whole");
    RemoveTree(target.c_str(), RemoveTreeResetAttributes);
    RemoveTree(PathOf("tree").c_str(), RemoveTreeResetAttributes);
    ASSERT_FALSE(IsPresent(target));
    ASSERT_FALSE(IsPresent(PathOf("tree")));
  }
}

TEST_F(RemoveTreeTest, TheVisitDecidesByTheEntrysFlags) {
  // The visit acts on the flags it is handed, so an entry marked as a link shows the
  // link's handling on a plain directory or file: it is never walked into, and its
  // attributes are never reset. Each case works in a directory "case-N" holding "item".
  enum Item { FullDirectory, EmptyDirectory, ReadOnlyFile };
  static const struct {
    const char* what;
    Item item;
    uint32_t flags;
    const char* name;
    int result;
    bool itemKept;
  } cases[] = {
      {"a directory link is not walked, so a full one stays", FullDirectory,
       DirEntryDirectory | DirEntryReparsePoint, "item", 1, true},
      {"a directory link is removed as a link", EmptyDirectory,
       DirEntryDirectory | DirEntryReparsePoint, "item", 0, false},
      {"a file link keeps its attributes, so a read-only one stays", ReadOnlyFile,
       DirEntryReparsePoint, "item", 0, true},
      {"a directory is walked and removed", FullDirectory, DirEntryDirectory, "item", 0, false},
      {"a read-only file is reset and deleted", ReadOnlyFile, 0, "item", 0, false},
      {"\".\" is passed by", FullDirectory, DirEntryDirectory, ".", 0, true},
      {"\"..\" is passed by", FullDirectory, DirEntryDirectory, "..", 0, true},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string directory = PathOf("case-" + std::to_string(number++)) + "\\";
    MakeDirectory(directory);
    if (c.item == ReadOnlyFile) {
      MakeFile(directory + "item");
      SetAttributes(directory + "item", FILE_ATTRIBUTE_READONLY);
    } else {
      MakeDirectory(directory + "item");
      if (c.item == FullDirectory) MakeFile(directory + "item\\inside.txt");
    }
    DirEntry entry = {};
    entry.flags = c.flags;
    strcpy(entry.name, c.name);
    RemoveTreeContext context = {directory.c_str(), RemoveTreeResetAttributes};

    EXPECT_EQ(RemoveTreeVisit(&entry, &context), c.result);

    EXPECT_EQ(IsPresent(directory + "item"), c.itemKept);
    if (c.item == FullDirectory) {
      EXPECT_EQ(IsPresent(directory + "item\\inside.txt"), c.itemKept);
    }
    if (c.item == ReadOnlyFile && c.itemKept) {
      EXPECT_EQ(AttributesOf(directory + "item") & FILE_ATTRIBUTE_READONLY,
                DWORD{FILE_ATTRIBUTE_READONLY});
    }
  }
}

TEST_F(RemoveTreeTest, SizesOf4GiBAndMoreKeepOnlyTheirLow32Bits) {
  static const struct {
    const char* name;
    LONGLONG length;
    uint32_t size;
  } cases[] = {
      {"below", 0xFFFFFFFFll, 0xFFFFFFFFu},
      {"at", 0x100000000ll, 0},
      {"above", 0x100000005ll, 5},
  };
  MakeDirectory(PathOf("big"));
  for (const auto& c : cases) {
    OpenHandle file(CreateFileA((PathOf("big\\") + c.name).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.IsOpen()) << c.name;
    DWORD unused = 0;
    // Sparse where the file system allows it, so the test writes no gigabytes.
    DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
    LARGE_INTEGER length;
    length.QuadPart = c.length;
    ASSERT_TRUE(SetFilePointerEx(file.get(), length, nullptr, FILE_BEGIN)) << c.name;
    ASSERT_TRUE(SetEndOfFile(file.get())) << c.name;
  }
  Listing listing;
  WalkDirectory(PathOf("big\\").c_str(), "*", Record, &listing, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(listing.entries.count(c.name), 1u);
    EXPECT_EQ(listing.entries[c.name].size, c.size);
  }
  RemoveTree(PathOf("big").c_str(), RemoveTreeResetAttributes);
  EXPECT_FALSE(IsPresent(PathOf("big")));
}

}  // namespace
