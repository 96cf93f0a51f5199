#include "bootstrap/work_directory.h"

#include <stdlib.h>
#include <windows.h>

#include <new>

#include "bootstrap/launch_names.h"
#include "cleanup/delete_at_restart.h"
#include "cleanup/logon_removal.h"
#include "cleanup/restart_requests.h"
#include "fs/compose.h"
#include "fs/scoped_handle.h"
#include "fs/system_library.h"

namespace {

uint32_t DefaultTickCount() { return GetTickCount(); }

TickCountFunction tickCountFunction = DefaultTickCount;

const char* workDirectoryName = DefaultWorkDirectoryName;
const char* const* plannedNames = nullptr;
size_t plannedCount = 0;

// The security calls the work directory needs. Since Windows 8 every process already has
// them in KERNELBASE; only where they are missing there is ADVAPI32 loaded for them. An
// import of ADVAPI32 would load it, and the libraries it needs, at every start: under
// Wine some 10 ms, paid also by a second instance and by a payload without rows.
class SecurityLibrary {
 public:
  // False when the calls cannot be had from either library.
  bool Load() {
    if (library_.Load("kernelbase.dll") && FindAll()) return true;
    return library_.Load("advapi32.dll") && FindAll();
  }

  decltype(&OpenProcessToken) openProcessToken = nullptr;
  decltype(&GetTokenInformation) getTokenInformation = nullptr;
  decltype(&CreateWellKnownSid) createWellKnownSid = nullptr;
  decltype(&InitializeAcl) initializeAcl = nullptr;
  decltype(&AddAccessAllowedAceEx) addAccessAllowedAceEx = nullptr;
  decltype(&InitializeSecurityDescriptor) initializeSecurityDescriptor = nullptr;
  decltype(&SetSecurityDescriptorDacl) setSecurityDescriptorDacl = nullptr;
  decltype(&SetSecurityDescriptorControl) setSecurityDescriptorControl = nullptr;

 private:
  bool FindAll() {
    return library_.Find("OpenProcessToken", openProcessToken) &&
           library_.Find("GetTokenInformation", getTokenInformation) &&
           library_.Find("CreateWellKnownSid", createWellKnownSid) &&
           library_.Find("InitializeAcl", initializeAcl) &&
           library_.Find("AddAccessAllowedAceEx", addAccessAllowedAceEx) &&
           library_.Find("InitializeSecurityDescriptor", initializeSecurityDescriptor) &&
           library_.Find("SetSecurityDescriptorDacl", setSecurityDescriptorDacl) &&
           library_.Find("SetSecurityDescriptorControl", setSecurityDescriptorControl);
  }

  SystemLibrary library_;
};

// A security descriptor whose access list grants full control to the running user,
// SYSTEM and the Administrators group, inherited by everything created inside, and
// protected, so that nothing is inherited from the temporary folder: in a shared
// temporary folder no other account can add or replace a file before the program runs.
class ProtectedDirectorySecurity {
 public:
  // False when any piece cannot be had; the descriptor must not be used then.
  bool Build() {
    SecurityLibrary& api = api_;
    if (!api.Load()) return false;
    ScopedKernelHandle token;
    DWORD length = 0;
    if (!api.openProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()) ||
        !api.getTokenInformation(token.get(), TokenUser, user_, sizeof user_, &length)) {
      return false;
    }
    PSID userSid = reinterpret_cast<TOKEN_USER*>(user_)->User.Sid;
    DWORD systemLength = sizeof system_;
    DWORD administratorsLength = sizeof administrators_;
    if (!api.createWellKnownSid(WinLocalSystemSid, nullptr, system_, &systemLength) ||
        !api.createWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators_,
                                &administratorsLength)) {
      return false;
    }
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    PACL acl = reinterpret_cast<PACL>(acl_);
    if (!api.initializeAcl(acl, sizeof acl_, ACL_REVISION) ||
        !api.addAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, userSid) ||
        !api.addAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system_) ||
        !api.addAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, administrators_)) {
      return false;
    }
    if (!api.initializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !api.setSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !api.setSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return false;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return true;
  }

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  SecurityLibrary api_;
  alignas(8) unsigned char user_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char system_[SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char administrators_[SECURITY_MAX_SID_SIZE];
  alignas(
      8) unsigned char acl_[sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
  SECURITY_DESCRIPTOR descriptor_;
  SECURITY_ATTRIBUTES attributes_;
};

}  // namespace

