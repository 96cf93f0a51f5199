// The execution level an application manifest (the RT_MANIFEST resource, UTF-8 XML)
// asks for: the `level` attribute of its requestedExecutionLevel element, read and
// rewritten in the text itself, so that everything else in the manifest stays as it
// was. Portable.
#ifndef STAGELIFT_PACK_MANIFEST_LEVEL_H_
#define STAGELIFT_PACK_MANIFEST_LEVEL_H_

#include <string>

// Whether `level` is one the loader knows: asInvoker, highestAvailable or
// requireAdministrator.
bool IsExecutionLevel(const std::string& level);

// The level the manifest asks for. False when it holds no requestedExecutionLevel
// element with a level attribute; `level` is then untouched.
bool ReadExecutionLevel(const std::string& manifest, std::string& level);

// Sets the level in `manifest`: the level attribute of every requestedExecutionLevel
// element (one without the attribute gets it); when there is none, a trustInfo element
// holding one is added before the closing tag of the assembly element. Comments,
// CDATA sections and processing instructions are skipped over. False with a message when
// the text is not well-formed UTF-8 without NUL bytes, has no assembly element, or holds
// a trustInfo element without a requestedExecutionLevel element (two would conflict);
// `manifest` is then untouched.
bool SetExecutionLevel(const std::string& level, std::string& manifest, std::string& error);

// A complete minimal manifest that asks for `level` and nothing else.
std::string MinimalManifest(const std::string& level);

#endif  // STAGELIFT_PACK_MANIFEST_LEVEL_H_
