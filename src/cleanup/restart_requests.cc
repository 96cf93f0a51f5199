#include "cleanup/restart_requests.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "cleanup/delete_at_restart.h"
#include "cleanup/pending_list.h"
#include "cleanup/rename_line.h"
#include "cleanup/restart_record.h"
#include "format/heap_buffer.h"
#include "fs/compose.h"
#include "fs/remove_tree.h"
#include "fs/scoped_handle.h"
#include "fs/system_library.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the system's wide text is UTF-16");

namespace {

const wchar_t SessionManagerKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";
const wchar_t PendingValue[] = L"PendingFileRenameOperations";

SetPendingListFunction setPendingListForTesting = nullptr;

// One request of this process, as DeleteAtRestart or the plan recorded it.
struct Request {
  char* path;      // as the caller named it
  char* recorded;  // as it stands in the list or the file: the short form, or the path
  RequestPlace place;
  bool withdrawn;
  bool withdrawing;  // chosen by the withdrawal under way
};

Request* requests = nullptr;
size_t requestCount = 0;
size_t requestCapacity = 0;

// The plan: its directory as the caller named it, the indices of its requests ordered by
// their paths, and whether a request came after it.
char* planDirectory = nullptr;
size_t* planOrder = nullptr;
size_t planCount = 0;
bool requestAfterPlan = false;

char* Copy(const char* text) {
  const size_t length = strlen(text);
  char* copy = static_cast<char*>(malloc(length + 1));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

// Adds a request to the record. False when memory is short; nothing is added then.
bool AddRequest(const char* path, const char* recorded, RequestPlace place) {
  if (requestCount == requestCapacity) {
    const size_t capacity = requestCapacity == 0 ? 64 : requestCapacity * 2;
    if (capacity > SIZE_MAX / sizeof(Request)) return false;
    Request* grown = static_cast<Request*>(realloc(requests, capacity * sizeof(Request)));
    if (grown == nullptr) return false;
    requests = grown;
    requestCapacity = capacity;
  }
  char* pathCopy = Copy(path);
  char* recordedCopy = Copy(recorded);
  if (pathCopy == nullptr || recordedCopy == nullptr) {
    free(pathCopy);
    free(recordedCopy);
    return false;
  }
  requests[requestCount++] = {pathCopy, recordedCopy, place, false, false};
  return true;
}

bool IsUnder(const char* path, const char* directory) {
  return strncmp(path, directory, strlen(directory)) == 0;
}

// The registry calls. Since Windows 8 every process has them in KERNELBASE; only where
// they are missing there is ADVAPI32 loaded for them.
class RegistryCalls {
 public:
  bool Load() {
    if (library_.Load("kernelbase.dll") && FindAll()) return true;
    return library_.Load("advapi32.dll") && FindAll();
  }

  decltype(&RegOpenKeyExW) openKey = nullptr;
  decltype(&RegQueryValueExW) queryValue = nullptr;
  decltype(&RegSetValueExW) setValue = nullptr;
  decltype(&RegDeleteValueW) deleteValue = nullptr;
  decltype(&RegCloseKey) closeKey = nullptr;

 private:
  bool FindAll() {
    return library_.Find("RegOpenKeyExW", openKey) &&
           library_.Find("RegQueryValueExW", queryValue) &&
           library_.Find("RegSetValueExW", setValue) &&
           library_.Find("RegDeleteValueW", deleteValue) && library_.Find("RegCloseKey", closeKey);
  }

  SystemLibrary library_;
};

// The Session Manager key that holds the delayed-move list.
class PendingListKey {
 public:
  ~PendingListKey() {
    if (key_ != nullptr) calls_.closeKey(key_);
  }

  // False when the calls cannot be had or the key cannot be opened with `access`.
  bool Open(REGSAM access) {
    return calls_.Load() &&
           calls_.openKey(HKEY_LOCAL_MACHINE, SessionManagerKey, 0, access, &key_) == ERROR_SUCCESS;
  }

  // Reads the list into `list`, with room for `spare` more units; `length` receives its
  // units (0 when there is no list). False when it cannot be read or is not a list of
  // UTF-16 strings: `list` holds nothing of use then.
  bool Read(HeapBuffer& list, size_t spare, size_t& length) {
    // A list that grows between the two calls is asked for again.
    for (int attempt = 0; attempt < 8; ++attempt) {
      DWORD type = 0;
      DWORD size = 0;
      LONG status = calls_.queryValue(key_, PendingValue, nullptr, &type, nullptr, &size);
      if (status == ERROR_FILE_NOT_FOUND) size = 0;
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return false;
      if (status == ERROR_SUCCESS && (type != REG_MULTI_SZ || size % 2 != 0)) return false;
      if (spare > (SIZE_MAX - size) / sizeof(char16_t) || !list.Allocate(size + spare * 2)) {
        return false;
      }
      if (size == 0) {
        length = 0;
        return true;
      }
      DWORD got = size;
      status = calls_.queryValue(key_, PendingValue, nullptr, &type, list.get(), &got);
      if (status == ERROR_MORE_DATA) continue;
      if (status == ERROR_FILE_NOT_FOUND) got = 0;
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return false;
      if (status == ERROR_SUCCESS && (type != REG_MULTI_SZ || got % 2 != 0)) return false;
      length = got / 2;
      return true;
    }
    return false;
  }

  // Writes `length` units as the list; no units delete the value, so that nothing reads
  // as a restart still pending. False when it cannot be written.
  bool Write(const char16_t* list, size_t length) {
    if (setPendingListForTesting != nullptr) return setPendingListForTesting(list, length);
    if (length == 0) {
      const LONG status = calls_.deleteValue(key_, PendingValue);
      return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    if (length > MAXDWORD / sizeof(char16_t)) return false;
    return calls_.setValue(key_, PendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list),
                           static_cast<DWORD>(length * sizeof(char16_t))) == ERROR_SUCCESS;
  }

 private:
  RegistryCalls calls_;
  HKEY key_ = nullptr;
};

// Sources as the list holds them: "\??\" and the path, widened from the ANSI code page,
// one after the other in one block, with pointers to each.
class ListSources {
 public:
  // Room for `count` sources of at most `units` units in all (terminators not counted).
  bool Reserve(size_t count, size_t units) {
    const size_t total = units + count * (PendingSourcePrefixLength + 1);
    if (count > SIZE_MAX / sizeof(char16_t*) || total > SIZE_MAX / sizeof(char16_t)) return false;
    if (!text_.Allocate(total * sizeof(char16_t)) ||
        !pointers_.Allocate(count * sizeof(char16_t*))) {
      return false;
    }
    capacity_ = total;
    return true;
  }

  // Adds the source of `path`. False when it is not valid text in the code page.
  bool Add(const char* path) {
    char16_t* text = reinterpret_cast<char16_t*>(text_.get()) + used_;
    const size_t room = capacity_ - used_;
    if (room <= PendingSourcePrefixLength) return false;
    memcpy(text, PendingSourcePrefix, PendingSourcePrefixLength * sizeof(char16_t));
    const int units =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1,
                            reinterpret_cast<wchar_t*>(text + PendingSourcePrefixLength),
                            static_cast<int>(room - PendingSourcePrefixLength));
    if (units <= 0) return false;
    reinterpret_cast<const char16_t**>(pointers_.get())[count_++] = text;
    used_ += PendingSourcePrefixLength + static_cast<size_t>(units);
    return true;
  }

  const char16_t** get() const { return reinterpret_cast<const char16_t**>(pointers_.get()); }
  size_t count() const { return count_; }

 private:
  HeapBuffer text_;
  HeapBuffer pointers_;
  size_t capacity_ = 0;
  size_t used_ = 0;
  size_t count_ = 0;
};

// Appends deletion pairs for `sources` to the list, with one read and one rewrite.
bool AppendToList(const ListSources& sources) {
  PendingListKey key;
  HeapBuffer list;
  size_t length = 0;
  if (!key.Open(KEY_QUERY_VALUE | KEY_SET_VALUE) || !key.Read(list, 0, length)) return false;
  const char16_t* old = reinterpret_cast<const char16_t*>(list.get());
  size_t needed = 0;
  HeapBuffer edited;
  if (!AppendedPendingLength(old, length, sources.get(), sources.count(), needed) ||
      needed > SIZE_MAX / sizeof(char16_t) || !edited.Allocate(needed * sizeof(char16_t))) {
    return false;
  }
  char16_t* result = reinterpret_cast<char16_t*>(edited.get());
  size_t resultLength = 0;
  return AppendPendingDeletions(old, length, sources.get(), sources.count(), result, needed,
                                resultLength) &&
         key.Write(result, resultLength);
}

// Withdraws the deletion pairs of `sources` from the list, with one read and one
// rewrite. True also when none of them was there (nothing is written then).
bool WithdrawFromList(ListSources& sources) {
  SortPendingSources(sources.get(), sources.count());
  PendingListKey key;
  HeapBuffer list;
  size_t length = 0;
  if (!key.Open(KEY_QUERY_VALUE | KEY_SET_VALUE) || !key.Read(list, 1, length)) return false;
  char16_t* units = reinterpret_cast<char16_t*>(list.get());
  size_t resultLength = 0;
  size_t withdrawn = 0;
  if (!WithdrawPendingDeletions(units, length, sources.get(), sources.count(), units, resultLength,
                                withdrawn)) {
    return false;
  }
  return withdrawn == 0 || key.Write(units, resultLength);
}

// The number of requests in the list that name `directory` or a path in it, under its
// short form or its long one; SIZE_MAX when the list cannot be read.
size_t CountListedUnder(const char* directory, const char* shortDirectory) {
  ListSources prefixes;
  if (!prefixes.Reserve(2, strlen(directory) + strlen(shortDirectory)) ||
      !prefixes.Add(directory) || !prefixes.Add(shortDirectory)) {
    return SIZE_MAX;
  }
  PendingListKey key;
  HeapBuffer list;
  size_t length = 0;
  if (!key.Open(KEY_QUERY_VALUE) || !key.Read(list, 0, length)) return SIZE_MAX;
  const char16_t* units = reinterpret_cast<const char16_t*>(list.get());
  return CountPendingUnder(units, length, prefixes.get()[0]) +
         CountPendingUnder(units, length, prefixes.get()[1]);
}

// Takes the lines of `sources` out of the Windows directory's WinInit.Ini, held without
// sharing from its open to its close. True also when there is no file or none of the
// lines is in it.
bool WithdrawFromIni(const char** sources, size_t count) {
  SortRenameSources(sources, count);
  char windowsDirectory[PathBufferSize];
  const UINT length = GetWindowsDirectoryA(windowsDirectory, PathBufferSize);
  char iniPath[PathBufferSize];
  if (length == 0 || length >= PathBufferSize ||
      !ComposeText(iniPath, sizeof iniPath, windowsDirectory, "\\WinInit.Ini")) {
    return false;
  }
  ScopedFile file(CreateFileA(iniPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return GetLastError() == ERROR_FILE_NOT_FOUND;
  DWORD high = 0;
  const DWORD size = GetFileSize(file.get(), &high);
  if (high != 0 || size == INVALID_FILE_SIZE) return false;
  HeapBuffer contents;
  if (!contents.Allocate(size)) return false;
  char* bytes = reinterpret_cast<char*>(contents.get());
  DWORD read = 0;
  if (!ReadFile(file.get(), bytes, size, &read, nullptr) || read != size) return false;
  size_t removed = 0;
  const size_t kept = RemoveRenameLines(bytes, size, sources, count, removed);
  if (removed == 0) return true;
  LARGE_INTEGER start = {};
  DWORD written = 0;
  return SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) &&
         WriteFile(file.get(), bytes, static_cast<DWORD>(kept), &written, nullptr) &&
         written == kept && SetEndOfFile(file.get());
}

int StopAtAnyEntry(const DirEntry* entry, void*) {
  return strcmp(entry->name, ".") != 0 && strcmp(entry->name, "..") != 0;
}

bool IsGone(const char* path) {
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsRequested(const char* path) {
  for (size_t i = 0; i < requestCount; ++i) {
    if (!requests[i].withdrawn && strcmp(requests[i].path, path) == 0) return true;
  }
  return false;
}

// A file left in the directory that no request of this process names: one the program
// wrote, still in use.
struct LeftoverContext {
  const char* directory;
  bool scheduled;
};

int ScheduleLeftover(const DirEntry* entry, void* data) {
  LeftoverContext* context = static_cast<LeftoverContext*>(data);
  char path[PathBufferSize];
  bool again = false;
  if ((entry->flags & DirEntryDirectory) != 0 ||
      !ComposeText(path, sizeof path, context->directory, entry->name) ||
      FindPlannedDeletion(path, again) || IsRequested(path)) {
    return 0;
  }
  if (DeleteAtRestart(path)) context->scheduled = true;
  return 0;
}

int ComparePlanned(const void* a, const void* b) {
  return strcmp(requests[*static_cast<const size_t*>(a)].path,
                requests[*static_cast<const size_t*>(b)].path);
}

// Withdraws this process's requests for what is gone from `directory`, compared by
// their exact strings, with one read and one rewrite of the list and, when a request
// went there, of WinInit.Ini; the directory's own request too when it is `empty`. True
// when all of them are withdrawn (also when there were none); false leaves them, or
// some of them, in place.
bool WithdrawGone(const char* directory, bool empty) {
  // This process's requests for what is gone: compared by their exact strings.
  // An empty directory holds none of them any more: only what stays is looked at.
  size_t listCount = 0;
  size_t listUnits = 0;
  size_t iniCount = 0;
  for (size_t i = 0; i < requestCount; ++i) {
    Request& request = requests[i];
    request.withdrawing = false;
    const bool isDirectory = strcmp(request.path, directory) == 0;
    if (request.withdrawn || !IsUnder(request.path, directory) ||
        (isDirectory || empty ? !empty : !IsGone(request.path))) {
      continue;
    }
    request.withdrawing = true;
    if (request.place == RequestPlace::List) {
      ++listCount;
      listUnits += strlen(request.recorded);
    } else {
      ++iniCount;
    }
  }
  ListSources listSources;
  HeapBuffer iniBlock;
  if (!listSources.Reserve(listCount, listUnits) ||
      !iniBlock.Allocate(iniCount * sizeof(const char*))) {
    return false;
  }
  const char** iniSources = reinterpret_cast<const char**>(iniBlock.get());
  size_t iniAdded = 0;
  for (size_t i = 0; i < requestCount; ++i) {
    Request& request = requests[i];
    if (!request.withdrawing) continue;
    if (request.place == RequestPlace::List) {
      if (!listSources.Add(request.recorded)) return false;
    } else {
      iniSources[iniAdded++] = request.recorded;
    }
    request.withdrawn = true;
  }
  return (listCount == 0 || WithdrawFromList(listSources)) &&
         (iniCount == 0 || WithdrawFromIni(iniSources, iniCount));
}

}  // namespace

bool FindPlannedDeletion(const char* path, bool& scheduleAgain) {
  scheduleAgain = false;
  if (planDirectory == nullptr || !IsUnder(path, planDirectory)) return false;
  size_t low = 0;
  size_t high = planCount;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const int order = strcmp(requests[planOrder[middle]].path, path);
    if (order == 0) {
      scheduleAgain = requestAfterPlan && strcmp(path, planDirectory) == 0;
      return true;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return false;
}

void KeepDeletionRequest(const char* path, const char* recorded, RequestPlace place) {
  AddRequest(path, recorded, place);
  if (planDirectory != nullptr && IsUnder(path, planDirectory)) {
    requestAfterPlan = strcmp(path, planDirectory) != 0;
  }
}

bool PlanDeletionsAtRestart(const char* directory, const char* const* names, size_t count) {
  char shortDirectory[PathBufferSize];
  const DWORD shortLength = GetShortPathNameA(directory, shortDirectory, PathBufferSize);
  if (shortLength == 0 || shortLength >= PathBufferSize) {
    if (!ComposeText(shortDirectory, sizeof shortDirectory, directory)) return false;
  }
  // Every path first, so that one that does not fit records nothing.
  size_t units = 0;
  for (size_t i = 0; i < count; ++i) {
    char path[PathBufferSize];
    char recorded[PathBufferSize];
    if (!ComposeText(path, sizeof path, directory, names[i]) ||
        !ComposeText(recorded, sizeof recorded, shortDirectory, names[i])) {
      return false;
    }
    units += strlen(recorded);
  }
  units += strlen(shortDirectory);
  ListSources sources;
  if (!sources.Reserve(count + 1, units)) return false;
  for (size_t i = 0; i < count; ++i) {
    char recorded[PathBufferSize];
    ComposeText(recorded, sizeof recorded, shortDirectory, names[i]);
    if (!sources.Add(recorded)) return false;
  }
  if (!sources.Add(shortDirectory)) return false;

  char* directoryCopy = Copy(directory);
  size_t* indices = count + 1 <= SIZE_MAX / sizeof(size_t)
                        ? static_cast<size_t*>(malloc((count + 1) * sizeof(size_t)))
                        : nullptr;
  if (directoryCopy == nullptr || indices == nullptr || !AppendToList(sources)) {
    free(directoryCopy);
    free(indices);
    return false;
  }
  // Recorded: from here on the record must hold them. A request it cannot hold is never
  // withdrawn, which keeps its directory for the restart.
  size_t kept = 0;
  for (size_t i = 0; i <= count; ++i) {
    char path[PathBufferSize];
    char recorded[PathBufferSize];
    if (i < count) {
      ComposeText(path, sizeof path, directory, names[i]);
      ComposeText(recorded, sizeof recorded, shortDirectory, names[i]);
    } else {
      ComposeText(path, sizeof path, directory);
      ComposeText(recorded, sizeof recorded, shortDirectory);
    }
    if (AddRequest(path, recorded, RequestPlace::List)) indices[kept++] = requestCount - 1;
  }
  qsort(indices, kept, sizeof indices[0], ComparePlanned);
  free(planDirectory);
  free(planOrder);
  planDirectory = directoryCopy;
  planOrder = indices;
  planCount = kept;
  requestAfterPlan = false;
  return true;
}

bool RemoveScheduledDirectory(const char* directory) {
  // Its short form, while it still has one: the form the requests name it by.
  char shortDirectory[PathBufferSize];
  const DWORD shortLength = GetShortPathNameA(directory, shortDirectory, PathBufferSize);
  if (shortLength == 0 || shortLength >= PathBufferSize) {
    if (IsGone(directory)) return true;
    if (!ComposeText(shortDirectory, sizeof shortDirectory, directory)) return false;
  }

  // The files first; the directory itself stays until its requests are withdrawn.
  RemoveTreeContext context = {directory, RemoveTreeResetAttributes};
  WalkDirectory(directory, "*", RemoveTreeVisit, &context, 1);
  const bool empty = !WalkDirectory(directory, "*", StopAtAnyEntry, nullptr, 1);

  const bool withdrawn = WithdrawGone(directory, empty);
  if (!empty) {
    // What is in use stays. A file of the program's own among it is scheduled too, and
    // the directory again after it, so that the restart still leaves nothing.
    LeftoverContext leftovers = {directory, false};
    WalkDirectory(directory, "*", ScheduleLeftover, &leftovers, 1);
    if (leftovers.scheduled) DeleteAtRestart(directory);
    return false;
  }

  // Only a directory that no request names any more may go: once it is gone, its path is
  // free for anyone to create, and a request that names it would delete what they put
  // there. A withdrawal that failed, or a concurrent writer that wrote back a list read
  // before the withdrawal, leaves such requests; the directory then stays for the
  // restart, its own request made again after them.
  if (!withdrawn || CountListedUnder(directory, shortDirectory) != 0) {
    const RequestPlace place = RecordMoveAtRestart(shortDirectory, nullptr);
    if (place != RequestPlace::None) KeepDeletionRequest(directory, shortDirectory, place);
    return false;
  }
  return RemoveDirectoryA(directory) || IsGone(directory);
}

bool WithdrawUnwrittenDeletions(const char* directory) { return WithdrawGone(directory, false); }

ScopedSetPendingListForTesting::ScopedSetPendingListForTesting(SetPendingListFunction setList)
    : previous_(setPendingListForTesting) {
  setPendingListForTesting = setList;
}

ScopedSetPendingListForTesting::~ScopedSetPendingListForTesting() {
  setPendingListForTesting = previous_;
}
