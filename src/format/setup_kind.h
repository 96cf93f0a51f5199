// The kinds of setup program a stored .exe may be, each told by its own marker, so that
// the packer can say when the launcher's options do not suit it. NSIS: the first header
// of its data, on a 512-byte boundary after the image's headers (a flags word, then
// 0xDEADBEEF and "NullsoftInst"). Inno Setup: the setup loader's offset table, whose
// 12-byte identifier ("rDlPtS", then CD E6 D7 7B 0B 2A) starts a resource, found in the
// resource section's bytes. WiX Burn: a section named ".wixburn" whose data starts with
// the bundle's magic 0x00F14300. Portable; allocates nothing.
#ifndef STAGELIFT_FORMAT_SETUP_KIND_H_
#define STAGELIFT_FORMAT_SETUP_KIND_H_

#include <stddef.h>

enum class SetupKind { None, Nsis, Inno, Burn };

// The kind of the file whose first `size` bytes are at `bytes` (enough to hold its image
// and a little more: NSIS's header lies right after the image). None for a file whose PE
// headers do not parse or that carries none of the markers. Nothing outside the `size`
// bytes is read.
SetupKind DetectSetupKind(const unsigned char* bytes, size_t size);

// The kind as messages name it: "NSIS", "Inno Setup", "WiX Burn"; "" for None.
const char* SetupKindName(SetupKind kind);

#endif  // STAGELIFT_FORMAT_SETUP_KIND_H_
