#include "bootstrap/vendor_resource.h"

#include <string.h>
#include <windows.h>

namespace {

// The languages EnumResourceLanguagesA finds for the resource's item.
struct ItemLanguages {
  size_t count = 0;
  bool neutralFound = false;
};

BOOL CALLBACK CountLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) {
  ItemLanguages& languages = *reinterpret_cast<ItemLanguages*>(param);
  ++languages.count;
  languages.neutralFound = languages.neutralFound || language == VendorTextsResourceLanguage;
  return TRUE;
}

}  // namespace

void LoadVendorTexts(VendorTexts& texts) {
  texts = VendorTexts();
  ItemLanguages languages;
  EnumResourceLanguagesA(nullptr, MAKEINTRESOURCEA(VendorTextsResourceType),
                         MAKEINTRESOURCEA(VendorTextsResourceNumber), CountLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  if (!IsVendorTextsItemUsable(languages.count, languages.neutralFound)) return;
  HRSRC found =
      FindResourceExA(nullptr, MAKEINTRESOURCEA(VendorTextsResourceType),
                      MAKEINTRESOURCEA(VendorTextsResourceNumber), VendorTextsResourceLanguage);
  if (found == nullptr) return;
  HGLOBAL loaded = LoadResource(nullptr, found);
  const DWORD size = SizeofResource(nullptr, found);
  if (loaded == nullptr || size == 0) return;
  const void* bytes = LockResource(loaded);
  ReadVendorTexts(static_cast<const unsigned char*>(bytes), size, texts);
}

bool UserLanguageTag(char* buffer, size_t capacity) {
  if (capacity == 0) return false;
  buffer[0] = '\0';
  wchar_t wide[LOCALE_NAME_MAX_LENGTH];
  const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  const int length = LCIDToLocaleName(locale, wide, LOCALE_NAME_MAX_LENGTH, 0);
  // The length counts the terminator: "de-DE" gives 6 and needs a capacity of 6, while 1 would be
  // an empty name. The loop below therefore copies the NUL too.
  if (length <= 1 || static_cast<size_t>(length) > capacity) return false;
  // A locale name is ASCII; anything else is no tag the resource can hold.
  for (int i = 0; i < length; ++i) {
    if (wide[i] > 0x7F) {
      buffer[0] = '\0';
      return false;
    }
    buffer[i] = static_cast<char>(wide[i]);
  }
  return true;
}

bool Utf8ToWide(const char* text, wchar_t* buffer, size_t capacity) {
  if (capacity == 0) return false;
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, buffer,
                                         static_cast<int>(capacity));
  if (length == 0) {
    buffer[0] = L'\0';
    return false;
  }
  return true;
}

bool WorkDirectoryNameToAnsi(const char* name, char* buffer, size_t capacity) {
  if (capacity == 0) return false;
  buffer[0] = '\0';
  // Windows accepts neither WC_NO_BEST_FIT_CHARS nor a defaulted flag for UTF-8, so the bytes are
  // copied instead.
  if (GetACP() == CP_UTF8) {
    if (strlen(name) >= capacity) return false;
    memcpy(buffer, name, strlen(name) + 1);
    return true;
  }
  // UTF-8 never needs more UTF-16 units than it has bytes, so a name within the limit fits with
  // its terminator.
  wchar_t wide[VendorWorkDirectoryNameLimit + 1];
  if (!Utf8ToWide(name, wide, VendorWorkDirectoryNameLimit + 1)) return false;
  BOOL defaulted = FALSE;
  const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, buffer,
                                         static_cast<int>(capacity), nullptr, &defaulted);
  // The length is tested first because a failed conversion may leave no terminator for strchr to
  // stop at.
  if (length == 0 || defaulted || strchr(buffer, '\\') != nullptr ||
      strchr(buffer, '/') != nullptr) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}