WorkDirectory::WorkDirectory() {
  char tempPath[PathBufferSize];
  DWORD length = GetTempPathA(PathBufferSize, tempPath);
  if (length == 0 || length >= PathBufferSize) return;

  ProtectedDirectorySecurity security;
  if (!security.Build()) return;

  const uint32_t tickCount = tickCountFunction();
  for (uint32_t attempt = 0; attempt < WorkDirectoryAttempts; ++attempt) {
    char candidate[PathBufferSize];
    if (!FormatWorkDirectoryPath(tempPath, tickCount + attempt, candidate, workDirectoryName)) {
      return;
    }
    // Only a directory this run created will do: one that stayed behind may hold files
    // that someone else put there. It is not removed either: an earlier run killed before
    // its clean-up left requests for the restart that name paths in it, and for as long
    // as it stands nobody but its owner can create those paths.
    if (CreateDirectoryA(candidate, security.attributes())) {
      if (!path.Assign(candidate)) {
        RemoveDirectoryA(candidate);
        return;
      }
      // Nothing in it yet, and nothing recorded: every request names what is protected.
      if (plannedNames != nullptr) PlanDeletionsAtRestart(candidate, plannedNames, plannedCount);
      return;
    }
  }
}

WorkDirectory::~WorkDirectory() {
  ScheduleRemoval();
  path.Clear();
}

void WorkDirectory::ScheduleRemoval() {
  if (path.empty() || scheduled_) return;
  scheduled_ = true;
  DeleteAtRestart(path.c_str());
  // Below administrator rights every request is refused, and the restart would leave
  // the whole directory behind for good: the user's next logon removes it instead.
  if (AnyDeletionAtRestartRefused()) recordedAtLogon_ = RemoveAtNextLogon(path.c_str());
}

bool WorkDirectory::RemoveNow() {
  if (path.empty()) return true;
  ScheduleRemoval();
  const bool gone = RemoveScheduledDirectory(path.c_str());
  if (gone && recordedAtLogon_) ForgetLogonRemoval(path.c_str());
  path.Clear();
  return gone;
}

bool WorkDirectory::RemoveIfEmpty() {
  if (path.empty() || scheduled_ || !RemoveDirectoryA(path.c_str())) return false;
  path.Clear();
  return true;
}

namespace {

alignas(WorkDirectory) unsigned char workDirectoryStorage[sizeof(WorkDirectory)];
bool workDirectoryMade = false;

WorkDirectory* TheWorkDirectory() {
  return std::launder(reinterpret_cast<WorkDirectory*>(workDirectoryStorage));
}

void RunWorkDirectoryExitStep() { TheWorkDirectory()->~WorkDirectory(); }

}  // namespace

WorkDirectory& GetWorkDirectory() {
  if (!workDirectoryMade) {
    workDirectoryMade = true;
    new (workDirectoryStorage) WorkDirectory();
    atexit(RunWorkDirectoryExitStep);
  }
  return *TheWorkDirectory();
}

bool HasWorkDirectory() { return workDirectoryMade; }

void SetWorkDirectoryName(const char* name) {
  workDirectoryName = name != nullptr ? name : DefaultWorkDirectoryName;
}

void SetWorkDirectoryFileNames(const char* const* names, size_t count) {
  plannedNames = names;
  plannedCount = names != nullptr ? count : 0;
}

ScopedTickCountForTesting::ScopedTickCountForTesting(TickCountFunction tickCount)
    : previous_(tickCountFunction) {
  tickCountFunction = tickCount;
}

ScopedTickCountForTesting::~ScopedTickCountForTesting() { tickCountFunction = previous_; }
