#include "container/entry_names.h"

#include <string.h>

#include <map>

#include "bootstrap/payload_format.h"
#include "io/text_encoding.h"

namespace {

// Finds the first fault that keeps `text` from being UTF-8 (RFC 3629: the shortest form
// of a code point up to U+10FFFF that is not a surrogate). Null when there is none;
// otherwise what is wrong, with `offset` the index of the first byte of the faulty
// sequence.
const char* FindUtf8Fault(const std::string& text, size_t& offset) {
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    offset = i;
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t codePoint;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
    } else if (lead == 0xC0 || lead == 0xC1) {
      return "an overlong form";
    } else if (lead >= 0xF5 && lead <= 0xF7) {
      return "a code point above U+10FFFF";
    } else if (lead >= 0x80 && lead <= 0xBF) {
      return "a continuation byte without a lead byte";
    } else {
      return "a byte that UTF-8 never uses (0xF8 to 0xFF)";
    }
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next =
          i + k < size ? static_cast<unsigned char>(text[i + k]) : static_cast<unsigned char>(0);
      if ((next & 0xC0) != 0x80) return "a sequence cut short";
      codePoint = codePoint << 6 | (next & 0x3F);
    }
    static const uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < Least[length]) {
      return "an overlong form";
    }
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return "a surrogate (U+D800 to U+DFFF)";
    if (codePoint > 0x10FFFF) return "a code point above U+10FFFF";
    i += length;
  }
  return nullptr;
}

}  // namespace

std::string EntryNameFaultMessage(EntryNameFault fault, const std::string& name) {
  const std::string quoted = Quoted(name);
  switch (fault) {
    case EntryNameFault::None:
      return "";
    case EntryNameFault::NoTerminator:
      return "its name field holds no NUL among its 64 bytes";
    case EntryNameFault::Empty:
      return "a stored name may not be empty";
    case EntryNameFault::HoldsNul:
      return "name " + Quoted(name.substr(0, name.find('\0'))) +
             " is followed by a NUL character; a stored name may not hold one";
    case EntryNameFault::TooLong:
      return "name " + quoted + ": " + std::to_string(name.size()) +
             " bytes, but a stored name has at most " + std::to_string(PayloadNameSize - 1) +
             " (in UTF-8)";
    case EntryNameFault::Separator:
      return "name " + quoted + ": a stored name is a bare file name and may not hold '\\' or '/'";
    case EntryNameFault::Colon:
      return "name " + quoted +
             ": a stored name may not hold ':' (Windows would take it for a drive or a stream "
             "of another file)";
    case EntryNameFault::DotName:
      return "name " + quoted + ": \".\" and \"..\" are not file names";
    case EntryNameFault::Device:
      return "name " + quoted +
             ": a reserved device name on Windows (such as CON, PRN, AUX, NUL, COM1 or LPT1, "
             "in any letter case, with or without an extension); writing to it would write to "
             "the device";
  }
  return "";
}

bool CheckEntryName(const std::string& name, std::string& error) {
  EntryNameFault fault = ClassifyEntryName(name.data(), name.size());
  // A name must be text before its length and characters mean anything.
  size_t offset = 0;
  const char* utf8Fault = nullptr;
  if (fault != EntryNameFault::Empty && fault != EntryNameFault::HoldsNul) {
    utf8Fault = FindUtf8Fault(name, offset);
  }
  if (utf8Fault != nullptr) {
    error = "name " + Quoted(name) + " is not valid UTF-8: " + utf8Fault + " at byte " +
            std::to_string(offset) + "; stored names are UTF-8";
    return false;
  }
  error = EntryNameFaultMessage(fault, name);
  return fault == EntryNameFault::None;
}

bool CheckRowName(const char* field, bool windowsNames, std::string& error) {
  EntryNameFault fault = ClassifyEntryNameField(field);
  if (fault == EntryNameFault::NoTerminator) {
    error = EntryNameFaultMessage(fault, "");
    return false;
  }
  std::string name(field);
  return CheckEntryName(name, error) && (!windowsNames || CheckWindowsFileName(name, error));
}

bool CheckWindowsFileName(const std::string& name, std::string& error) {
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || strchr("<>\"|?*", c) != nullptr) {
      error = "name " + Quoted(name) +
              ": Windows does not allow control characters or any of < > \" | ? * in file "
              "names";
      return false;
    }
  }
  char last = name.back();
  if (last == ' ' || last == '.') {
    error = "name " + Quoted(name) +
            ": Windows drops a trailing space or dot, so the file would be extracted under "
            "another name";
    return false;
  }
  return true;
}

bool FindDuplicateName(const std::vector<std::string>& names, size_t& first, size_t& second) {
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    auto inserted = seen.emplace(FoldNameCase(names[i]), i);
    if (!inserted.second) {
      first = inserted.first->second;
      second = i;
      return true;
    }
  }
  return false;
}

std::string DuplicateNameMessage(const std::string& first, const std::string& firstSource,
                                 const std::string& second, const std::string& secondSource) {
  auto named = [](const std::string& name, const std::string& source) {
    return source.empty() ? Quoted(name) : Quoted(name) + " (" + source + ")";
  };
  return "two files would be stored as the same name: " + named(first, firstSource) + " and " +
         named(second, secondSource) +
         "; Windows file names ignore case, so the later file would overwrite the earlier";
}

bool CheckPayloadNames(const std::vector<std::string>& names, bool windowsNames,
                       NameRefusal& refusal) {
  refusal = NameRefusal();
  for (size_t i = 0; i < names.size(); ++i) {
    if (!CheckEntryName(names[i], refusal.message) ||
        (windowsNames && !CheckWindowsFileName(names[i], refusal.message))) {
      refusal.first = i;
      return false;
    }
  }
  if (FindDuplicateName(names, refusal.first, refusal.second)) {
    refusal.duplicate = true;
    refusal.message = DuplicateNameMessage(names[refusal.first], "", names[refusal.second], "");
    return false;
  }
  return true;
}
