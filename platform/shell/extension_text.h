// What the shell gives the document extensions for text: the user's interface language and
// the short byte-size text.
#pragma once

#include "platform/com/com.h"

#include <cstdint>

namespace teskcom {

using LANGID = std::uint16_t;
// The primary language sits in the low 10 bits.
enum : LANGID { LANG_NEUTRAL = 0x00, LANG_GERMAN = 0x07, LANG_ENGLISH = 0x09, LANG_FRENCH = 0x0c, LANG_ITALIAN = 0x10 };

// The first of QLocale::system().uiLanguages() as a language id (primary language only;
// languages outside the list above give LANG_NEUTRAL).
LANGID GetUserDefaultUILanguage();

enum : DWORD { SFBS_FLAGS_ROUND_TO_NEAREST_DISPLAYED_DIGIT = 1, SFBS_FLAGS_TRUNCATE_UNDISPLAYED_DECIMAL_DIGITS = 2 };

// Our own short size text, in the system locale:
// - below 1024: "N bytes", N with the locale's digit grouping;
// - from 1024 up: the value in KB, MB, GB, TB, PB or EB (steps of 1024) with three
//   significant digits rounded to the nearest (two decimals below 10, one below 100, none
//   from 100 up), with the locale's decimal separator; a value that would show as 1000 or
//   more takes the next unit.
// Examples: 0 -> "0 bytes", 1536 -> "1.50 KB", 1234567 -> "1.18 MB", 1024000 -> "0.98 MB".
// E_INVALIDARG for a null buffer or a size of 0; E_OUTOFMEMORY when the text with its
// terminating zero does not fit (the buffer then holds an empty text).
HRESULT StrFormatByteSizeEx(std::uint64_t size, DWORD flags, WCHAR *buffer, UINT bufferSize);

} // namespace teskcom
