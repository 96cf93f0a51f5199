// What the packer asks of a launcher image before it appends a payload to it.
#ifndef STAGELIFT_PACK_LAUNCHER_IMAGE_H_
#define STAGELIFT_PACK_LAUNCHER_IMAGE_H_

#include <stdint.h>

#include <string>
#include <vector>

// Whether every section of `image` that has raw data has all of it inside the image: a
// payload appended behind an image that ends inside a section would be loaded as that
// section's bytes. True also for bytes that are no PE image (nothing is loaded from
// them); false with a message naming the first section that runs past the end.
bool CheckSectionsInsideImage(const std::vector<unsigned char>& image, std::string& error);

// The features `image` says it reads (format/launcher_features.h): the bits of its
// neutral features resource, 0 when it has none, the resource is malformed, or `image` is
// no executable image with resources (a launcher from before the resource).
uint32_t LauncherImageFeatures(const std::vector<unsigned char>& image);

#endif  // STAGELIFT_PACK_LAUNCHER_IMAGE_H_
