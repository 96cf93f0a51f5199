#include "container/codec.h"

#include "container/xz_encoder.h"

const char* CodecName(Codec codec) { return codec == Codec::Xz ? "xz" : "zlib"; }

bool ParseCodecName(const std::string& name, Codec& codec) {
  if (name == "zlib") {
    codec = Codec::Zlib;
  } else if (name == "xz") {
    codec = Codec::Xz;
  } else {
    return false;
  }
  return true;
}

int LowestLevel(Codec codec) { return codec == Codec::Xz ? XzLowestLevel : 0; }
int HighestLevel(Codec codec) { return codec == Codec::Xz ? XzHighestLevel : 12; }
