#pragma once

#include <string>
#include <string_view>

// Character properties from the Unicode Character Database that the build turns into tables
// (Debian's unicode-data), so every build answers alike whatever the system locale.
namespace qil::unicode {

// Unicode White_Space: U+0009..000D, U+0020, U+0085, U+00A0, U+1680, U+2000..200A, U+2028,
// U+2029, U+202F, U+205F, U+3000. Not U+200B nor U+FEFF.
bool isSpace(char32_t cp);

// White space removed from both ends. Bytes that are not valid UTF-8 are never white space, so
// trimming stops at them. No allocation: the result is a view into s.
std::string_view trimSpace(std::string_view s);

// Simple (one-to-one) case mappings: U+00DF (sharp s) stays itself in upper case, U+0130 (capital
// I with dot above) lowers to "i". A code point
// without a mapping maps to itself. The string forms map code point by code point and copy
// invalid bytes unchanged.
char32_t toUpper(char32_t cp);
char32_t toLower(char32_t cp);
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);

// Simple case folding (CaseFolding.txt statuses C and S): "K" and U+212A (KELVIN SIGN) fold to "k".
char32_t fold(char32_t cp);
// Equal under simple case folding, code point by code point (invalid bytes compared as bytes).
bool equalFold(std::string_view a, std::string_view b);

// General categories L, M, N, P, S, or U+0020: printed unescaped by "%q". Other spaces,
// controls, format characters, private use, surrogates and unassigned code points are not.
bool isPrintable(char32_t cp);

}  // namespace qil::unicode
