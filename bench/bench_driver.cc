// Starts programs in turn, alternating, and prints how long each took from its start to
// its exit, and how much memory it held at its peak.
//
//   bench_driver RUNS TEMPDIR LABEL=COMMAND...
//
// Each program runs with TMP and TEMP set to TEMPDIR, which is emptied after every run
// (outside the timing). The first round is a warm-up and is not counted.
#include <stdio.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Subject {
  std::string label;
  std::string command;
  std::vector<double> milliseconds;
  SIZE_T peakWorkingSet = 0;
  SIZE_T peakPagefile = 0;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: bench_driver RUNS TEMPDIR LABEL=COMMAND...\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  std::string temp = argv[2];
  SetEnvironmentVariableA("TMP", temp.c_str());
  SetEnvironmentVariableA("TEMP", temp.c_str());
  std::vector<Subject> subjects;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    subjects.push_back({arg.substr(0, eq), arg.substr(eq + 1), {}, 0, 0});
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  for (int round = 0; round <= runs; ++round) {
    for (Subject& s : subjects) {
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
      PROCESS_MEMORY_COUNTERS memory = {};
      memory.cb = sizeof memory;
      GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      // Let the started program end before the directory is emptied.
      Sleep(50);
      EmptyDirectory(temp);
      if (round == 0) continue;
      s.milliseconds.push_back(1000.0 * (end.QuadPart - start.QuadPart) / frequency.QuadPart);
      s.peakWorkingSet = std::max(s.peakWorkingSet, memory.PeakWorkingSetSize);
      s.peakPagefile = std::max(s.peakPagefile, memory.PeakPagefileUsage);
    }
  }
  for (const Subject& s : subjects) {
    printf("%-24s median %8.1f ms  min %8.1f ms  peak working set %7.1f MiB  peak private %7.1f MiB\n",
           s.label.c_str(), Median(s.milliseconds),
           *std::min_element(s.milliseconds.begin(), s.milliseconds.end()),
           s.peakWorkingSet / 1048576.0, s.peakPagefile / 1048576.0);
  }
  return 0;
}
