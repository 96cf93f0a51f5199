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
// threads find fewer pieces to share: 32 MiB blocks store the launch benchmark's DLLs in
// 0.71 of their per-file bytes and keep four threads busy on payloads from about
// 128 MiB. The dictionary stays at XzDictionaryLimit whatever the block.
constexpr size_t SolidBlockSize = 32u << 20;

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
