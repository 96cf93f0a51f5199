/*
 * Reads and sets the level attribute of requestedExecutionLevel in a manifest by editing its text,
 * so that bytes outside the edit stay as they were. ScanTags turns the text into tags with byte
 * offsets; ReadExecutionLevel takes the first matching tag that has a level, while
 * SetExecutionLevel uses the offsets to change a copy. The level goes into the text as given:
 * SetExecutionLevel and MinimalManifest do not test it, IsExecutionLevel does.
 */
#include "image/manifest_level.h"

#include <string.h>

#include <vector>

#include "io/text_encoding.h"

namespace {

const char* const Levels[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An element's tag as found in the text.
struct Tag {
  size_t start = 0;       // the '<'
  size_t nameEnd = 0;     // just after the element's name
  size_t end = 0;         // just after the '>'
  bool closing = false;   // "</name>"
  std::string localName;  // the name without a namespace prefix
  // The level attribute's value, when the tag has one: [valueStart, valueEnd).
  bool hasLevel = false;
  // Byte offsets between the quotes: in <a level="x"> nameEnd is 2, valueStart 10, valueEnd 11 and
  // end 13.
  size_t valueStart = 0;
  size_t valueEnd = 0;
};

// Every tag of `text` in order. False when a tag, comment or section is not closed.
bool ScanTags(const std::string& text, std::vector<Tag>& tags) {
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string::npos) {
    // The bare "<!" must come last, as it also matches the start of a comment or CDATA section and
    // would end either at its first '>'. Tags inside skipped ranges are not listed.
    static const struct {
      const char* open;
      const char* close;
    } skipped[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}};
    bool skip = false;
    for (const auto& kind : skipped) {
      if (text.compare(i, strlen(kind.open), kind.open) == 0) {
        size_t close = text.find(kind.close, i + strlen(kind.open));
        if (close == std::string::npos) return false;
        i = close + strlen(kind.close);
        skip = true;
        break;
      }
    }
    if (skip) continue;
    Tag tag;
    tag.start = i;
    size_t p = i + 1;
    if (p < text.size() && text[p] == '/') {
      tag.closing = true;
      ++p;
    }
    size_t nameStart = p;
    while (p < text.size() && !IsSpace(text[p]) && text[p] != '/' && text[p] != '>') ++p;
    tag.nameEnd = p;
    std::string name = text.substr(nameStart, p - nameStart);
    size_t colon = name.rfind(':');
    // Prefixes are dropped without being resolved, so "v3:trustInfo" and "trustInfo" count as the
    // same element.
    tag.localName = colon == std::string::npos ? name : name.substr(colon + 1);
    // Attributes: name = "value" or 'value', up to the '>'.
    for (;;) {
      while (p < text.size() && IsSpace(text[p])) ++p;
      if (p >= text.size()) return false;
      if (text[p] == '>') break;
      // The slash of a self-closing tag is passed over, so <a/> gives one opening tag and no
      // closing one.
      if (text[p] == '/') {
        ++p;
        continue;
      }
      size_t attributeStart = p;
      while (p < text.size() && !IsSpace(text[p]) && text[p] != '=' && text[p] != '>') ++p;
      std::string attribute = text.substr(attributeStart, p - attributeStart);
      while (p < text.size() && IsSpace(text[p])) ++p;
      if (p >= text.size() || text[p] != '=') continue;
      ++p;
      while (p < text.size() && IsSpace(text[p])) ++p;
      if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) return false;
      char quote = text[p];
      // The value runs to the same kind of quote that opened it, so a '>' or '/' within it does
      // not end the tag.
      size_t close = text.find(quote, p + 1);
      if (close == std::string::npos) return false;
      size_t attributeColon = attribute.rfind(':');
      std::string local =
          attributeColon == std::string::npos ? attribute : attribute.substr(attributeColon + 1);
      if (local == "level" && !tag.hasLevel) {
        tag.hasLevel = true;
        tag.valueStart = p + 1;
        tag.valueEnd = close;
      }
      p = close + 1;
    }
    tag.end = p + 1;
    tags.push_back(tag);
    i = tag.end;
  }
  return true;
}

