#include "format/program_choice.h"

#include "format/ascii_case.h"
#include "format/name_case.h"
#include "format/payload_format.h"

namespace {

bool EndsWithIgnoringAsciiCase(const char* name, size_t length, const char* suffix,
                               size_t suffixLength) {
  if (length < suffixLength) return false;
  return AsciiCaseEquals(name + (length - suffixLength), suffixLength, suffix, suffixLength);
}

const char* DirectoryNameAt(const void* context, size_t index, size_t& length) {
  const unsigned char* field =
      PayloadRow::At(static_cast<const unsigned char*>(context), static_cast<uint32_t>(index))
          .nameField();
  const char* name = reinterpret_cast<const char*>(field);
  length = 0;
  while (length < PayloadNameSize && name[length] != '\0') ++length;
  return name;
}

}  // namespace

ProgramKind ProgramKindOf(const char* name, size_t length) {
  if (EndsWithIgnoringAsciiCase(name, length, ".exe", 4)) return ProgramKind::Exe;
  if (EndsWithIgnoringAsciiCase(name, length, ".msi", 4)) return ProgramKind::Msi;
  return ProgramKind::None;
}

bool ProgramNameIsValid(const char* name, size_t length) {
  return ClassifyEntryName(name, length) == EntryNameFault::None &&
         ProgramKindOf(name, length) != ProgramKind::None;
}

size_t ChooseProgramRow(const StoredNames& names, const char* wanted, size_t wantedLength) {
  const bool named = wanted != nullptr && wantedLength != 0;
  size_t chosen = names.count;
  for (size_t i = 0; i < names.count; ++i) {
    size_t length = 0;
    const char* name = names.nameAt(names.context, i, length);
    if (named ? AsciiCaseEquals(name, length, wanted, wantedLength)
              : ProgramKindOf(name, length) == ProgramKind::Exe) {
      chosen = i;
    }
  }
  return chosen;
}

size_t FindStoredName(const StoredNames& names, const char* wanted, size_t wantedLength) {
  for (size_t i = 0; i < names.count; ++i) {
    size_t length = 0;
    const char* name = names.nameAt(names.context, i, length);
    if (NamesEqualIgnoringCase(name, length, wanted, wantedLength)) return i;
  }
  return names.count;
}

size_t ChooseProgramRowOfDirectory(const unsigned char* directory, uint32_t count,
                                   const char* wanted, size_t wantedLength) {
  StoredNames names;
  names.context = directory;
  names.count = count;
  names.nameAt = DirectoryNameAt;
  return ChooseProgramRow(names, wanted, wantedLength);
}
