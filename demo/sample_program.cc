// The sample program of the demo payload. Started by the launcher from its work
// directory, it writes down what it was given: its command line, its current directory,
// its own path, the files beside it, and the first line of the data file packed with
// it. The report goes to the file named by STAGELIFT_DEMO_REPORT.
#include <stdio.h>
#include <string.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char reportPath[MAX_PATH];
  if (GetEnvironmentVariableA("STAGELIFT_DEMO_REPORT", reportPath, MAX_PATH) == 0) return 1;
  FILE* report = fopen(reportPath, "w");
  if (report == nullptr) return 1;

  char self[MAX_PATH], current[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  GetCurrentDirectoryA(MAX_PATH, current);
  fprintf(report, "command line:      %s\n", GetCommandLineA());
  fprintf(report, "current directory: %s\n", current);
  fprintf(report, "program:           %s\n", self);

  char* slash = strrchr(self, '\\');
  if (slash != nullptr) slash[1] = '\0';
  char pattern[MAX_PATH];
  snprintf(pattern, sizeof pattern, "%s*", self);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  fprintf(report, "files beside it:\n");
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        fprintf(report, "  %-20s %10lu bytes\n", found.cFileName, found.nFileSizeLow);
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }

  char dataPath[MAX_PATH];
  snprintf(dataPath, sizeof dataPath, "%sreadme.txt", self);
  FILE* data = fopen(dataPath, "r");
  char line[256] = "(missing)";
  if (data != nullptr) {
    if (fgets(line, sizeof line, data) == nullptr) strcpy(line, "(empty)");
    fclose(data);
  }
  line[strcspn(line, "\r\n")] = '\0';
  fprintf(report, "readme.txt says:   %s\n", line);
  fclose(report);
  return 0;
}
