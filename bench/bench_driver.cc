// Starts programs in turn, alternating, and prints how long each took from its start to
// its exit. (Memory is measured from the Linux side: Wine cannot report it for a
// process that has ended.)
//
//   bench_driver [--keep-requests] RUNS TEMPDIR LABEL=COMMAND...
//
// Each program runs with TMP and TEMP set to TEMPDIR, which is emptied after every run
// and the requests to delete at restart forgotten (outside the timing). The first round is a warm-up and is not counted.
// With --keep-requests the requests stay, as on a machine that runs installer after
// installer between restarts, the warm-up counts, and every run's time is printed.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Subject {
  std::string label;
  std::string command;
  std::vector<double> milliseconds;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void EmptyDirectory(const std::string& dir) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    for (const auto& inner : std::filesystem::recursive_directory_iterator(entry, ignored)) {
      SetFileAttributesA(inner.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(entry, ignored);
  }
}

// Forgets the requests to delete at restart that the runs made. They pile up in one
// registry value that every new request rewrites whole, which a machine that restarts
// now and then never sees.
void ForgetPendingRenames() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueA(key, "PendingFileRenameOperations");
    RegCloseKey(key);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool keepRequests = argc > 1 && strcmp(argv[1], "--keep-requests") == 0;
  if (keepRequests) {
    --argc;
    ++argv;
  }
  if (argc < 4) {
    fprintf(stderr, "usage: bench_driver [--keep-requests] RUNS TEMPDIR LABEL=COMMAND...\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  std::string temp = argv[2];
  if (keepRequests) ForgetPendingRenames();
  SetEnvironmentVariableA("TMP", temp.c_str());
  SetEnvironmentVariableA("TEMP", temp.c_str());
  std::vector<Subject> subjects;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    subjects.push_back({arg.substr(0, eq), arg.substr(eq + 1), {}});
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  for (int round = 0; round <= runs; ++round) {
    // Every other round in the other order, so that neither always follows the other.
    for (size_t turn = 0; turn < subjects.size(); ++turn) {
      Subject& s = subjects[round % 2 == 0 ? turn : subjects.size() - 1 - turn];
      std::vector<char> commandLine(s.command.begin(), s.command.end());
      commandLine.push_back('\0');
      STARTUPINFOA startup = {};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION process = {};
      LARGE_INTEGER start, end;
      QueryPerformanceCounter(&start);
      if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process)) {
        fprintf(stderr, "cannot start %s\n", s.command.c_str());
        return 1;
      }
      WaitForSingleObject(process.hProcess, INFINITE);
      QueryPerformanceCounter(&end);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      // Let the started program end before the directory is emptied.
      Sleep(50);
      EmptyDirectory(temp);
      double ms = 1000.0 * (end.QuadPart - start.QuadPart) / frequency.QuadPart;
      if (keepRequests) {
        printf("%-12s run %d %8.1f ms\n", s.label.c_str(), round + 1, ms);
        s.milliseconds.push_back(ms);
        continue;
      }
      ForgetPendingRenames();
      if (round == 0) continue;
      s.milliseconds.push_back(ms);
    }
  }
  for (const Subject& s : subjects) {
    printf("%-12s median %8.1f ms   min %8.1f ms\n", s.label.c_str(), Median(s.milliseconds),
           *std::min_element(s.milliseconds.begin(), s.milliseconds.end()));
  }
  return 0;
}
