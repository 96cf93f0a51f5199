#include "cli/import_warnings.h"

#include "cli/tool_output.h"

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

void WarnAboutImports(const ImportCheck& check) {
  for (const MissingImport& missing : check.missing) Warning(MissingImportMessage(missing));
  for (const UnreadableImports& unreadable : check.unreadable) {
    Warning(UnreadableImportsMessage(unreadable));
  }
}
