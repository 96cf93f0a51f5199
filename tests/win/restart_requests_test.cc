// A directory's restart requests recorded in one rewrite of the real delayed-move list
// and withdrawn again before the directory goes, under Wine. Other programs' requests,
// made through the platform's own delayed move in between, stay as they were.
#include "cleanup/restart_requests.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "cleanup/delete_at_restart.h"
#include "support/win/pending_renames.h"
#include "support/win/scratch_directory.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The requests that name `directory` (short form, ending in a backslash) or a path in
// it, in the list's order.
Pairs Under(const std::string& directory) {
  Pairs under;
  for (const auto& pair : PendingRenames()) {
    if (pair.first.compare(0, directory.size(), directory) == 0) under.push_back(pair);
  }
  return under;
}

Pairs Deletions(const std::vector<std::string>& paths) {
  Pairs pairs;
  for (const std::string& path : paths) pairs.emplace_back(path, "");
  return pairs;
}

int rewrites = 0;
bool CountAndRefuse(const char16_t*, size_t) {
  ++rewrites;
  return false;
}
bool CountAndDropIt(const char16_t*, size_t) {
  ++rewrites;
  return true;
}

class RestartRequestsTest : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    work_ = PathOf("Quenvarl Installer Bootstrap - 0000abcd\\");
    ASSERT_TRUE(CreateDirectoryA(work_.c_str(), nullptr));
    short_ = ShortPathOf(work_);
    ASSERT_NE(short_, work_) << "the directory has a short form of its own";
    rewrites = 0;
  }

  void WriteInWork(const char* name) const { WriteFile(work_.substr(dir().size()) + name, "data"); }

  // The requests that name a path in this test's own folder, long or short form, in the
  // list's order: the tests that run beside this one in the same prefix make their own
  // requests in the list meanwhile, in folders of their own.
  Pairs Mine() const {
    const std::string longForm = dir();
    const std::string shortForm = ShortPathOf(dir());
    Pairs mine;
    for (const auto& pair : PendingRenames()) {
      for (const std::string& prefix : {longForm, shortForm}) {
        if (pair.first.compare(0, prefix.size(), prefix) == 0) {
          mine.push_back(pair);
          break;
        }
      }
    }
    return mine;
  }

  std::string work_;
  std::string short_;
};

const char* const Names[] = {"readme.txt", "a long library name.dll", "setup.exe"};

