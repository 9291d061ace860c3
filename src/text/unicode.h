#pragma once

#include <string>
#include <string_view>

namespace qil::unicode {

// Unicode White_Space. Bytes that are not valid UTF-8 never are white space.
bool isSpace(char32_t cp);

// White space removed from both ends.
std::string_view trimSpace(std::string_view s);

// Simple (one-to-one) case mappings, character by character. Invalid bytes pass unchanged.
char32_t toUpper(char32_t cp);
char32_t toLower(char32_t cp);
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);

// Simple case folding.
char32_t fold(char32_t cp);
// Equal under simple case folding, code point by code point (invalid bytes compared as bytes).
bool equalFold(std::string_view a, std::string_view b);

// General categories L, M, N, P, S, or U+0020: printed unescaped by "%q".
bool isPrintable(char32_t cp);

}  // namespace qil::unicode
