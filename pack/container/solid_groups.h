// The packer's groups (format/payload_groups.h): which files share one .xz stream, in
// what blocks, and which blocks get the x86 filter.
//
// Files go together in row order, the stored order kept, so the program the launcher
// starts and every name stay as given. A group holds consecutive files up to
// SolidGroupLimit bytes together; its stream is cut into blocks of SolidBlockSize bytes
// (the last shorter), each encoded on its own, so that the launcher decodes them side by
// side and `extract NAME` decodes only those NAME's bytes lie in. The plan depends only
// on the files' sizes, so the bytes never depend on the number of workers.
#ifndef STAGELIFT_PACK_SOLID_GROUPS_H_
#define STAGELIFT_PACK_SOLID_GROUPS_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

// The block size of a group's stream. The ratio grows with the block, the launcher's
// threads find fewer pieces to share. Measured over zlib 9's bytes, with the 8 MiB
// dictionary (XzDictionaryLimit) that keeps the launcher's memory: the Python standard
// library 0.673 in 16 MiB blocks, 0.676 in 32, 0.672 in 64; a 200 MB mix of binaries,
// media and text 0.701, 0.694, 0.688; large DLLs 0.955, 0.929, 0.926 of their per-file
// xz bytes. 32 MiB takes the gain; larger blocks add less than 1%.
constexpr size_t SolidBlockSize = 32u << 20;

// The block size of a group of `size` bytes: one block up to SolidBlockSize; beyond it,
// as many blocks of at most SolidBlockSize as a multiple of four needs, equal within a
// byte, so that four threads finish them together: 200 MB in eight blocks of 25 MB
// rather than six of 32 MiB and a short one, of which four threads decode two rounds of
// 32 MiB.
size_t SolidBlockSizeFor(uint64_t size);

// The most bytes a group's files take together: its length is a 32-bit row field sum.
constexpr uint64_t SolidGroupLimit = 0xFFFFFFFFu;

struct SolidGroup {
  size_t firstFile = 0;
  size_t fileCount = 0;
  uint64_t size = 0;  // the files' sizes added up
};

// The groups of files of `sizes` bytes each, in file order, every file in exactly one.
std::vector<SolidGroup> PlanSolidGroups(const std::vector<uint64_t>& sizes);

// Where each file's bytes start in its group's stream, for the files of `groups`.
std::vector<uint64_t> MemberOffsets(const std::vector<SolidGroup>& groups,
                                    const std::vector<uint64_t>& sizes);

// Whether the block of `length` bytes at `start` of `group`'s stream gets the x86 filter:
// when at least half of its bytes belong to files that hold x86 code (`x86`, one flag a
// file), as the filter gains on code and costs on other data.
bool SolidBlockTakesX86(const SolidGroup& group, const std::vector<uint64_t>& sizes,
                        const std::vector<uint64_t>& offsets, const std::vector<bool>& x86,
                        uint64_t start, size_t length);

#endif  // STAGELIFT_PACK_SOLID_GROUPS_H_