TEST_F(RestartRequestsTest, ThePlanListsEveryFileThenTheDirectoryAfterWhatWasThere) {
  // Another program's request stands before; the plan's go after it, in the order given,
  // named by the directory's short form whether or not the file exists yet.
  const std::string other = PathOf("other program.tmp");
  WriteFile("other program.tmp", "x");
  ASSERT_TRUE(MoveFileExA(other.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  const Pairs before = Mine();
  ASSERT_TRUE(PlanDeletionsAtRestart(work_.c_str(), Names, 3));
  const Pairs after = Mine();
  ASSERT_EQ(after.size(), before.size() + 4);
  EXPECT_EQ(Pairs(after.begin(), after.begin() + before.size()), before);
  EXPECT_EQ(Pairs(after.begin() + before.size(), after.end()),
            Deletions({short_ + "readme.txt", short_ + "a long library name.dll",
                       short_ + "setup.exe", short_}));

  // The files' own requests and the directory's add nothing.
  for (const char* name : Names) {
    WriteInWork(name);
    EXPECT_TRUE(DeleteAtRestart((work_ + name).c_str()));
  }
  EXPECT_TRUE(DeleteAtRestart(work_.c_str()));
  EXPECT_EQ(Mine(), after);
  EXPECT_TRUE(RemoveScheduledDirectory(work_.c_str()));
  EXPECT_EQ(Under(short_), Pairs());
}

TEST_F(RestartRequestsTest, AFileOutsideThePlanGoesBeforeTheDirectoryAgain) {
  ASSERT_TRUE(PlanDeletionsAtRestart(work_.c_str(), Names, 1));
  WriteInWork("readme.txt");
  WriteInWork("late.dat");
  ASSERT_TRUE(DeleteAtRestart((work_ + "late.dat").c_str()));
  ASSERT_TRUE(DeleteAtRestart(work_.c_str()));
  EXPECT_EQ(Under(short_),
            Deletions({short_ + "readme.txt", short_, ShortPathOf(work_ + "late.dat"), short_}));
  EXPECT_TRUE(RemoveScheduledDirectory(work_.c_str()));
  EXPECT_EQ(Under(short_), Pairs());
  EXPECT_FALSE(Exists(work_));
}

TEST_F(RestartRequestsTest, TheWithdrawalLeavesOtherProgramsRequestsAsTheyWere) {
  ASSERT_TRUE(PlanDeletionsAtRestart(work_.c_str(), Names, 3));
  for (const char* name : Names) WriteInWork(name);
  // Made while the program ran, through the platform's own delayed move: a deletion, and
  // a rename whose source sits beside the work directory.
  const std::string other = PathOf("Quenvarl Installer Bootstrap - 0000abce");
  WriteFile("Quenvarl Installer Bootstrap - 0000abce", "x");
  ASSERT_TRUE(MoveFileExA(other.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(MoveFileExA(other.c_str(), PathOf("renamed").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));
  Pairs expected;
  for (const auto& pair : Mine()) {
    if (pair.first.compare(0, short_.size(), short_) != 0) expected.push_back(pair);
  }
  EXPECT_TRUE(RemoveScheduledDirectory(work_.c_str()));
  EXPECT_FALSE(Exists(work_));
  EXPECT_EQ(Mine(), expected);
}

TEST_F(RestartRequestsTest, WhatIsInUseStaysScheduledAndOnlyThat) {
  // A file of the run and one the program wrote are held open by another process; both
  // stay, with the directory's request after them. The rest is gone and withdrawn.
  ASSERT_TRUE(PlanDeletionsAtRestart(work_.c_str(), Names, 3));
  for (const char* name : Names) WriteInWork(name);
  WriteInWork("written by the program.log");
  HANDLE held = CreateFileA((work_ + "setup.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE log = CreateFileA((work_ + "written by the program.log").c_str(), GENERIC_READ,
                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_NE(log, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(RemoveScheduledDirectory(work_.c_str()));
  const std::string logShort = ShortPathOf(work_ + "written by the program.log");
  CloseHandle(held);
  CloseHandle(log);
  EXPECT_EQ(Under(short_), Deletions({short_ + "setup.exe", short_, logShort, short_}));
  EXPECT_TRUE(Exists(work_ + "setup.exe"));
  EXPECT_FALSE(Exists(work_ + "readme.txt"));
}

TEST_F(RestartRequestsTest, ARestoredListKeepsTheDirectoryForTheRestart) {
  // A concurrent writer that wrote back what it read before the withdrawal puts the
  // run's requests back: here the withdrawal's rewrite is dropped. The directory, which
  // those requests name, must not go.
  ASSERT_TRUE(PlanDeletionsAtRestart(work_.c_str(), Names, 2));
  for (const char* name : Names) WriteInWork(name);
  {
    ScopedSetPendingListForTesting dropped(CountAndDropIt);
    EXPECT_FALSE(RemoveScheduledDirectory(work_.c_str()));
  }
  EXPECT_EQ(rewrites, 1);
  EXPECT_TRUE(Exists(work_)) << "the directory went while requests name paths in it";
  const Pairs under = Under(short_);
  ASSERT_FALSE(under.empty());
  EXPECT_EQ(under.back(), std::make_pair(short_, std::string())) << "the directory goes last";
}

TEST_F(RestartRequestsTest, APlanThatCannotBeWrittenRecordsNothing) {
  // As below administrator rights: the plan fails after its one attempt, and each file
  // is then scheduled by its own request.
  {
    ScopedSetPendingListForTesting refused(CountAndRefuse);
    EXPECT_FALSE(PlanDeletionsAtRestart(work_.c_str(), Names, 3));
  }
  EXPECT_EQ(rewrites, 1);
  EXPECT_EQ(Under(short_), Pairs());
  WriteInWork("readme.txt");
  ASSERT_TRUE(DeleteAtRestart((work_ + "readme.txt").c_str()));
  ASSERT_TRUE(DeleteAtRestart(work_.c_str()));
  EXPECT_EQ(Under(short_), Deletions({short_ + "readme.txt", short_}));
  EXPECT_TRUE(RemoveScheduledDirectory(work_.c_str()));
  EXPECT_EQ(Under(short_), Pairs());
}

TEST_F(RestartRequestsTest, AFaultHalfWayWithdrawsTheRowsNeverWritten) {
  // The extraction stopped before the last row: the list then names the files written
  // and the directory, as one request a file would have.
  ASSERT_TRUE(PlanDeletionsAtRestart(work_.c_str(), Names, 3));
  WriteInWork("readme.txt");
  WriteInWork("a long library name.dll");
  EXPECT_TRUE(WithdrawUnwrittenDeletions(work_.c_str()));
  EXPECT_EQ(Under(short_),
            Deletions({short_ + "readme.txt", short_ + "a long library name.dll", short_}));
  EXPECT_TRUE(Exists(work_ + "readme.txt"));
  EXPECT_TRUE(RemoveScheduledDirectory(work_.c_str()));
  EXPECT_EQ(Under(short_), Pairs());
}

TEST_F(RestartRequestsTest, APathPastTheLimitRecordsNothing) {
  const std::string longName(260, 'n');
  const char* names[] = {"readme.txt", longName.c_str()};
  const Pairs before = Mine();
  EXPECT_FALSE(PlanDeletionsAtRestart(work_.c_str(), names, 2));
  EXPECT_EQ(Mine(), before);
}

}  // namespace
