#include <windows.h>

#include <fstream>
#include <iterator>

#include "tool_runner.h"

namespace {

// One argument quoted the way the C runtime splits a command line: backslashes are
// literal except before a double quote, where they are doubled.
std::string Quote(const std::string& arg) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The run is doubled and one more backslash escapes the quote itself: a\"b goes out as
      // a\\\"b inside the outer quotes.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// The file's text, its CR LF line ends (the C runtime's text mode) read as LF.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

std::string TemporaryPath() {
  char dir[MAX_PATH];
  char path[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  // With 0 as its number the call creates the file, which reserves the name, so two calls in a row
  // give two different paths.
  GetTempFileNameA(dir, "slp", 0, path);
  return path;
}

HANDLE Inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string ToolPath() {
  // The build gives a host path; under Wine the host's root is drive Z:.
  std::string path = STAGELIFT_PACK_BINARY;
  if (!path.empty() && path[0] == '/') {
    for (char& c : path) c = c == '/' ? '\\' : c;
    path = "Z:" + path;
  }
  return path;
}

ToolRun RunTool(const std::vector<std::string>& args) { return RunProgram(ToolPath(), args); }

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  ToolRun run;
  std::string outPath = TemporaryPath();
  std::string errPath = TemporaryPath();
  std::string line = Quote(program);
  for (const std::string& arg : args) line += " " + Quote(arg);
  HANDLE in = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = Inheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = Inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &process);
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  EXPECT_TRUE(started) << "cannot start " << line;
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.exitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  run.out = Slurp(outPath);
  run.err = Slurp(errPath);
  DeleteFileA(outPath.c_str());
  DeleteFileA(errPath.c_str());
  return run;
}
