// What the packer asks of a launcher image before it appends a payload to it.
#ifndef STAGELIFT_PACK_LAUNCHER_IMAGE_H_
#define STAGELIFT_PACK_LAUNCHER_IMAGE_H_

#include <string>
#include <vector>

// Whether every section of `image` that has raw data has all of it inside the image: a
// payload appended behind an image that ends inside a section would be loaded as that
// section's bytes. True also for bytes that are no PE image (nothing is loaded from
// them); false with a message naming the first section that runs past the end.
bool CheckSectionsInsideImage(const std::vector<unsigned char>& image, std::string& error);

#endif  // STAGELIFT_PACK_LAUNCHER_IMAGE_H_
