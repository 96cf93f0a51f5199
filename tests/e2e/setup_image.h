// Setup images for the end-to-end tests: the built Installer.exe followed by a payload,
// either one the project's own writer makes or one put together byte by byte, for the
// malformed payloads the writer refuses to make.
#ifndef STAGELIFT_TESTS_E2E_SETUP_IMAGE_H_
#define STAGELIFT_TESTS_E2E_SETUP_IMAGE_H_

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "container/payload_writer.h"
#include "support/bytes.h"

// A Unix path as Wine names it, the Unix root being drive Z:; a Windows path stays as
// it is.
std::string WindowsPath(std::string path);

// The built programs, as Windows paths.
std::string InstallerExePath();
std::string RecorderExePath();
std::string FakeLauncherExePath();
// Installer.exe with its writes slowed down by STAGELIFT_WRITE_DELAY_MS (slow_writes.cc).
std::string SlowInstallerExePath();
// A directory of the build tree for what the tests leave to be looked at (screenshots),
// ending in a backslash.
std::string ArtifactDirectory();

// The whole contents of a file; empty, with the test failed, when it cannot be read.
Bytes ReadFileBytes(const std::string& path);
// Writes `bytes` to a new file at `path`. False when it cannot.
bool WriteFileBytes(const std::string& path, const Bytes& bytes);

// The names in `dir` (ending in a backslash), "." and ".." left out; none when it cannot
// be listed.
std::vector<std::string> EntriesOf(const std::string& dir);

// Installer.exe's bytes followed by the payload BuildPayload makes of `items` at `level`.
// False with the writer's message in `error` when it refuses them.
bool MakeSetupImage(const std::vector<PackItem>& items, Bytes& image, std::string& error,
                    int level = 9);

// One directory row put together by hand. The stream `stored` is placed after the
// previous row's; `streamOffset` and `storedSize` override what the row says about it.
struct RawRow {
  std::string name;  // copied into the 64-byte field and padded with NULs
  Bytes stored;
  uint32_t inflatedSize = 0;
  std::optional<uint32_t> streamOffset;
  std::optional<uint32_t> storedSize;
  // A member of a group after its first: the row names the stream of the row before it
  // (its offset and stored size) and adds no bytes of its own.
  bool sharesStream = false;
};

// A row holding `contents` as a proper zlib stream.
RawRow StoredRow(const std::string& name, const Bytes& contents);

// What the trailer says, where it should not say the truth.
struct RawTrailer {
  std::optional<uint32_t> entryCount;
  std::optional<uint32_t> directoryOffset;
  uint32_t magic = 0x6B506E4Cu;  // "LnPk"
};

// The bytes to append to an image of `imageLength` bytes: the rows' streams in order,
// the directory, the trailer.
Bytes RawPayload(uint32_t imageLength, const std::vector<RawRow>& rows,
                 const RawTrailer& trailer = {});

// Installer.exe's bytes followed by RawPayload(rows, trailer).
Bytes RawSetupImage(const std::vector<RawRow>& rows, const RawTrailer& trailer = {});

#endif  // STAGELIFT_TESTS_E2E_SETUP_IMAGE_H_
