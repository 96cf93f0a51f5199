// Fuzzes the editing of a launcher image as `pack` does it: arbitrary bytes as the
// --launcher image and as the --icon file, through the removal of a signature,
// branding (icon, version record, execution level) and reading the result back.
//
// The input is the image, then the .ico, then the .ico's length as a little-endian
// 32-bit number; a length of 0, or one larger than what precedes it, means no icon.
// Whatever the editing accepts must hold up: the output parses, its checksum is the
// one its bytes give, branding it a second time gives the same bytes, every section
// but the resources keeps its bytes, no section's raw data runs past the end, and what
// is read back is what was asked for. A refusal leaves the image as it was.
//
// The image is also read as a stored program, for the libraries it imports: the reader
// must ask only for bytes inside the file, visit only names of 1 to PeImportNameLimit
// bytes without a NUL (the delay-loaded ones after the others, no more than the limit of
// each table), report a fault exactly when it says Malformed, and read the same again;
// the import check over it must word whatever it found; and what verify keeps of it
// pass after pass must read the same imports, or none.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "container/row_reader.h"
#include "container/stored_imports.h"
#include "format/pe_image.h"
#include "format/pe_imports.h"
#include "image/branding.h"
#include "image/icon_file.h"
#include "image/image_resources.h"
#include "image/launcher_image.h"
#include "image/resource_tree.h"
#include "image/signature_strip.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Traps, naming the line, when an invariant does not hold.
#define Check(condition) CheckAt(condition, __LINE__, #condition)
void CheckAt(bool condition, int line, const char* text) {
  if (condition) return;
  fprintf(stderr, "image_fuzzer.cc:%d: %s does not hold\n", line, text);
  __builtin_trap();
}

uint32_t LoadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool ParseWhole(const Bytes& image, PeHeaders& headers) {
  return ParsePeHeaders(image.data(), image.size(), headers);
}

// The checksum field holds the checksum of the image's bytes.
void CheckChecksum(const Bytes& image, const PeHeaders& headers) {
  Check(LoadLe32(&image[headers.checkSumOffset]) ==
        ComputePeChecksum(image.data(), image.size(), headers.checkSumOffset));
}

// Whether every section with raw data has all of it inside the image.
bool SectionsInside(const Bytes& image, const PeHeaders& headers) {
  for (uint16_t i = 0; i < headers.sectionCount; ++i) {
    PeSection section;
    Check(GetPeSection(image.data(), image.size(), headers, i, section));
    if (section.sizeOfRawData == 0) continue;
    if (static_cast<uint64_t>(section.pointerToRawData) + section.sizeOfRawData > image.size()) {
      return false;
    }
  }
  return true;
}

// Signature removal: on success the image is either as it was (nothing to remove) or
// cut behind its sections, its security directory cleared and its checksum set, with
// every byte in front of the cut kept but those two fields.
bool Strip(Bytes& image) {
  const Bytes before = image;
  bool removed = false;
  std::string error;
  if (!StripSignature(image, removed, error)) {
    Check(!error.empty() && image == before);
    return false;
  }
  if (!removed) {
    Check(image == before);
    return true;
  }
  PeHeaders headers;
  Check(ParseWhole(image, headers));
  Check(image.size() < before.size());
  PeCertificateTable table;
  Check(LocatePeCertificateTable(image.data(), image.size(), headers, image.size(), table) ==
        PeCertificateStatus::Unsigned);
  CheckChecksum(image, headers);
  Check(SectionsInside(image, headers));
  for (size_t i = 0; i < image.size(); ++i) {
    bool written = (i >= table.entryOffset && i < table.entryOffset + 8) ||
                   (i >= headers.checkSumOffset && i < headers.checkSumOffset + 4);
    Check(written || image[i] == before[i]);
  }
  return true;
}

// The raw bytes of section `index` of an image that parses, as far as the image holds
// them.
Bytes RawData(const Bytes& image, const PeHeaders& headers, uint16_t index) {
  PeSection section;
  Check(GetPeSection(image.data(), image.size(), headers, index, section));
  uint64_t start = section.sizeOfRawData == 0 ? 0 : section.pointerToRawData;
  uint64_t end = start + section.sizeOfRawData;
  if (start > image.size()) start = image.size();
  if (end > image.size()) end = image.size();
  return Bytes(image.begin() + start, image.begin() + end);
}

