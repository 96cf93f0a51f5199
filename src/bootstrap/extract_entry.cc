#include "bootstrap/extract_entry.h"

#include "format/heap_buffer.h"
#include "bootstrap/launch_names.h"
#include "format/payload_reader.h"
#include "bootstrap/work_directory.h"
#include "bootstrap/xz_threads.h"
#include "cleanup/delete_at_restart.h"
#include "fs/compose.h"

namespace {

DeleteFileFunction deleteFileFunction = DeleteFileA;

}  // namespace

bool ExtractPayloadEntry(DiskFile& own, const PayloadEntry& entry, NarrowString& programPath) {
  HeapBuffer contents;
  if (!InflatePayloadEntry(own, entry, contents, DecodeXzBlocksSideBySide)) return false;

  const NarrowString& directory = GetWorkDirectory().path;
  if (directory.empty()) return false;
  char target[PathBufferSize];
  if (!ComposeText(target, sizeof target, directory.c_str(), entry.name)) return false;

  DiskFile file;
  if (!file.Create(target)) return false;
  if (!file.WriteAt(0, entry.inflatedSize, contents.get())) {
    file.Close();
    if (!deleteFileFunction(target)) DeleteAtRestart(target);
    return false;
  }
  DeleteAtRestart(target);
  if (IsProgramName(entry.name) && !programPath.Assign(target)) return false;
  return true;
}

ScopedDeleteFileForTesting::ScopedDeleteFileForTesting(DeleteFileFunction deleteFile)
    : previous_(deleteFileFunction) {
  deleteFileFunction = deleteFile != nullptr ? deleteFile : DeleteFileA;
}

ScopedDeleteFileForTesting::~ScopedDeleteFileForTesting() { deleteFileFunction = previous_; }
