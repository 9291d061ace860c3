/*
 * Decides whether a URL is a web link by comparing its start with each accepted scheme, ignoring
 * case.
 */
#include "desktop/web_url.h"

namespace qil {
namespace {

// Only the text is lowered, and only ASCII A to Z, so the prefix must already be lowercase; other
// bytes must match exactly.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool isWebUrl(std::string_view url) {
  return startsWithIgnoringCase(url, "http://") || startsWithIgnoringCase(url, "https://");
}

}  // namespace qil
