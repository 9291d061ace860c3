#pragma once

#include <optional>
#include <string>
#include <string_view>

// UTF-8 (the program's text everywhere) to and from UTF-16 (the Windows API's), and the system's
// text for an error code. Windows only.
namespace qil::wide {

// Nothing when the bytes are not valid UTF-8 or hold a NUL, which no Windows name or value can.
std::optional<std::wstring> fromUtf8(std::string_view text);

// UTF-8 of the text; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::wstring_view text);
inline std::string narrow(const wchar_t* text) {
  return toUtf8(text ? text : L"");
}

// The system's message for a GetLastError() code, without the trailing period and line end.
std::string systemMessage(unsigned long code);

}  // namespace qil::wide
