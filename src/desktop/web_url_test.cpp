/*
 * Checks isWebUrl against a table of inputs, each paired with the answer it must give.
 */
#include "desktop/web_url.h"

#include <gtest/gtest.h>

namespace qil {
namespace {

TEST(IsWebUrl, AcceptsOnlyHttpAndHttpsWhateverTheirCase) {
  struct Case {
    const char* url;
    bool want;
  };
  // A scheme with nothing after it still counts. A missing slash, a near-miss scheme, a leading
  // space or bytes before the scheme all fail, since only the prefix at position zero is tested.
  const Case cases[] = {
      {"http://h/x", true},
      {"https://quillnest.com/AbC#key", true},
      {"HTTPS://H", true},
      {"hTtP://h", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/etc/passwd", false},
      {"C:\\Windows\\notepad.exe", false},
      {"", false},
      {"http:", false},
      {"http:/h", false},
      {"https:h", false},
      {" https://h", false},
      {"httpx://h", false},
      {"ftp://h", false},
      {"\xC4\xB1https://h", false},
  };
  // The URL goes into the failure message so that a failing case names itself.
  for (const auto& c : cases)
    EXPECT_EQ(isWebUrl(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace qil
