// The cost of scheduling files for deletion at the restart, under Wine, against the
// number of entries that earlier runs left in the delayed-move list (prints figures; not
// a test). Run in a prefix of its own: it leaves the list as it found it, empty.
//
//   restart_bench DIR
//
// For each count of entries already listed (0, 2,000, 12,000: what six runs of 2,000
// files leave), it times 500 delayed moves, one a file, as a launcher without a plan
// makes them, and then the plan of 2,000 files and their withdrawal, one rewrite each.
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

#include "cleanup/restart_requests.h"

namespace {

double Now() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return 1000.0 * counter.QuadPart / frequency.QuadPart;
}

void ForgetTheList() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueA(key, "PendingFileRenameOperations");
    RegCloseKey(key);
  }
}

// `count` names of the form "file-00001.dat".
std::vector<std::string> Names(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[32];
    snprintf(name, sizeof name, "file-%05d.dat", i);
    names.push_back(name);
  }
  return names;
}

bool MakeDirectory(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    printf("usage: restart_bench DIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "\\";
  ForgetTheList();
  const std::vector<std::string> names = Names(2000);
  std::vector<const char*> pointers;
  for (const std::string& name : names) pointers.push_back(name.c_str());
  printf("%-8s %-22s %-22s %-16s %-16s\n", "listed", "delayed move, per file", "per entry listed",
         "plan, 2000 files", "withdrawal");
  double baseline = 0;
  int round = 0;
  for (int listed : {0, 2000, 12000}) {
    ForgetTheList();
    // The earlier runs' entries, each a file that exists in a directory of its own.
    for (int filled = 0; filled < listed; filled += 2000) {
      const std::string earlier = dir + "earlier-" + std::to_string(round++) + "\\";
      if (!MakeDirectory(earlier) ||
          !PlanDeletionsAtRestart(earlier.c_str(), pointers.data(), 2000 - 1)) {
        printf("cannot fill the list\n");
        return 1;
      }
    }
    // One delayed move a file, as without a plan.
    const std::string single = dir + "single-" + std::to_string(round++) + "\\";
    if (!MakeDirectory(single)) return 1;
    const int moves = 500;
    std::vector<std::string> paths;
    for (int i = 0; i < moves; ++i) {
      paths.push_back(single + names[i]);
      HANDLE file = CreateFileA(paths.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    double start = Now();
    for (const std::string& path : paths) {
      char shortPath[MAX_PATH];
      GetShortPathNameA(path.c_str(), shortPath, MAX_PATH);
      MoveFileExA(shortPath, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    const double perMove = (Now() - start) / moves;
    if (listed == 0) baseline = perMove;
    // The plan and its withdrawal: all 2,000 files of a run at once.
    const std::string planned = dir + "planned-" + std::to_string(round++) + "\\";
    if (!MakeDirectory(planned)) return 1;
    start = Now();
    const bool plannedOk = PlanDeletionsAtRestart(planned.c_str(), pointers.data(), 2000);
    const double planMs = Now() - start;
    start = Now();
    const bool removed = RemoveScheduledDirectory(planned.c_str());
    const double withdrawMs = Now() - start;
    if (!plannedOk || !removed) {
      printf("the plan or its withdrawal failed\n");
      return 1;
    }
    char perEntry[32] = "-";
    if (listed != 0)
      snprintf(perEntry, sizeof perEntry, "%.2f us", 1000 * (perMove - baseline) / listed);
    printf("%-8d %-22s %-22s %-16s %-16s\n", listed,
           (std::to_string(perMove).substr(0, 5) + " ms").c_str(), perEntry,
           (std::to_string(planMs).substr(0, 5) + " ms").c_str(),
           (std::to_string(withdrawMs).substr(0, 5) + " ms").c_str());
  }
  ForgetTheList();
  return 0;
}
