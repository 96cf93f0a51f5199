// The resource section of an executable image held in memory: read into a
// ResourceTree, and replaced by the section that serialises an edited tree, with every
// header field that depends on it made true again. Portable; the headers are read
// through format/pe_image.h.
#ifndef STAGELIFT_PACK_IMAGE_RESOURCES_H_
#define STAGELIFT_PACK_IMAGE_RESOURCES_H_

#include <string>
#include <vector>

#include "image/resource_tree.h"

// Reads the resources of `image`. True with the tree (empty when the image has no
// resource directory); false with a message when the headers do not parse, the resource
// directory does not start a section of its own, that section's raw data starts inside
// the headers (before SizeOfHeaders or the end of the section table) or runs past the end
// of the file, or its bytes are not a resource section.
bool ReadImageResources(const std::vector<unsigned char>& image, ResourceTree& tree,
                        std::string& error);

// Replaces the resource section of `image` with one holding `tree`. The new section
// starts where the old one did. When it fits in the old one's place (file and address
// range), the sections after it stay where they are; otherwise they move up in the file
// and in memory, which only the base relocation section may (nothing else refers to
// where it lies but its data directory entry), in an image with nothing after its last
// section and no debug directory or symbol table (whose file offsets a move would
// break). Then the section's VirtualSize and SizeOfRawData, the moved sections' headers,
// the resource and base relocation data directories, SizeOfImage,
// SizeOfInitializedData and the checksum are set. False with a message when the image
// has no resource section (or one that ReadImageResources refuses), carries a signature
// (which the rewrite would break), has a file alignment that is not a power of two from
// 512 to 65536 or a section alignment that is not a power of two at least as large, or
// its layout does not allow the change (a section that starts inside the headers or
// shares file bytes with the resources, or one that would have to move and may not);
// `image` is then untouched.
bool WriteImageResources(const ResourceTree& tree, std::vector<unsigned char>& image,
                         std::string& error);

#endif  // STAGELIFT_PACK_IMAGE_RESOURCES_H_
