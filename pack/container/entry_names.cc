#include "container/entry_names.h"

#include <map>

#include "format/payload_format.h"
#include "io/text_encoding.h"

namespace {

const char* DescribeUtf8Fault(Utf8Fault fault) {
  switch (fault) {
    case Utf8Fault::None:
      break;
    case Utf8Fault::Overlong:
      return "an overlong form";
    case Utf8Fault::AboveMaximum:
      return "a code point above U+10FFFF";
    case Utf8Fault::ContinuationWithoutLead:
      return "a continuation byte without a lead byte";
    case Utf8Fault::NeverUsed:
      return "a byte that UTF-8 never uses (0xF8 to 0xFF)";
    case Utf8Fault::CutShort:
      return "a sequence cut short";
    case Utf8Fault::Surrogate:
      return "a surrogate (U+D800 to U+DFFF)";
  }
  return "";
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
    case EntryNameFault::NotUtf8: {
      size_t offset = 0;
      Utf8Fault utf8Fault = FindUtf8Fault(name, offset);
      return "name " + quoted + " is not valid UTF-8: " + DescribeUtf8Fault(utf8Fault) +
             " at byte " + std::to_string(offset) + "; stored names are UTF-8";
    }
    case EntryNameFault::Forbidden:
      return "name " + quoted +
             ": Windows does not allow control characters or any of < > \" | ? * in file "
             "names";
    case EntryNameFault::TrailingDotOrSpace:
      return "name " + quoted +
             ": Windows drops a trailing space or dot, so the file would be extracted under "
             "another name";
    case EntryNameFault::BidiControl:
      return "name " + quoted +
             ": a stored name may not hold a bidirectional control character (U+202A to "
             "U+202E, U+2066 to U+2069), which makes it read as another name";
  }
  return "";
}

bool CheckEntryName(const std::string& name, std::string& error) {
  EntryNameFault fault = ClassifyEntryName(name.data(), name.size());
  error = EntryNameFaultMessage(fault, name);
  return fault == EntryNameFault::None;
}

bool CheckRowName(const char* field, std::string& error) {
  EntryNameFault fault = ClassifyEntryNameField(field);
  if (fault == EntryNameFault::NoTerminator) {
    error = EntryNameFaultMessage(fault, "");
    return false;
  }
  return CheckEntryName(field, error);
}

bool FindDuplicateName(const std::vector<std::string>& names, size_t& first, size_t& second) {
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    // emplace leaves an existing key's value alone, so on a clash `inserted.first` still holds the
    // earlier index. With "a.txt", "b.txt", "A.TXT" the third insertion fails and gives `first` 0
    // and `second` 2.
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

bool CheckPayloadNames(const std::vector<std::string>& names, NameRefusal& refusal) {
  refusal = NameRefusal();
  for (size_t i = 0; i < names.size(); ++i) {
    if (!CheckEntryName(names[i], refusal.message)) {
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