// The element declares its own default namespace, as it would otherwise inherit that of the
// assembly element around it.
std::string TrustInfo(const std::string& level, const std::string& indent) {
  return indent + "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n" + indent +
         "  <security>\n" + indent + "    <requestedPrivileges>\n" + indent +
         "      <requestedExecutionLevel level=\"" + level + "\" uiAccess=\"false\"/>\n" + indent +
         "    </requestedPrivileges>\n" + indent + "  </security>\n" + indent + "</trustInfo>\n";
}

}  // namespace

// The comparison is exact, including case.
bool IsExecutionLevel(const std::string& level) {
  for (const char* known : Levels) {
    if (level == known) return true;
  }
  return false;
}

// False covers both text that cannot be scanned and a manifest without a level; `level` is then
// unchanged.
bool ReadExecutionLevel(const std::string& manifest, std::string& level) {
  std::vector<Tag> tags;
  if (!ScanTags(manifest, tags)) return false;
  for (const Tag& tag : tags) {
    if (!tag.closing && tag.localName == "requestedExecutionLevel" && tag.hasLevel) {
      level = manifest.substr(tag.valueStart, tag.valueEnd - tag.valueStart);
      return true;
    }
  }
  return false;
}

bool SetExecutionLevel(const std::string& level, std::string& manifest, std::string& error) {
  std::u16string wide;
  // The converted text is not used, only whether conversion succeeds. NUL needs its own test
  // because it is valid in UTF-8.
  if (manifest.find('\0') != std::string::npos || !Utf8ToUtf16(manifest, wide)) {
    error = "the manifest is not UTF-8 text";
    return false;
  }
  std::vector<Tag> tags;
  if (!ScanTags(manifest, tags)) {
    error = "the manifest's XML is cut short (a tag, comment or section is not closed)";
    return false;
  }
  std::string text = manifest;
  bool found = false, trustInfo = false;
  const Tag* assemblyEnd = nullptr;
  // From the last tag back, so that earlier offsets stay valid while text is replaced.
  for (size_t i = tags.size(); i-- > 0;) {
    const Tag& tag = tags[i];
    // Going backwards, the first closing assembly tag met is the last in the text. The pointer
    // stays valid because `tags` no longer changes.
    if (tag.closing && tag.localName == "assembly" && assemblyEnd == nullptr) assemblyEnd = &tag;
    if (!tag.closing && tag.localName == "trustInfo") trustInfo = true;
    if (tag.closing || tag.localName != "requestedExecutionLevel") continue;
    // The loop goes on after a match, so every such element gets the level.
    found = true;
    if (tag.hasLevel) {
      text.replace(tag.valueStart, tag.valueEnd - tag.valueStart, level);
    } else {
      // Right after the name, the attribute fits both <x> and <x/>.
      text.insert(tag.nameEnd, " level=\"" + level + "\"");
    }
  }
  // With no element found nothing has been replaced, so the offsets in `assemblyEnd` still fit
  // `text`.
  if (!found) {
    if (trustInfo) {
      error = "the manifest has a trustInfo element without a requestedExecutionLevel";
      return false;
    }
    if (assemblyEnd == nullptr) {
      error = "the manifest has no closing assembly tag";
      return false;
    }
    // Indented one step inside the assembly element, on a line of its own.
    size_t lineStart = text.rfind('\n', assemblyEnd->start);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    bool ownLine = true;
    for (size_t p = lineStart; p < assemblyEnd->start; ++p) ownLine = ownLine && IsSpace(text[p]);
    std::string block = TrustInfo(level, "  ");
    // The block ends in a newline. Put at the line's start it leaves the closing tag's indentation
    // alone; after other content it needs a newline first.
    if (ownLine) {
      text.insert(lineStart, block);
    } else {
      text.insert(assemblyEnd->start, "\n" + block);
    }
  }
  // Assigned only here, so a false return leaves the caller's manifest as it was.
  manifest = text;
  return true;
}

std::string MinimalManifest(const std::string& level) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n" +
         TrustInfo(level, "  ") + "</assembly>\n";
}
