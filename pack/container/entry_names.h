// The rules a stored name must keep, as the packer applies them before it writes a name
// (the launcher's own account of a name is format/payload_format.h's).
#ifndef STAGELIFT_PACK_ENTRY_NAMES_H_
#define STAGELIFT_PACK_ENTRY_NAMES_H_

#include <stddef.h>

#include <string>
#include <vector>

#include "format/payload_format.h"

// The message for a name that ClassifyEntryName (format/payload_format.h) finds
// `fault` in: the one place that words each fault; "" for None.
std::string EntryNameFaultMessage(EntryNameFault fault, const std::string& name);

// Whether `name` may be stored: ClassifyEntryName finds no fault in it. False with the
// reason in `error` ("name \"CON\": ...").
bool CheckEntryName(const std::string& name, std::string& error);

// Whether a row's 64-byte name `field`, read from a payload, holds a name that may be
// stored: a NUL within the field, and the name before it passes CheckEntryName. False
// with the reason in `error`.
bool CheckRowName(const char* field, std::string& error);

// Looks for two names that are equal when letter case is ignored as FoldNameCase
// (text_encoding.h) ignores it, since Windows file names ignore case and the later file
// would overwrite the earlier. True when found:
// `first` < `second` are the indexes of the earliest such pair (by `second`).
bool FindDuplicateName(const std::vector<std::string>& names, size_t& first, size_t& second);

// The message for two names FindDuplicateName found. `firstSource` and `secondSource`
// say where each came from, in parentheses after it; empty: nothing is added.
std::string DuplicateNameMessage(const std::string& first, const std::string& firstSource,
                                 const std::string& second, const std::string& secondSource);

// The names of a payload's rows, checked together. `first` is the name refused, or with
// `duplicate` the earlier of two the same and `second` the later; `message` says why.
struct NameRefusal {
  size_t first = 0;
  size_t second = 0;
  bool duplicate = false;
  std::string message;
};

// Checks every name with CheckEntryName, in order, then looks for duplicates. False with
// the first fault in `refusal`.
bool CheckPayloadNames(const std::vector<std::string>& names, NameRefusal& refusal);

#endif  // STAGELIFT_PACK_ENTRY_NAMES_H_
