/*
 * Converts between UTF-8 and UTF-16 with the Win32 conversion calls, each in two passes: a first
 * call with no buffer returns the needed length, and a second fills a string of exactly that size.
 * Lengths pass through int, so text longer than INT_MAX is refused by fromUtf8 and gives "" from
 * toUtf8. systemMessage fetches the system's UTF-16 text for a code, converts it through toUtf8
 * and trims it.
 */
#include "platform/wide.h"

#include "platform/handle_win32.h"

#include <climits>

namespace qil::wide {

std::optional<std::wstring> fromUtf8(std::string_view text) {
  // Both checks run before the int cast, so a string longer than INT_MAX never reaches the
  // conversion call with a truncated length.
  if (text.find('\0') != std::string_view::npos || text.size() > INT_MAX) return std::nullopt;
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, w.data(), n) != n)
    return std::nullopt;
  return w;
}

std::string toUtf8(std::wstring_view text) {
  // An empty or over-long input, like a failed sizing call below, yields "" rather than an error.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, s.data(), n, nullptr, nullptr);
  return s;
}

std::string systemMessage(unsigned long code) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string m;
  if (n > 0 && text != nullptr) m = toUtf8(std::wstring_view(text, n));
  if (text != nullptr) ::LocalFree(text);
  // Trims any trailing run of CR, LF, spaces and periods, so "Access is denied.\r\n" becomes
  // "Access is denied".
  while (!m.empty() && (m.back() == '\r' || m.back() == '\n' || m.back() == ' ' || m.back() == '.'))
    m.pop_back();
  // A code with no system text, such as 12345, still gives "error 12345", never an empty message.
  if (m.empty()) m = "error " + std::to_string(code);
  return m;
}

}  // namespace qil::wide
