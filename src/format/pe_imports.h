// The libraries a Windows executable image (PE32 or PE32+) imports: the names in its
// import directory, which the loader resolves before the program starts, and in its
// delay-load import directory, which the program's own helper resolves at the first
// call. The packer checks them against what a payload stores; nothing here touches a
// platform call.
//
// The image is read through a PeImageSource, a file of a known length read at offsets,
// so that a stored file of a gigabyte costs its headers and tables, not its length.
// Every address is mapped through the section table as the loader maps it (the headers
// at address 0, each section at its VirtualAddress; the part of a section past its raw
// data reads as zeros), every read is checked against the section and the file before
// it is made, and every walk is bounded: a table cut short, a name that runs off its
// section, a table without an end or a file that cannot be read is a fault reported,
// never a read past the end or a loop without end.
#ifndef STAGELIFT_FORMAT_PE_IMPORTS_H_
#define STAGELIFT_FORMAT_PE_IMPORTS_H_

#include <stddef.h>
#include <stdint.h>

// Data directory indexes (winnt.h's IMAGE_DIRECTORY_ENTRY_*).
constexpr uint32_t PeDirectoryImport = 1;
constexpr uint32_t PeDirectoryDelayImport = 13;

constexpr uint32_t PeImportDescriptorSize = 20;       // IMAGE_IMPORT_DESCRIPTOR
constexpr uint32_t PeDelayImportDescriptorSize = 32;  // IMAGE_DELAYLOAD_DESCRIPTOR
// Descriptors read from one directory before it counts as a table without an end. A
// large program imports a few hundred libraries, API sets included.
constexpr uint32_t PeImportDescriptorLimit = 1024;
// The longest library name read, in bytes without the NUL: a Windows path's limit.
constexpr uint32_t PeImportNameLimit = 259;

// A file of `length` bytes, read at offsets. `read` copies the `size` bytes at `offset`
// into `out`; it is called only for ranges inside the length, and returns false when
// they cannot be read (an I/O failure).
struct PeImageSource {
  uint64_t length;
  bool (*read)(void* context, uint64_t offset, size_t size, unsigned char* out);
  void* context;
};

// Bytes in memory, as a PeImageSource: `span` must outlive the source.
struct PeImageSpan {
  const unsigned char* bytes;
  size_t size;
};
PeImageSource PeImageSourceOf(PeImageSpan& span);

// Called once for every descriptor's library name, in table order, the import directory
// first: `name` holds `length` (1 to PeImportNameLimit) bytes, none of them NUL, and is
// not terminated; it is valid only during the call. `delayLoad`: from the delay-load
// directory.
using PeImportVisitor = void (*)(void* context, const char* name, size_t length, bool delayLoad);

enum class PeImportStatus {
  Read,        // every descriptor of both directories was read and its name visited
  NotAnImage,  // the first PeHeaderReadLimit bytes hold no headers ParsePeHeaders takes
  Malformed,   // a fault, in `fault`; the names before it were visited
};

enum class PeImportProblem {
  None,
  TableOutside,  // a descriptor's address lies in no section and not in the headers
  TableCut,      // a descriptor runs past the end of its section
  TableTooLong,  // PeImportDescriptorLimit descriptors and no end
  NameOutside,   // a name's address lies in no section and not in the headers
  NameCut,       // a name runs to the end of its section without its NUL
  NameTooLong,   // no NUL within PeImportNameLimit bytes
  NameEmpty,     // a name of no bytes
  DataPastEnd,   // a section's raw data that is read lies past the end of the file
  ReadFailed,    // the source could not read the file
};

struct PeImportFault {
  PeImportProblem problem = PeImportProblem::None;
  bool delayLoad = false;   // in the delay-load directory, else the import directory
  uint32_t descriptor = 0;  // the descriptor's index in its table, from 0
  uint32_t address = 0;     // the address (RVA) that could not be read
};

// Reads the import and delay-load import directories of the image in `source` and
// visits each library name. Read, NotAnImage (nothing visited; a file that is no
// executable, such as a text file, has nothing to import) or Malformed with the first
// fault in `fault`, which is otherwise left with problem None. A directory that the
// image lacks or whose address is 0 holds no names. The import table ends at the first
// descriptor whose Name or FirstThunk is 0, as the loader's walk ends; the delay-load
// table at the first whose name is 0. A delay-load descriptor without the RVA attribute
// (bit 0) holds addresses, not RVAs: the image base is subtracted, as the helper does.
PeImportStatus ReadPeImports(const PeImageSource& source, PeImportVisitor visit, void* context,
                             PeImportFault& fault);

#endif  // STAGELIFT_FORMAT_PE_IMPORTS_H_
