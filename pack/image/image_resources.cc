#include "image/image_resources.h"

#include <stdint.h>

#include <algorithm>

#include "format/pe_image.h"
#include "image/byte_writer.h"
#include "image/section_name.h"

namespace {

constexpr uint32_t PeDirectoryDebug = 6;
// The file alignments the format allows.
constexpr uint32_t FileAlignmentLeast = 512;
constexpr uint32_t FileAlignmentMost = 64 * 1024;

struct Layout {
  PeHeaders headers;
  PeSection section;  // the one holding the resources
  uint16_t index = 0;
  uint32_t dataSize = 0;  // the section's bytes that the file holds
};

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

uint64_t AlignUp(uint64_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Empty when the raw data of `section` starts behind the headers; otherwise why not.
std::string InHeadersProblem(const std::string& what, const PeSection& section,
                             uint32_t headersEnd) {
  if (section.pointerToRawData >= headersEnd) return "";
  return what + " " + QuotedSectionName(section) +
         " starts inside the headers (its raw data at file " + "offset " +
         std::to_string(section.pointerToRawData) + ", the headers end at " +
         std::to_string(headersEnd) + ")";
}

// Parses the headers and finds the resource section. `found` is false (and the result
// true) when the image has no resource directory.
bool FindResources(const std::vector<unsigned char>& image, Layout& layout, bool& found,
                   std::string& error) {
  found = false;
  size_t headerBytes = std::min<size_t>(image.size(), PeHeaderReadLimit);
  if (!ParsePeHeaders(image.data(), headerBytes, layout.headers)) {
    error = "not a Windows executable image (its headers do not parse)";
    return false;
  }
  PeDataDirectory directory;
  if (!GetPeDataDirectory(image.data(), headerBytes, layout.headers, PeDirectoryResource,
                          directory) ||
      directory.virtualAddress == 0) {
    return true;
  }
  if (!FindPeSection(image.data(), headerBytes, layout.headers, directory.virtualAddress,
                     layout.section, layout.index)) {
    error = "its resource directory lies in no section";
    return false;
  }
  const PeSection& section = layout.section;
  if (section.virtualAddress != directory.virtualAddress) {
    error = "its resources share section " + QuotedSectionName(section) + " with other data";
    return false;
  }
  if (section.pointerToRawData > image.size() ||
      image.size() - section.pointerToRawData < section.sizeOfRawData) {
    error = "its resource section " + QuotedSectionName(section) + " runs past the end of the file";
    return false;
  }
  error = InHeadersProblem("its resource section", section, PeHeadersEnd(layout.headers));
  if (!error.empty()) return false;
  layout.dataSize = section.sizeOfRawData;
  if (section.virtualSize != 0 && section.virtualSize < layout.dataSize) {
    layout.dataSize = section.virtualSize;
  }
  found = true;
  return true;
}

// What a rewrite of the resource section works out before it writes anything.
struct Rewrite {
  Layout layout;
  std::vector<unsigned char> data;  // the new section's bytes
  uint64_t newRaw = 0;              // its raw size, aligned to the file alignment
  uint64_t newSpan = 0;             // its size in memory, aligned to the section alignment
  // The sections after the resources, in memory or in the file, in address order; the
  // lowest address among them; where the file's sections end.
  std::vector<PeSection> after;
  uint64_t nextAddress = UINT64_MAX;
  uint64_t sectionsEnd = 0;
  bool fits = false;  // the new section fits in the old one's file and address range
  PeDataDirectory relocations = {0, 0};
  uint32_t relocationsEntry = 0;
  uint32_t rawSize = 0;  // the section's SizeOfRawData once rewritten
};

// Whether the raw data of the two sections share a byte of the file.
bool SharesRawData(const PeSection& a, const PeSection& b) {
  if (a.sizeOfRawData == 0 || b.sizeOfRawData == 0) return false;
  uint64_t aEnd = static_cast<uint64_t>(a.pointerToRawData) + a.sizeOfRawData;
  uint64_t bEnd = static_cast<uint64_t>(b.pointerToRawData) + b.sizeOfRawData;
  return a.pointerToRawData < bEnd && b.pointerToRawData < aEnd;
}

size_t HeaderBytes(const std::vector<unsigned char>& image) {
  return std::min<size_t>(image.size(), PeHeaderReadLimit);
}

// The alignments the rewrite computes with, and no signature that it would break.
bool CheckRewritable(const std::vector<unsigned char>& image, const PeHeaders& headers,
                     std::string& error) {
  if (!IsPowerOfTwo(headers.fileAlignment) || headers.fileAlignment < FileAlignmentLeast ||
      headers.fileAlignment > FileAlignmentMost) {
    error = "its file alignment (" + std::to_string(headers.fileAlignment) +
            ") is not a power of two from 512 to 65536";
    return false;
  }
  if (!IsPowerOfTwo(headers.sectionAlignment) || headers.sectionAlignment < headers.fileAlignment) {
    error = "its section alignment (" + std::to_string(headers.sectionAlignment) +
            ") is not a power of two at least its file alignment (" +
            std::to_string(headers.fileAlignment) + ")";
    return false;
  }
  PeDataDirectory certificates;
  if (GetPeDataDirectory(image.data(), HeaderBytes(image), headers, PeDirectorySecurity,
                         certificates) &&
      certificates.virtualAddress != 0) {
    error =
        "it carries a signature (a certificate table), which a rewrite would break; remove "
        "it first";
    return false;
  }
  return true;
}

// Serialises the tree and finds the sections after the resources: whether the new
// section fits where the old one is.
bool PlanRewrite(const ResourceTree& tree, const std::vector<unsigned char>& image,
                 Rewrite& rewrite, std::string& error) {
  const PeHeaders& headers = rewrite.layout.headers;
  const PeSection& resources = rewrite.layout.section;
  if (!SerializeResourceSection(tree, resources.virtualAddress, rewrite.data, error)) {
    return false;
  }
  rewrite.newRaw = AlignUp(rewrite.data.size(), headers.fileAlignment);
  rewrite.newSpan = AlignUp(rewrite.data.size(), headers.sectionAlignment);
  for (uint16_t i = 0; i < headers.sectionCount; ++i) {
    PeSection section;
    if (!GetPeSection(image.data(), HeaderBytes(image), headers, i, section)) {
      error = "its section table cannot be read";
      return false;
    }
    if (section.sizeOfRawData != 0) {
      rewrite.sectionsEnd =
          std::max<uint64_t>(rewrite.sectionsEnd, static_cast<uint64_t>(section.pointerToRawData) +
                                                      section.sizeOfRawData);
    }
    if (i == rewrite.layout.index) continue;
    // The rewrite changes header fields and the resources' bytes: no other section may
    // hold either.
    if (section.sizeOfRawData != 0) {
      error = InHeadersProblem("its section", section, PeHeadersEnd(headers));
      if (!error.empty()) return false;
    }
    if (SharesRawData(section, resources)) {
      error = "its section " + QuotedSectionName(section) +
              " shares file bytes with the resource section " + QuotedSectionName(resources) +
              ", which the rewrite would change";
      return false;
    }
    if (section.virtualAddress > resources.virtualAddress ||
        (section.sizeOfRawData != 0 && section.pointerToRawData > resources.pointerToRawData)) {
      rewrite.after.push_back(section);
      rewrite.nextAddress = std::min<uint64_t>(rewrite.nextAddress, section.virtualAddress);
    }
  }
  std::sort(rewrite.after.begin(), rewrite.after.end(), [](const PeSection& a, const PeSection& b) {
    return a.virtualAddress < b.virtualAddress;
  });
  rewrite.fits =
      rewrite.newRaw <= resources.sizeOfRawData &&
      (rewrite.after.empty() || resources.virtualAddress + rewrite.newSpan <= rewrite.nextAddress);
  GetPeDataDirectory(image.data(), HeaderBytes(image), headers, PeDirectoryBaseRelocation,
                     rewrite.relocations, &rewrite.relocationsEntry);
  rewrite.rawSize = resources.sizeOfRawData;
  return true;
}

// The new section over the old one's raw data, the rest of that range zeroed.
void PlaceInOldRange(const std::vector<unsigned char>& image, const Rewrite& rewrite,
                     std::vector<unsigned char>& out) {
  const PeSection& resources = rewrite.layout.section;
  uint64_t oldEnd = static_cast<uint64_t>(resources.pointerToRawData) + resources.sizeOfRawData;
  out = image;
  std::copy(rewrite.data.begin(), rewrite.data.end(), out.begin() + resources.pointerToRawData);
  std::fill(out.begin() + resources.pointerToRawData + rewrite.data.size(),
            out.begin() + static_cast<size_t>(oldEnd), 0);
}

// Whether the sections after the resources may move up: only the base relocations, in
// an image with nothing after its last section and no symbol table or debug directory,
// whose raw data stays below 2 GiB.
bool CheckMovable(const std::vector<unsigned char>& image, const Rewrite& rewrite,
                  std::string& error) {
  const PeHeaders& headers = rewrite.layout.headers;
  for (const PeSection& section : rewrite.after) {
    if (rewrite.relocations.virtualAddress == 0 ||
        section.virtualAddress != rewrite.relocations.virtualAddress) {
      error = "its section " + QuotedSectionName(section) +
              " follows the resources and would have to move, but only the base relocations "
              "can move (code may refer to any other section)";
      return false;
    }
  }
  if (rewrite.sectionsEnd < image.size()) {
    error = "it holds " + std::to_string(image.size() - rewrite.sectionsEnd) +
            " bytes after its last section, which the larger resource section would have to "
            "move";
    return false;
  }
  PeDataDirectory debug;
  if (headers.pointerToSymbolTable != 0 ||
      (GetPeDataDirectory(image.data(), HeaderBytes(image), headers, PeDirectoryDebug, debug) &&
       debug.virtualAddress != 0)) {
    error =
        "it has a symbol table or a debug directory, whose file offsets a move of the "
        "sections after the resources would break";
    return false;
  }
  if (rewrite.layout.section.pointerToRawData + rewrite.newRaw > 0x7FFFFFFFu) {
    error = "the resource section would pass 2 GiB";
    return false;
  }
  return true;
}

// The image up to the resources, the new section, then each section after it at the
// next file offset and the next aligned address, its header and the base relocation
// directory entry following it.
bool MoveSectionsUp(const std::vector<unsigned char>& image, Rewrite& rewrite,
                    std::vector<unsigned char>& out, CheckedFieldWriter& writer,
                    std::string& error) {
  const PeHeaders& headers = rewrite.layout.headers;
  const PeSection& resources = rewrite.layout.section;
  out.assign(image.begin(), image.begin() + resources.pointerToRawData);
  out.insert(out.end(), rewrite.data.begin(), rewrite.data.end());
  out.resize(resources.pointerToRawData + rewrite.newRaw, 0);
  rewrite.rawSize = static_cast<uint32_t>(rewrite.newRaw);
  uint64_t address = resources.virtualAddress + rewrite.newSpan;
  for (const PeSection& section : rewrite.after) {
    if (section.pointerToRawData > image.size() ||
        image.size() - section.pointerToRawData < section.sizeOfRawData || address > 0xFFFFFFFFu) {
      error = "its section " + QuotedSectionName(section) + " runs past the end of the file";
      return false;
    }
    if (section.sizeOfRawData != 0) {
      error = InHeadersProblem("its section", section, PeHeadersEnd(headers));
      if (!error.empty()) return false;
    }
    uint32_t pointer = section.sizeOfRawData == 0 ? 0 : static_cast<uint32_t>(out.size());
    out.insert(out.end(), image.begin() + section.pointerToRawData,
               image.begin() + section.pointerToRawData + section.sizeOfRawData);
    writer.PutLe32(section.headerOffset + PeSectionVirtualAddressField,
                   static_cast<uint32_t>(address));
    writer.PutLe32(section.headerOffset + PeSectionPointerToRawDataField, pointer);
    if (section.virtualAddress == rewrite.relocations.virtualAddress) {
      writer.PutLe32(rewrite.relocationsEntry, static_cast<uint32_t>(address));
    }
    uint32_t span = section.virtualSize != 0 ? section.virtualSize : section.sizeOfRawData;
    address += AlignUp(span == 0 ? 1 : span, headers.sectionAlignment);
  }
  return true;
}

// The headers that depend on the section: its sizes, the resource directory's size,
// SizeOfImage, SizeOfInitializedData and the checksum. Every field written lies in the
// headers, which the new image keeps whole (no section's raw data starts inside them);
// the writer checks that all the same.
bool FixHeaders(const Rewrite& rewrite, std::vector<unsigned char>& out, CheckedFieldWriter& writer,
                std::string& error) {
  const PeHeaders& headers = rewrite.layout.headers;
  const PeSection& resources = rewrite.layout.section;
  writer.PutLe32(resources.headerOffset + PeSectionVirtualSizeField,
                 static_cast<uint32_t>(rewrite.data.size()));
  writer.PutLe32(resources.headerOffset + PeSectionSizeOfRawDataField, rewrite.rawSize);
  uint32_t resourceEntry = 0;
  PeDataDirectory resourceDirectory;
  if (!GetPeDataDirectory(out.data(), HeaderBytes(out), headers, PeDirectoryResource,
                          resourceDirectory, &resourceEntry)) {
    error = "its resource directory entry lies outside the rewritten image";
    return false;
  }
  writer.PutLe32(resourceEntry + 4, static_cast<uint32_t>(rewrite.data.size()));
  uint64_t imageEnd = headers.sizeOfHeaders;
  for (uint16_t i = 0; i < headers.sectionCount; ++i) {
    PeSection section;
    if (!GetPeSection(out.data(), HeaderBytes(out), headers, i, section)) {
      error = "its section table lies outside the rewritten image";
      return false;
    }
    uint32_t span = section.virtualSize != 0 ? section.virtualSize : section.sizeOfRawData;
    imageEnd = std::max<uint64_t>(imageEnd, static_cast<uint64_t>(section.virtualAddress) + span);
  }
  uint64_t imageSize = AlignUp(imageEnd, headers.sectionAlignment);
  if (imageSize > 0xFFFFFFFFu) {
    error = "its sections would pass 4 GiB in memory";
    return false;
  }
  writer.PutLe32(headers.sizeOfImageOffset, static_cast<uint32_t>(imageSize));
  int64_t grown = static_cast<int64_t>(rewrite.rawSize) - resources.sizeOfRawData;
  int64_t initialized = static_cast<int64_t>(headers.sizeOfInitializedData) + grown;
  writer.PutLe32(headers.sizeOfInitializedDataOffset,
                 static_cast<uint32_t>(std::max<int64_t>(initialized, 0)));
  writer.PutLe32(headers.checkSumOffset,
                 ComputePeChecksum(out.data(), out.size(), headers.checkSumOffset));
  if (!writer.ok()) {
    error = "its headers lie outside the rewritten image";
    return false;
  }
  return true;
}

}  // namespace

bool ReadImageResources(const std::vector<unsigned char>& image, ResourceTree& tree,
                        std::string& error) {
  tree = ResourceTree();
  Layout layout;
  bool found;
  if (!FindResources(image, layout, found, error)) return false;
  if (!found) return true;
  std::string problem;
  if (!ParseResourceSection(image.data() + layout.section.pointerToRawData, layout.dataSize,
                            layout.section.virtualAddress, tree, problem)) {
    error = "its resource section cannot be read: " + problem;
    return false;
  }
  return true;
}

bool WriteImageResources(const ResourceTree& tree, std::vector<unsigned char>& image,
                         std::string& error) {
  Rewrite rewrite;
  bool found;
  if (!FindResources(image, rewrite.layout, found, error)) return false;
  if (!found) {
    error = "it has no resource section to rewrite";
    return false;
  }
  if (!CheckRewritable(image, rewrite.layout.headers, error) ||
      !PlanRewrite(tree, image, rewrite, error)) {
    return false;
  }
  std::vector<unsigned char> out;
  CheckedFieldWriter writer(out);
  if (rewrite.fits) {
    PlaceInOldRange(image, rewrite, out);
  } else if (!CheckMovable(image, rewrite, error) ||
             !MoveSectionsUp(image, rewrite, out, writer, error)) {
    return false;
  }
  if (!FixHeaders(rewrite, out, writer, error)) return false;
  image.swap(out);
  return true;
}
