#include "container/solid_groups.h"

#include <algorithm>

std::vector<SolidGroup> PlanSolidGroups(const std::vector<uint64_t>& sizes) {
  std::vector<SolidGroup> groups;
  for (size_t file = 0; file < sizes.size(); ++file) {
    if (groups.empty() || groups.back().size + sizes[file] > SolidGroupLimit) {
      SolidGroup group;
      group.firstFile = file;
      groups.push_back(group);
    }
    ++groups.back().fileCount;
    groups.back().size += sizes[file];
  }
  return groups;
}

size_t SolidBlockSizeFor(uint64_t size) {
  uint64_t blocks = (size + SolidBlockSize - 1) / SolidBlockSize;
  if (blocks <= 1) return SolidBlockSize;
  blocks = (blocks + 3) / 4 * 4;
  return static_cast<size_t>((size + blocks - 1) / blocks);
}

std::vector<uint64_t> MemberOffsets(const std::vector<SolidGroup>& groups,
                                    const std::vector<uint64_t>& sizes) {
  std::vector<uint64_t> offsets(sizes.size(), 0);
  for (const SolidGroup& group : groups) {
    uint64_t offset = 0;
    for (size_t file = group.firstFile; file < group.firstFile + group.fileCount; ++file) {
      offsets[file] = offset;
      offset += sizes[file];
    }
  }
  return offsets;
}

bool SolidBlockTakesX86(const SolidGroup& group, const std::vector<uint64_t>& sizes,
                        const std::vector<uint64_t>& offsets, const std::vector<bool>& x86,
                        uint64_t start, size_t length) {
  const uint64_t end = start + length;
  uint64_t code = 0;
  for (size_t file = group.firstFile; file < group.firstFile + group.fileCount; ++file) {
    uint64_t from = std::max(offsets[file], start);
    uint64_t to = std::min(offsets[file] + sizes[file], end);
    if (x86[file] && to > from) code += to - from;
  }
  return length != 0 && 2 * code >= length;
}
