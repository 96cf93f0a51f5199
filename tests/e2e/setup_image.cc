#include "e2e/setup_image.h"

#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "format/payload_format.h"

std::string WindowsPath(std::string path) {
  // Only a leading slash gets the drive: "/tmp/a" becomes "Z:\tmp\a", while "tmp/a" becomes
  // "tmp\a".
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string InstallerExePath() { return WindowsPath(STAGELIFT_E2E_INSTALLER); }
std::string SlowInstallerExePath() { return WindowsPath(STAGELIFT_E2E_SLOW_INSTALLER); }
std::string RecorderExePath() { return WindowsPath(STAGELIFT_E2E_RECORDER); }
std::string FakeLauncherExePath() { return WindowsPath(STAGELIFT_E2E_FAKE_LAUNCHER); }
std::string ArtifactDirectory() {
  std::string path = WindowsPath(STAGELIFT_E2E_ARTIFACTS);
  CreateDirectoryA(path.c_str(), nullptr);
  return path + "\\";
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A non-fatal check, since gtest's ASSERT macros need a function returning void; the caller goes
  // on with empty bytes.
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

bool MakeSetupImage(const std::vector<PackItem>& items, Bytes& image, std::string& error,
                    int level) {
  image = ReadFileBytes(InstallerExePath());
  if (image.empty()) {
    error = "no Installer.exe";
    return false;
  }
  Bytes payload;
  // When this fails, `image` is left holding the bare installer.
  if (!BuildPayload(static_cast<uint32_t>(image.size()), items, level, payload, error)) {
    return false;
  }
  image.insert(image.end(), payload.begin(), payload.end());
  return true;
}

RawRow StoredRow(const std::string& name, const Bytes& contents) {
  RawRow row;
  row.name = name;
  row.stored = ZlibCompress(contents);
  row.inflatedSize = static_cast<uint32_t>(contents.size());
  return row;
}

Bytes RawPayload(uint32_t imageLength, const std::vector<RawRow>& rows, const RawTrailer& trailer) {
  Bytes payload;
  Bytes directory;
  PayloadEntry previous = {};
  for (const RawRow& row : rows) {
    PayloadEntry entry = {};
    entry.streamOffset = row.streamOffset.value_or(
        row.sharesStream ? previous.streamOffset
                         : imageLength + static_cast<uint32_t>(payload.size()));
    entry.storedSize = row.storedSize.value_or(
        row.sharesStream ? previous.storedSize : static_cast<uint32_t>(row.stored.size()));
    entry.inflatedSize = row.inflatedSize;
    memcpy(entry.name, row.name.data(), std::min<size_t>(row.name.size(), PayloadNameSize));
    payload.insert(payload.end(), row.stored.begin(), row.stored.end());
    unsigned char encoded[PayloadEntrySize];
    EncodePayloadEntry(entry, encoded);
    directory.insert(directory.end(), encoded, encoded + PayloadEntrySize);
    previous = entry;
  }
  PayloadTrailer fields = {};
  fields.payloadStart = imageLength;
  fields.entryCount = trailer.entryCount.value_or(static_cast<uint32_t>(rows.size()));
  fields.directoryOffset =
      trailer.directoryOffset.value_or(imageLength + static_cast<uint32_t>(payload.size()));
  fields.magic = trailer.magic;
  payload.insert(payload.end(), directory.begin(), directory.end());
  unsigned char encoded[PayloadTrailerSize];
  EncodePayloadTrailer(fields, encoded);
  payload.insert(payload.end(), encoded, encoded + PayloadTrailerSize);
  return payload;
}

Bytes RawSetupImage(const std::vector<RawRow>& rows, const RawTrailer& trailer) {
  Bytes image = ReadFileBytes(InstallerExePath());
  Bytes payload = RawPayload(static_cast<uint32_t>(image.size()), rows, trailer);
  image.insert(image.end(), payload.begin(), payload.end());
  return image;
}

std::vector<std::string> EntriesOf(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((dir + "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileA has already filled `data` with the first entry, so it is handled before asking
  // for the next.
  do {
    std::string name = data.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return names;
}
