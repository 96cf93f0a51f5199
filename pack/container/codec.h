// The codecs a stored file's stream is compressed with, and their levels.
#ifndef STAGELIFT_PACK_CODEC_H_
#define STAGELIFT_PACK_CODEC_H_

#include <string>

// zlib: a zlib stream made with libdeflate, which every launcher reads. xz: an .xz
// stream made with liblzma (container/xz_stream.h), which only a launcher with the
// feature LauncherFeatureXz reads.
enum class Codec { Zlib, Xz };

// "zlib", "xz".
const char* CodecName(Codec codec);

// The codec named `name` ("zlib" or "xz"). False for any other word; `codec` is then
// left as it was.
bool ParseCodecName(const std::string& name, Codec& codec);

// The levels a codec takes: zlib's (libdeflate's) 0 stores, 1 is the fastest, 12 the
// smallest; xz's presets 0 (fastest) to 9 (smallest). Both default to 9.
int LowestLevel(Codec codec);
int HighestLevel(Codec codec);
constexpr int DefaultLevel = 9;

#endif  // STAGELIFT_PACK_CODEC_H_
