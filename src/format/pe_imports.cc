#include "format/pe_imports.h"

#include <string.h>

#include "format/byte_reader.h"
#include "format/pe_image.h"

namespace {

bool ReadSpan(void* context, uint64_t offset, size_t size, unsigned char* out) {
  const PeImageSpan& span = *static_cast<const PeImageSpan*>(context);
  if (offset > span.size || size > span.size - offset) return false;
  if (size != 0) memcpy(out, span.bytes + offset, size);
  return true;
}

// The image as the loader lays it out, from its headers.
struct ImageMap {
  const PeImageSource* source;
  unsigned char headerBytes[PeHeaderReadLimit];
  size_t headerSize;
  PeHeaders headers;
  uint64_t imageBase;
};

// Where an address lies: its file offset, the bytes from it to the end of the part of
// the image that holds it, and how many of those the file holds (the rest are zeros).
struct Region {
  uint64_t fileOffset;
  uint32_t virtualBytes;
  uint32_t fileBytes;
};

// The section holding `address`, or else the headers, which the loader maps at 0.
bool Locate(const ImageMap& map, uint32_t address, Region& region) {
  PeSection section;
  uint16_t index;
  if (FindPeSection(map.headerBytes, map.headerSize, map.headers, address, section, index)) {
    uint32_t length = section.virtualSize != 0 ? section.virtualSize : section.sizeOfRawData;
    uint32_t raw = section.sizeOfRawData < length ? section.sizeOfRawData : length;
    uint32_t into = address - section.virtualAddress;
    region.fileOffset = static_cast<uint64_t>(section.pointerToRawData) + into;
    region.virtualBytes = length - into;
    region.fileBytes = raw > into ? raw - into : 0;
    return true;
  }
  if (address >= map.headers.sizeOfHeaders) return false;
  region.fileOffset = address;
  region.virtualBytes = map.headers.sizeOfHeaders - address;
  region.fileBytes = region.virtualBytes;
  return true;
}

// Copies the first `want` (at most region.virtualBytes) bytes of `region` into `out`,
// the ones past its raw data as zeros. `got` is how many arrived: fewer than `want` only
// when the raw data runs past the end of the file. False with ReadFailed in `problem`
// when the source fails.
bool ReadRegion(const ImageMap& map, const Region& region, size_t want, unsigned char* out,
                size_t& got, PeImportProblem& problem) {
  size_t fromFile = want < region.fileBytes ? want : region.fileBytes;
  uint64_t length = map.source->length;
  size_t inFile = 0;
  if (region.fileOffset < length) {
    uint64_t left = length - region.fileOffset;
    inFile = fromFile < left ? fromFile : static_cast<size_t>(left);
  }
  if (inFile != 0 && !map.source->read(map.source->context, region.fileOffset, inFile, out)) {
    problem = PeImportProblem::ReadFailed;
    return false;
  }
  if (inFile < fromFile) {
    got = inFile;
    return true;
  }
  memset(out + fromFile, 0, want - fromFile);
  got = want;
  return true;
}

bool Fail(PeImportFault& fault, PeImportProblem problem, uint32_t address) {
  fault.problem = problem;
  fault.address = address;
  return false;
}

// Reads the `size`-byte descriptor at `address` into `out`. False with the fault.
bool ReadDescriptor(const ImageMap& map, uint64_t address, size_t size, unsigned char* out,
                    PeImportFault& fault) {
  Region region;
  uint32_t at = static_cast<uint32_t>(address);
  if (address > 0xFFFFFFFFu || !Locate(map, at, region)) {
    return Fail(fault, PeImportProblem::TableOutside, at);
  }
  if (region.virtualBytes < size) return Fail(fault, PeImportProblem::TableCut, at);
  size_t got;
  PeImportProblem problem;
  if (!ReadRegion(map, region, size, out, got, problem)) return Fail(fault, problem, at);
  if (got < size) return Fail(fault, PeImportProblem::DataPastEnd, at);
  return true;
}

// Reads the NUL-terminated name at `address` into `name` (PeImportNameLimit + 1 bytes)
// and its length into `length`. False with the fault.
bool ReadName(const ImageMap& map, uint32_t address, char* name, size_t& length,
              PeImportFault& fault) {
  Region region;
  if (!Locate(map, address, region)) return Fail(fault, PeImportProblem::NameOutside, address);
  size_t want =
      region.virtualBytes < PeImportNameLimit + 1 ? region.virtualBytes : PeImportNameLimit + 1;
  size_t got;
  PeImportProblem problem;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(name);
  if (!ReadRegion(map, region, want, bytes, got, problem)) return Fail(fault, problem, address);
  const void* end = memchr(bytes, 0, got);
  if (end == nullptr) {
    problem = got < want                                 ? PeImportProblem::DataPastEnd
              : region.virtualBytes <= PeImportNameLimit ? PeImportProblem::NameCut
                                                         : PeImportProblem::NameTooLong;
    return Fail(fault, problem, address);
  }
  length = static_cast<size_t>(static_cast<const unsigned char*>(end) - bytes);
  if (length == 0) return Fail(fault, PeImportProblem::NameEmpty, address);
  return true;
}

// The name's address in a descriptor. False at the table's end. A delay-load descriptor
// without the RVA attribute holds a virtual address; one below the image base, or
// further above it than an image reaches, gives an address of 0xFFFFFFFF, which lies
// outside any image's sections and headers.
bool NameAddress(const ImageMap& map, const unsigned char* descriptor, bool delayLoad,
                 uint32_t& address) {
  ByteReader reader(descriptor, delayLoad ? PeDelayImportDescriptorSize : PeImportDescriptorSize);
  if (!delayLoad) {
    uint32_t firstThunk;
    if (!reader.Seek(12) || !reader.ReadU32(address) || !reader.ReadU32(firstThunk)) return false;
    return address != 0 && firstThunk != 0;
  }
  uint32_t attributes;
  if (!reader.ReadU32(attributes) || !reader.ReadU32(address) || address == 0) return false;
  if ((attributes & 1) == 0) {
    uint64_t offset = address - map.imageBase;
    address = address < map.imageBase || offset >= 0xFFFFFFFFu ? 0xFFFFFFFFu
                                                               : static_cast<uint32_t>(offset);
  }
  return true;
}

// Visits the name of every descriptor of directory `index`. False with the fault.
bool WalkDirectory(const ImageMap& map, uint32_t index, PeImportVisitor visit, void* context,
                   PeImportFault& fault) {
  bool delayLoad = index == PeDirectoryDelayImport;
  PeDataDirectory directory;
  if (!GetPeDataDirectory(map.headerBytes, map.headerSize, map.headers, index, directory) ||
      directory.virtualAddress == 0) {
    return true;
  }
  fault.delayLoad = delayLoad;
  size_t size = delayLoad ? PeDelayImportDescriptorSize : PeImportDescriptorSize;
  for (uint32_t i = 0;; ++i) {
    fault.descriptor = i;
    uint64_t at = directory.virtualAddress + static_cast<uint64_t>(i) * size;
    if (i == PeImportDescriptorLimit) {
      return Fail(fault, PeImportProblem::TableTooLong, static_cast<uint32_t>(at));
    }
    unsigned char descriptor[PeDelayImportDescriptorSize];
    if (!ReadDescriptor(map, at, size, descriptor, fault)) return false;
    uint32_t nameAddress;
    if (!NameAddress(map, descriptor, delayLoad, nameAddress)) return true;
    char name[PeImportNameLimit + 1];
    size_t length;
    if (!ReadName(map, nameAddress, name, length, fault)) return false;
    visit(context, name, length, delayLoad);
  }
}

}  // namespace

