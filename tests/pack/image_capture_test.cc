// ImageCapture, what verify keeps of a stored file as it is decoded to read its
// imports: a small file in one pass, a large one whose tables lie far behind its headers
// in a pass more, and the same imports either way as a read of the whole file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/row_reader.h"
#include "support/bytes.h"
#include "support/pe_bytes.h"

namespace {

constexpr size_t MiB = 1024 * 1024;

// `image` (a TestPeImportingImage) in a file of `length` bytes, its one section's raw
// data moved to `sectionAt`.
Bytes Spread(Bytes image, size_t length, uint32_t sectionAt) {
  PeSection section = ParsedPeSection(image, 0);
  Bytes file(length, 0);
  std::copy(image.begin(), image.begin() + section.pointerToRawData, file.begin());
  std::copy(image.begin() + section.pointerToRawData, image.end(), file.begin() + sectionAt);
  PutU32(file, TestPeSectionTableOffset + 20, sectionAt);  // PointerToRawData
  return file;
}

// The file handed to `capture` as ReadRow hands it on, a mebibyte at a time.
void Pass(ImageCapture& capture, const Bytes& file) {
  for (size_t at = 0; at < file.size(); at += MiB) {
    capture.Take(at, file.data() + at, std::min(MiB, file.size() - at));
  }
}

std::vector<std::string> Libraries(const FileImports& imports) {
  std::vector<std::string> names;
  for (const ImportedLibrary& library : imports.libraries) {
    names.push_back(library.name + (library.delayLoad ? " (delay)" : ""));
  }
  return names;
}

TEST(ImageCapture, ReadsTheImportsOfAFileOfAnySizeInFewPasses) {
  const Bytes image = TestPeImportingImage({"KERNEL32.dll", "libwidget.dll"}, {"WINHTTP.dll"});
  const size_t large = ImageCapture::WholeImageLimit + 3 * MiB;
  const uint32_t far = static_cast<uint32_t>(ImageCapture::WholeImageLimit + MiB + 512);
  static const std::vector<std::string> libraries = {"KERNEL32.dll", "libwidget.dll",
                                                     "WINHTTP.dll (delay)"};
  const struct {
    const char* what;
    Bytes file;
    int passes;
    PeImportStatus status;
    std::vector<std::string> libraries;
  } cases[] = {
      {"a small image", image, 1, PeImportStatus::Read, libraries},
      {"a small image, its tables 10 MiB in", Spread(image, 12 * MiB, 10 * MiB), 1,
       PeImportStatus::Read, libraries},
      {"a large image, its tables behind the first window", Spread(image, large, far), 2,
       PeImportStatus::Read, libraries},
      {"a large image, its tables at its end",
       Spread(image, large, static_cast<uint32_t>(large - 0x400)), 2, PeImportStatus::Read,
       libraries},
      {"a large file that is no image", Bytes(large, 'x'), 1, PeImportStatus::NotAnImage, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PeImageSpan span{c.file.data(), c.file.size()};
    FileImports whole = ReadFileImports("setup.exe", PeImageSourceOf(span));
    ASSERT_EQ(whole.status, c.status);
    ASSERT_EQ(Libraries(whole), c.libraries);

    ImageCapture capture(c.file.size());
    FileImports imports;
    int passes = 0;
    do {
      Pass(capture, c.file);
      ++passes;
    } while (!capture.Finish("setup.exe", imports) && passes < 20);
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(imports.name, "setup.exe");
    EXPECT_EQ(imports.status, c.status);
    EXPECT_EQ(Libraries(imports), c.libraries);
  }
}

}  // namespace
