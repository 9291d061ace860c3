#pragma once

#include <string_view>

namespace qil {

// True when the URL begins with "http://" or "https://", letter case ignored. Only such URLs are
// handed to the browser: a desktop handler given a "file:" link or a bare path might run it.
bool isWebUrl(std::string_view url);

}  // namespace qil
