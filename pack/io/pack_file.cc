#include "io/pack_file.h"

#include "format/payload_format.h"

std::string TemporaryName(const std::string& target, int attempt) {
  std::string name = target + "." + std::to_string(CurrentProcessId());
  if (attempt != 0) name += "." + std::to_string(attempt);
  return name + ".tmp";
}

bool ReaderFile::GetSize(uint32_t& size) {
  uint64_t length;
  std::string error;
  if (!file_.Size(length, error)) return false;
  // A bare cast would turn 4 GiB plus 5 bytes into 5.
  size = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
  return true;
}

bool ReaderFile::ReadAt(uint32_t offset, uint32_t size, void* buffer) {
  if (offset >= PayloadPositionLimit) return false;
  std::string error;
  return file_.ReadFully(offset, size, buffer, error);
}