// The index of the section that holds the resource directory, as ReadImageResources
// takes it: the section that starts at the directory's address.
bool ResourceSectionIndex(const Bytes& image, const PeHeaders& headers, uint16_t& index) {
  size_t headerBytes = image.size() < PeHeaderReadLimit ? image.size() : PeHeaderReadLimit;
  PeDataDirectory directory;
  PeSection section;
  return GetPeDataDirectory(image.data(), headerBytes, headers, PeDirectoryResource, directory) &&
         directory.virtualAddress != 0 &&
         FindPeSection(image.data(), headerBytes, headers, directory.virtualAddress, section,
                       index);
}

// What branding must have put into the tree read back: the .ico's images under the
// first icon group, the version, the level.
void CheckReadBack(const Bytes& image, const std::vector<IconImage>& icons) {
  ResourceTree tree;
  std::string error;
  Check(ReadImageResources(image, tree, error));
  std::string description = DescribeBranding(image);
  Check(description.find("file version: 1.2.3.4\n") != std::string::npos);
  Check(description.find("execution level: asInvoker\n") != std::string::npos);
  if (icons.empty()) return;
  const ResourceType* groups = FindResourceType(tree, ResourceTypeGroupIcon);
  Check(groups != nullptr);
  const ResourceItem* first = FirstResourceItem(*groups);
  Check(first != nullptr);
  std::vector<IconGroupEntry> entries;
  const Bytes& group = first->languages[0].data;
  Check(ParseIconGroup(group.data(), group.size(), entries));
  Check(entries.size() == icons.size());
  ResourceType* images = FindResourceType(tree, ResourceTypeIcon);
  Check(images != nullptr);
  for (size_t i = 0; i < entries.size(); ++i) {
    ResourceItem* item = FindResourceItem(*images, entries[i].id);
    Check(item != nullptr && item->languages.size() == 1);
    Check(item->languages[0].data == icons[i].data);
  }
}

void Brand(const Bytes& stripped, const Bytes* ico) {
  Branding branding;
  if (ico != nullptr) branding.iconPath = "fuzz.ico";
  branding.version.strings = {{"CompanyName", "Acme"}};
  branding.version.setFileVersion = true;
  branding.version.fileVersion = {{1, 2, 3, 4}};
  branding.executionLevel = "asInvoker";
  AddVersionNameDefaults("Fuzz Setup.exe", branding);
  const Bytes empty;
  const Bytes& iconFile = ico != nullptr ? *ico : empty;

  Bytes image = stripped;
  std::string error;
  if (!ApplyBranding(branding, iconFile, image, error)) {
    Check(!error.empty() && image == stripped);
    return;
  }
  PeHeaders before, after;
  Check(ParseWhole(stripped, before));
  Check(ParseWhole(image, after));
  Check(after.sectionCount == before.sectionCount);
  CheckChecksum(image, after);
  Check(SectionsInside(stripped, before));
  Check(SectionsInside(image, after));
  uint16_t resources = 0;
  Check(ResourceSectionIndex(stripped, before, resources));
  for (uint16_t i = 0; i < before.sectionCount; ++i) {
    if (i != resources) Check(RawData(image, after, i) == RawData(stripped, before, i));
  }
  std::vector<IconImage> icons;
  if (ico != nullptr) Check(ParseIconFile(ico->data(), ico->size(), icons, error));
  CheckReadBack(image, icons);
  // The record keeps nothing of the image's own but its version numbers.
  for (const auto& string : SummarizeBranding(image).version.strings) {
    const std::string& name = string.first;
    Check(name == "CompanyName" || name == "FileVersion" || name == "ProductVersion" ||
          name == "OriginalFilename" || name == "InternalName");
  }

  Bytes again = image;
  Check(ApplyBranding(branding, iconFile, again, error));
  Check(again == image);
}

// What the import reader visited, and a source over the image that traps on any read
// outside it.
struct ImportsRead {
  const Bytes* image;
  std::vector<std::string> names;
  size_t delayLoaded = 0;
};

