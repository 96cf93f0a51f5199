#include "bootstrap/process_tree.h"

// After windows.h, whose types it uses.
#include <tlhelp32.h>

namespace {

// The longest wait for a message of the port before the job's count is read again: a
// message the port could not take (it holds a bounded number) must not stop the wait.
constexpr DWORD PortPollMilliseconds = 1000;

// The number of processes still running in `job`; 0 also when it cannot be read and
// `failed` is then set.
DWORD ActiveProcesses(HANDLE job, bool& failed) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                 sizeof accounting, nullptr)) {
    failed = true;
    return 0;
  }
  return accounting.ActiveProcesses;
}

ULONGLONG CreationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The most processes adopted: a tree that starts processes faster than they are found
// must not keep the launcher here.
constexpr DWORD AdoptedLimit = 64;

}  // namespace

bool ProcessTree::Create() {
  if (job_.IsValid()) return true;
  *job_.Receive() = CreateJobObjectW(nullptr, nullptr);
  if (!job_.IsValid()) return false;
  *port_.Receive() = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (!port_.IsValid()) return true;
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT binding = {};
  binding.CompletionKey = job_.get();
  binding.CompletionPort = port_.get();
  portBound_ = SetInformationJobObject(job_.get(), JobObjectAssociateCompletionPortInformation,
                                       &binding, sizeof binding) != FALSE;
  return true;
}

bool ProcessTree::Wait(HANDLE process) {
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return false;
  if (!job_.IsValid()) return true;
  // The job holds nothing but the program's tree: the program, if it could be assigned,
  // and what it started.
  for (;;) {
    bool failed = false;
    if (ActiveProcesses(job_.get(), failed) == 0) return !failed;
    if (!portBound_) {
      Sleep(50);
      continue;
    }
    DWORD message = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    if (GetQueuedCompletionStatus(port_.get(), &message, &key, &overlapped, PortPollMilliseconds) &&
        key == reinterpret_cast<ULONG_PTR>(job_.get()) &&
        message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
      return true;
    }
  }
}

void AdoptEarlyDescendants(HANDLE job, HANDLE process) {
  // The tree's processes found so far, with the times they began.
  DWORD ids[AdoptedLimit + 1];
  ULONGLONG began[AdoptedLimit + 1];
  DWORD known = 1;
  ids[0] = GetProcessId(process);
  began[0] = CreationTime(process);
  if (ids[0] == 0 || began[0] == 0) return;
  // Each pass may find the children of those the pass before adopted.
  for (bool found = true; found && known <= AdoptedLimit;) {
    found = false;
    ScopedFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.IsValid()) return;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more && known <= AdoptedLimit;
         more = Process32NextW(snapshot.get(), &entry)) {
      DWORD parent = known;
      bool seen = false;
      for (DWORD i = 0; i < known; ++i) {
        if (ids[i] == entry.th32ProcessID) seen = true;
        if (ids[i] == entry.th32ParentProcessID) parent = i;
      }
      if (seen || parent == known) continue;
      ScopedKernelHandle child(
          OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                      FALSE, entry.th32ProcessID));
      if (!child.IsValid()) continue;
      const ULONGLONG childBegan = CreationTime(child.get());
      if (childBegan == 0 || childBegan < began[parent]) continue;
      BOOL childInJob = FALSE;
      if (!AssignProcessToJobObject(job, child.get()) &&
          !(IsProcessInJob(child.get(), job, &childInJob) && childInJob)) {
        continue;
      }
      ids[known] = entry.th32ProcessID;
      began[known] = childBegan;
      ++known;
      found = true;
    }
  }
}
