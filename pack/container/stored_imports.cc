#include "container/stored_imports.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "container/windows_libraries.h"
#include "format/payload_format.h"
#include "io/pack_file.h"
#include "io/text_encoding.h"

namespace {

// One file's libraries as the reader visits them, with the keys of those listed: each
// name's key is computed once and looked up, so that a table of a thousand names costs
// a thousand lookups, not half a million comparisons.
struct LibraryList {
  std::vector<ImportedLibrary>& libraries;
  std::unordered_set<std::string> keys;
};

void AddLibrary(void* context, const char* name, size_t length, bool delayLoad) {
  auto& list = *static_cast<LibraryList*>(context);
  std::string library(name, length);
  std::string key = LibraryKey(library);
  if (!list.keys.insert(key).second) return;
  list.libraries.push_back({std::move(library), delayLoad, std::move(key)});
}

bool EndsInExtension(const std::string& name, const char* extension) {
  std::string folded = FoldNameCase(name);
  size_t length = strlen(extension);
  return folded.size() > length && folded.compare(folded.size() - length, length, extension) == 0;
}

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", value);
  return text;
}

}  // namespace

FileImports ReadFileImports(const std::string& name, const PeImageSource& source) {
  FileImports imports;
  imports.name = name;
  LibraryList list{imports.libraries, {}};
  imports.status = ReadPeImports(source, AddLibrary, &list, imports.fault);
  return imports;
}

ImportCheck CheckStoredImports(const std::vector<FileImports>& files) {
  std::map<std::string, size_t> stored;  // folded name -> the file on disk
  for (size_t i = 0; i < files.size(); ++i) stored[FoldNameCase(files[i].name)] = i;
  std::vector<size_t> queue;  // in row order, then as the imports reach them
  std::set<size_t> queued;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i].name;
    if (stored[FoldNameCase(name)] != i) continue;  // replaced by a later file
    if (EndsInExtension(name, ".exe") || EndsInExtension(name, ".dll")) {
      queue.push_back(i);
      queued.insert(i);
    }
  }
  ImportCheck check;
  for (size_t next = 0; next < queue.size(); ++next) {
    const FileImports& file = files[queue[next]];
    for (const ImportedLibrary& library : file.libraries) {
      auto found = stored.find(library.key);
      if (found != stored.end()) {
        if (queued.insert(found->second).second) queue.push_back(found->second);
      } else if (!IsWindowsLibraryKey(library.key)) {
        check.missing.push_back({file.name, library.name, library.delayLoad});
      }
    }
    if (file.status == PeImportStatus::Malformed) {
      check.unreadable.push_back({file.name, DescribePeImportFault(file.fault)});
    }
  }
  return check;
}

std::string MissingImportMessage(const MissingImport& missing) {
  std::string file = Quoted(missing.file);
  std::string library = Quoted(missing.library);
  std::string lacks = ", which is neither stored nor a library every Windows has: ";
  if (missing.delayLoad) {
    return file + " delay-loads " + library + lacks + "its first call into " + library +
           " fails; store " + library + " too";
  }
  if (!IsProgramName(missing.file.c_str())) {
    return file + " imports " + library + lacks + "Windows will not load " + file + "; store " +
           library + " too";
  }
  return file + " imports " + library + lacks + "Windows will not start " + file + "; store " +
         library + " too, or link " + file + " with -static";
}

std::string UnreadableImportsMessage(const UnreadableImports& unreadable) {
  return Quoted(unreadable.file) + " has a malformed import table (" + unreadable.problem +
         "): its imports were not all checked, and Windows may refuse to load it";
}

std::string DescribePeImportFault(const PeImportFault& fault) {
  std::string directory = fault.delayLoad ? "delay-load import directory" : "import directory";
  std::string where = "descriptor " + std::to_string(fault.descriptor) + " of the " + directory;
  std::string address = Hex(fault.address);
  switch (fault.problem) {
    case PeImportProblem::None:
      return "";
    case PeImportProblem::TableOutside:
      return where + " lies at " + address + ", in no section";
    case PeImportProblem::TableCut:
      return where + ", at " + address + ", runs past the end of its section";
    case PeImportProblem::TableTooLong:
      return "the " + directory + " has no end within " + std::to_string(PeImportDescriptorLimit) +
             " descriptors";
    case PeImportProblem::NameOutside:
      return where + " names a library at " + address + ", in no section";
    case PeImportProblem::NameCut:
      return where + " names a library at " + address +
             " that runs to the end of its section without a NUL";
    case PeImportProblem::NameTooLong:
      return where + " names a library at " + address + " that has no NUL within " +
             std::to_string(PeImportNameLimit) + " bytes";
    case PeImportProblem::NameEmpty:
      return where + " names a library of no characters";
    case PeImportProblem::DataPastEnd:
      return where + ": the section data at " + address + " lies past the end of the file";
    case PeImportProblem::ReadFailed:
      return where + ": the file could not be read at " + address;
  }
  return "";
}

namespace {

bool ReadInput(void* context, uint64_t offset, size_t size, unsigned char* out) {
  std::string error;
  return static_cast<const InputFile*>(context)->ReadFully(offset, size, out, error);
}

FileImports ReadInputImports(const std::string& name, const InputFile& file, uint64_t size) {
  PeImageSource source{size, ReadInput, const_cast<InputFile*>(&file)};
  return ReadFileImports(name, source);
}

}  // namespace

ImportCheck CheckInputImports(const std::vector<std::string>& names,
                              const std::vector<std::string>& paths) {
  std::vector<FileImports> files;
  for (size_t i = 0; i < names.size() && i < paths.size(); ++i) {
    InputFile file;
    uint64_t size;
    std::string error;
    if (!file.Open(paths[i], error) || !file.Size(size, error)) {
      files.push_back(FileImports{names[i], PeImportStatus::NotAnImage, {}, {}});
      continue;
    }
    files.push_back(ReadInputImports(names[i], file, size));
  }
  return CheckStoredImports(files);
}
