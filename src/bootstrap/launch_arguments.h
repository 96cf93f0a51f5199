// The launcher's own arguments, split one by one as the system's CommandLineToArgvW
// splits a command line (which the launcher does not import: SHELL32 is loaded only for
// an elevated start), and the one use the launcher makes of them: a vendor's silent
// switch among them keeps the failure box away. Portable; allocates nothing.
#ifndef STAGELIFT_BOOTSTRAP_LAUNCH_ARGUMENTS_H_
#define STAGELIFT_BOOTSTRAP_LAUNCH_ARGUMENTS_H_

#include <stddef.h>

#include "format/vendor_texts.h"

// Reads the arguments that start at `arguments` (FindArgumentTail's result: the program's
// name, which has a rule of its own, is behind it) by these rules: arguments are
// separated by spaces and tabs outside quotes; 2n backslashes and a quotation mark give n
// backslashes and open or close the quotes; 2n + 1 backslashes and a quotation mark give
// n backslashes and a literal quotation mark; backslashes before anything else stay as
// they are; within quotes, two quotation marks in a row give one literal quotation mark
// and close the quotes. "" alone is an empty argument. Nothing past the terminator is
// read.
class ArgumentSplitter {
 public:
  explicit ArgumentSplitter(const char16_t* arguments) : at_(arguments) {}

  // The next argument. True with its first `capacity` - 1 units at most in `buffer` of
  // `capacity` units (not 0), terminated, and its whole length in units in `length`, which
  // is more than `capacity` - 1 when it did not fit. False when none is left.
  bool Next(char16_t* buffer, size_t capacity, size_t& length);

 private:
  const char16_t* at_;
};

// Whether one of the launcher's arguments (`arguments`, FindArgumentTail's result) equals
// one of `texts`' silent switches exactly, letter case included; false when it has none.
bool ArgumentsHoldSilentSwitch(const char16_t* arguments, const VendorTexts& texts);

#endif  // STAGELIFT_BOOTSTRAP_LAUNCH_ARGUMENTS_H_