bool ReadInside(void* context, uint64_t offset, size_t size, unsigned char* out) {
  const Bytes& image = *static_cast<ImportsRead*>(context)->image;
  Check(offset <= image.size() && size <= image.size() - offset);
  if (size != 0) memcpy(out, image.data() + offset, size);
  return true;
}

void VisitImport(void* context, const char* name, size_t length, bool delayLoad) {
  auto& read = *static_cast<ImportsRead*>(context);
  Check(length >= 1 && length <= PeImportNameLimit);
  Check(memchr(name, 0, length) == nullptr);
  Check(delayLoad || read.delayLoaded == 0);  // the import directory first
  if (delayLoad) ++read.delayLoaded;
  read.names.emplace_back(name, length);
}

void ReadImports(const Bytes& image) {
  ImportsRead first{&image, {}, 0};
  PeImageSource source{image.size(), ReadInside, &first};
  PeImportFault fault;
  PeImportStatus status = ReadPeImports(source, VisitImport, &first, fault);
  Check((status == PeImportStatus::Malformed) == (fault.problem != PeImportProblem::None));
  Check(first.delayLoaded <= PeImportDescriptorLimit);
  Check(first.names.size() - first.delayLoaded <= PeImportDescriptorLimit);
  if (status == PeImportStatus::NotAnImage) Check(first.names.empty());

  ImportsRead second{&image, {}, 0};
  source.context = &second;
  PeImportFault again;
  Check(ReadPeImports(source, VisitImport, &second, again) == status);
  Check(second.names == first.names && again.problem == fault.problem &&
        again.address == fault.address && again.descriptor == fault.descriptor);

  PeImageSpan span{image.data(), image.size()};
  FileImports imports = ReadFileImports("setup.exe", PeImageSourceOf(span));
  Check(imports.status == status && imports.libraries.size() <= first.names.size());
  ImportCheck check = CheckStoredImports({imports});
  Check(check.unreadable.size() == (status == PeImportStatus::Malformed ? 1u : 0u));
  for (const MissingImport& missing : check.missing) {
    Check(!MissingImportMessage(missing).empty());
  }
  for (const UnreadableImports& unreadable : check.unreadable) {
    Check(!unreadable.problem.empty());
  }

  // What verify keeps of a large file as it is decoded, pass after pass (here with none
  // of it kept whole): the same imports as a read of the whole image, or none read.
  ImageCapture capture(image.size(), 0);
  FileImports captured;
  int passes = 0;
  do {
    for (size_t at = 0; at < image.size(); at += 4096) {
      capture.Take(at, image.data() + at, image.size() - at < 4096 ? image.size() - at : 4096);
    }
    ++passes;
  } while (!capture.Finish("setup.exe", captured));
  Check(passes <= ImageCapture::PassLimit);
  if (captured.status == PeImportStatus::Malformed &&
      captured.fault.problem == PeImportProblem::ReadFailed && captured.libraries.empty() &&
      imports.fault.problem != PeImportProblem::ReadFailed) {
    return;  // the walk led further than the passes follow
  }
  Check(captured.status == imports.status && captured.fault.problem == imports.fault.problem &&
        captured.fault.address == imports.fault.address &&
        captured.libraries.size() == imports.libraries.size());
  for (size_t i = 0; i < captured.libraries.size(); ++i) {
    Check(captured.libraries[i].name == imports.libraries[i].name &&
          captured.libraries[i].delayLoad == imports.libraries[i].delayLoad);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  size_t rest = size - 4;
  uint32_t icoLength = LoadLe32(data + rest);
  bool hasIco = icoLength != 0 && icoLength <= rest;
  size_t imageLength = hasIco ? rest - icoLength : rest;
  Bytes image(data, data + imageLength);
  Bytes ico;
  if (hasIco) ico.assign(data + imageLength, data + rest);
  ReadImports(image);
  if (!Strip(image)) return 0;
  // What pack asks of the image before it brands it and appends the payload.
  std::string error;
  if (!CheckSectionsInsideImage(image, error)) {
    Check(!error.empty());
    return 0;
  }
  Brand(image, hasIco ? &ico : nullptr);
  return 0;
}