PeImageSource PeImageSourceOf(PeImageSpan& span) {
  return PeImageSource{span.size, ReadSpan, &span};
}

PeImportStatus ReadPeImports(const PeImageSource& source, PeImportVisitor visit, void* context,
                             PeImportFault& fault) {
  fault = PeImportFault();
  ImageMap map;
  map.source = &source;
  map.headerSize =
      source.length < PeHeaderReadLimit ? static_cast<size_t>(source.length) : PeHeaderReadLimit;
  if (map.headerSize == 0) return PeImportStatus::NotAnImage;
  if (!source.read(source.context, 0, map.headerSize, map.headerBytes)) {
    fault.problem = PeImportProblem::ReadFailed;
    return PeImportStatus::Malformed;
  }
  if (!ParsePeHeaders(map.headerBytes, map.headerSize, map.headers)) {
    return PeImportStatus::NotAnImage;
  }
  // ParsePeHeaders checked that the optional header's fixed part is there.
  ByteReader base(map.headerBytes + map.headers.optionalHeaderOffset,
                  map.headers.optionalHeaderSize);
  uint32_t low = 0, high = 0;
  bool wide = map.headers.optionalMagic == PeOptionalMagic64;
  if (!base.Seek(wide ? 24 : 28) || !base.ReadU32(low) || (wide && !base.ReadU32(high))) {
    return PeImportStatus::NotAnImage;
  }
  map.imageBase = static_cast<uint64_t>(high) << 32 | low;
  if (!WalkDirectory(map, PeDirectoryImport, visit, context, fault) ||
      !WalkDirectory(map, PeDirectoryDelayImport, visit, context, fault)) {
    return PeImportStatus::Malformed;
  }
  fault = PeImportFault();
  return PeImportStatus::Read;
}
