/*
 * Tests shownTitle and listingTable on Listed records. It checks the "Untitled" fallback and the
 * "[enc] " prefix, which is expected only when Encrypted holds a non-empty JSON string. It also
 * checks that titles are cut by code points with an ellipsis, and that table columns are padded by
 * code points rather than bytes.
 */
#include "commands/listing.h"

#include <gtest/gtest.h>

namespace qil {
namespace {

// Sets only Title and Encrypted; an empty Encrypted leaves the record unencrypted.
Listed titled(std::string title, std::string encrypted = {}) {
  Listed r;
  r.Title = std::move(title);
  r.Encrypted = std::move(encrypted);
  return r;
}

TEST(ShownTitle, Cases) {
  // t34 is the longest title kept whole, and t35 is cut to 33 letters plus the one-code-point
  // ellipsis. The limit is therefore 34 code points counted with the ellipsis, and "[enc] " counts
  // toward it too (6 + 28 fits, while 6 + 29 drops to 6 + 27 plus the ellipsis).
  const std::string t34(34, 'a');
  const std::string t35(35, 'b');
  // Adding one more é gives 34 code points, which are kept; adding two gives 35, which are cut
  // back to e33 and the ellipsis.
  const std::string e33 = "\xc3\xa9" + std::string(32, 'e');  // 33 code points, 34 bytes
  struct Case {
    const char* name;
    Listed record;
    std::string want;
  } cases[] = {
      {"plain", titled("notes.txt"), "notes.txt"},
      {"empty", titled(""), "Untitled"},
      {"space is a title", titled(" "), " "},
      {"encrypted key", titled("notes", "\"key\""), "[enc] notes"},
      {"encrypted untitled", titled("", "\"pw\""), "[enc] Untitled"},
      {"empty string", titled("notes", "\"\""), "notes"},
      {"true", titled("notes", "true"), "notes"},
      {"null", titled("notes", "null"), "notes"},
      {"number", titled("notes", "1"), "notes"},
      {"object", titled("notes", "{\"a\":\"b\"}"), "notes"},
      {"34 whole", titled(t34), t34},
      {"35 cut", titled(t35), std::string(33, 'b') + "\xe2\x80\xa6"},
      {"prefix counted", titled(std::string(28, 'c'), "\"key\""), "[enc] " + std::string(28, 'c')},
      {"prefix pushes over", titled(std::string(29, 'c'), "\"key\""),
       "[enc] " + std::string(27, 'c') + "\xe2\x80\xa6"},
      {"code points not bytes", titled(e33 + "\xc3\xa9"), e33 + "\xc3\xa9"},
      {"cut on a code point", titled(e33 + "\xc3\xa9\xc3\xa9"), e33 + "\xe2\x80\xa6"},
  };
  // The case name goes into the failure message so that a failing row can be found.
  for (const auto& c : cases)
    EXPECT_EQ(shownTitle(c.record), c.want) << c.name;
}

TEST(ListingTable, ColumnsByCodePoints) {
  Listed a;
  a.ID = "Ab3dE6g8";
  a.Title = "r\xc3\xa9sum\xc3\xa9";  // 6 code points, 8 bytes
  a.Syntax = "python";
  a.Exposure = "unlisted";
  a.Views = 7;
  a.Created = "yesterday";
  Listed b;
  b.ID = "averyverylongid";
  b.Views = 1234567;
  b.Encrypted = "\"key\"";
  // résumé takes 8 bytes but is padded as 6 code points to the width of the TITLE header. The
  // overlong ID is kept whole rather than cut, and an empty Created still leaves the spacing that
  // follows VIEWS.
  const std::string want =
      "ID         TITLE                              SYNTAX     EXPOSURE   VIEWS  CREATED\n"
      "Ab3dE6g8   r\xc3\xa9sum\xc3\xa9                             python     unlisted       7  "
      "yesterday\n"
      "averyverylongid [enc] Untitled                                          1234567  \n";
  EXPECT_EQ(listingTable({a, b}), want);
}

}  // namespace
}  // namespace qil
