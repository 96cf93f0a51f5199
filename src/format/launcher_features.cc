#include "format/launcher_features.h"

#include "format/little_endian.h"

bool ReadLauncherFeatures(const unsigned char* bytes, size_t size, uint32_t& features) {
  features = 0;
  if (size != LauncherFeaturesSize || LoadU32(bytes) != LauncherFeaturesMagic) {
    return false;
  }
  features = LoadU32(bytes + 4);
  return true;
}
