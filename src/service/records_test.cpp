/*
 * Checks readListed, and through it forEachListed, together with readReleaseInfo: keys in any
 * letter case, null fields, the raw encrypted value, repeated keys, the edges of the number range,
 * invalid UTF-8 and the exact error texts. The failure tables check a message only where one is
 * given, so those rows need only fail.
 */
#include "service/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qil {
namespace {

TEST(ReadListed, ReadsRecords) {
  // The first record carries an unknown nested key, which is ignored; the second mixes letter
  // cases with nulls; the third uses JSON escapes, including a surrogate pair.
  auto r = readListed(R"([
    {"id":"AbC1","url":"https://q.test/AbC1","title":"notes","syntax":"go","size":12,
     "exposure":"public","folder":"f","views":3,"encrypted":"key","created":"2024-05-01T10:00:00Z",
     "extra":{"nested":[1,2]}},
    {"ID":"x","Title":"T","VIEWS":7,"Size":null,"sYnTaX":null,"encrypted":null},
    {"title":"caf\u00e9 \ud83d\ude00","size":-0}
  ])");
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->size(), 3u);
  const Listed& a = (*r)[0];
  EXPECT_EQ(a.ID, "AbC1");
  EXPECT_EQ(a.URL, "https://q.test/AbC1");
  EXPECT_EQ(a.Title, "notes");
  EXPECT_EQ(a.Syntax, "go");
  EXPECT_EQ(a.Size, 12);
  EXPECT_EQ(a.Exposure, "public");
  EXPECT_EQ(a.Folder, "f");
  EXPECT_EQ(a.Views, 3);
  EXPECT_EQ(a.Encrypted, "\"key\"");
  EXPECT_EQ(a.Created, "2024-05-01T10:00:00Z");
  const Listed& b = (*r)[1];
  EXPECT_EQ(b.ID, "x");
  EXPECT_EQ(b.Title, "T");
  EXPECT_EQ(b.Views, 7);
  // A null size leaves the default of 0.
  EXPECT_EQ(b.Size, 0);
  EXPECT_EQ(b.Syntax, "");
  // A null encrypted is kept as the text null, whereas an absent key leaves "", as the third
  // record shows.
  EXPECT_EQ(b.Encrypted, "null");
  // The escapes decode to UTF-8: é is C3 A9, and the surrogate pair becomes one four-byte
  // character.
  EXPECT_EQ((*r)[2].Title, "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ((*r)[2].Encrypted, "");
}

TEST(ReadListed, NoRecords) {
  // Null, an empty list and a list wrapped in blanks all give no records.
  for (const char* text : {"null", "[]", " \n[ ]\t"}) {
    auto r = readListed(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message;
    EXPECT_TRUE(r->empty()) << text;
  }
}

TEST(ReadListed, EncryptedKeepsTheValueAsItCame) {
  struct Case {
    std::string json;
    std::string raw;
    bool nonEmptyString;
  };
  for (const Case& c : std::vector<Case>{{R"("key")", R"("key")", true},
                                         {R"("pw")", R"("pw")", true},
                                         {R"("")", R"("")", false},
                                         {"true", "true", false},
                                         {"false", "false", false},
                                         {"1", "1", false},
                                         {"null", "null", false},
                                         {R"({"a":"b"})", R"({"a":"b"})", false},
                                         {R"(["x"])", R"(["x"])", false}}) {
    // Wraps each value in a one-element list under the encrypted key.
    auto r = readListed(R"([{"encrypted":)" + c.json + "}]");
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.error().message;
    EXPECT_EQ(r->at(0).Encrypted, c.raw);
    EXPECT_EQ(r->at(0).encryptedIsNonEmptyString(), c.nonEmptyString) << c.json;
  }
  // The default, empty Encrypted is not a non-empty string.
  EXPECT_FALSE(Listed{}.encryptedIsNonEmptyString());
}

TEST(ReadListed, UnreadableAnswers) {
  struct Case {
    std::string json;
    std::string error;  // checked when not empty
  };
  // "" and "[" are syntax errors and "[] x" has text after the list. "{}" and "text" are not
  // lists; [1] and [null] hold a non-object. 1.0 and 1e3 are whole but parsed as doubles, so they
  // fail. 9223372036854775808 is past INT64_MAX. A bad second element fails the answer even though
  // the first one read.
  for (const Case& c : std::vector<Case>{
           {"", "malformed JSON: incomplete JSON"},
           {"[", ""},
           {"[] x", ""},
           {"{}", "unexpected JSON: an object, not a list"},
           {R"("text")", ""},
           {"[1]", "unexpected JSON: a list element is a number, not an object"},
           {"[null]", ""},
           {R"([{"id":5}])", "unexpected JSON: \"id\" is a number, not text"},
           {R"([{"Title":true}])", "unexpected JSON: \"Title\" is a boolean, not text"},
           {R"([{"size":"12"}])", "unexpected JSON: \"size\" is text, not a number"},
           {R"([{"size":1.5}])", "unexpected JSON: \"size\" is not a 64-bit whole number"},
           {R"([{"views":1.0}])", ""},
           {R"([{"views":1e3}])", ""},
           {R"([{"views":9223372036854775808}])", ""},
           {R"([{"created":{}}])", ""},
           {R"([{"id":"a"},{"id":[]}])", ""},
       }) {
    auto r = readListed(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message, c.error) << c.json;
    }
  }
}

// Each record is judged as a whole object: a repeated key keeps its first place and its last
// value, and only the value kept must have the right type.
TEST(ReadListed, RepeatedKeysAsInOneObject) {
  // The object keeps "title" in first place with its last value "c", then "Title" sets "b", so
  // Title ends as "b". Only the last "views", 5, is type-checked, so the earlier "x" causes no
  // error.
  auto r =
      readListed(R"([{"title":"a","Title":"b","title":"c","views":"x","views":5},{"id":"2"}])");
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(r->at(0).Title, "b");
  EXPECT_EQ(r->at(0).Views, 5);
  EXPECT_EQ(r->at(1).ID, "2");
}

TEST(ReadListed, NumbersAtTheEdgesOfTheRange) {
  // INT64_MAX arrives as a positive value and INT64_MIN as a negative one, and both fit.
  auto r = readListed(R"([{"size":9223372036854775807,"views":-9223372036854775808}])");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->at(0).Size, INT64_MAX);
  EXPECT_EQ(r->at(0).Views, INT64_MIN);
}

TEST(ReadListed, InvalidUtf8ReadsAsReplacementCharacters) {
  // \xFF and the lone lead byte \xC3 each become one U+FFFD, EF BF BD.
  auto r = readListed("[{\"title\":\"a\xFF\xC3z\"}]");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->at(0).Title, "a\xEF\xBF\xBD\xEF\xBF\xBDz");
}

TEST(ReadReleaseInfo, ReadsTheFirstValue) {
  struct Case {
    std::string name;
    std::string json;
  };
  // Rows cover the plain case, other letter cases with unknown keys (nested ones too), text after
  // the first value that is never read, and two keys folding to one field, where the last wins.
  for (const Case& c : std::vector<Case>{
           {"plain", R"({"version":"1.3.0","page":"https://q.test/dl","builds":{"linux-amd64":)"
                     R"({"url":"https://q.test/b","sha256":"ab12","size":5}}})"},
           {"other letter case and extra keys",
            R"({"VERSION":"1.3.0","Page":"https://q.test/dl","notes":[1,{}],"Builds":)"
            R"({"linux-amd64":{"URL":"https://q.test/b","Sha256":"ab12","SIZE":5,"x":null}}})"},
           {"text after the value",
            R"(  {"version":"1.3.0","page":"https://q.test/dl","builds":{"linux-amd64":)"
            R"({"url":"https://q.test/b","sha256":"ab12","size":5}}} {"version":"9" trailing)"},
           {"last of a repeated key",
            R"({"version":"0.1","Version":"1.3.0","page":"https://q.test/dl","builds":)"
            R"({"linux-amd64":{"url":"https://q.test/b","sha256":"ab12","size":5}}})"},
       }) {
    SCOPED_TRACE(c.name);
    auto r = readReleaseInfo(c.json);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->Version, "1.3.0");
    EXPECT_EQ(r->Page, "https://q.test/dl");
    ASSERT_EQ(r->Builds.size(), 1u);
    const BuildEntry& b = r->Builds.at("linux-amd64");
    EXPECT_EQ(b.URL, "https://q.test/b");
    EXPECT_EQ(b.SHA256, "ab12");
    EXPECT_EQ(b.Size, 5);
  }
}

TEST(ReadReleaseInfo, MissingAndNullLeaveFieldsEmpty) {
  // A null build still appears under its name with empty fields, and the absent page stays empty.
  auto r = readReleaseInfo(R"({"version":null,"builds":{"windows-amd64":null}})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->Version, "");
  EXPECT_EQ(r->Page, "");
  ASSERT_EQ(r->Builds.count("windows-amd64"), 1u);
  EXPECT_EQ(r->Builds.at("windows-amd64").URL, "");
}

TEST(ReadReleaseInfo, UnreadableAnswers) {
  struct Case {
    std::string json;
    std::string error;  // checked when not empty
  };
  // Rows cover a number or a double where text belongs, incomplete input, an array, null or string
  // root, builds that is not an object, a build that is text, a size given as text, and a boolean
  // page.
  for (const Case& c : std::vector<Case>{
           {R"({"version":130})", "unexpected JSON: \"version\" is a number, not text"},
           {R"({"version":1.3})", ""},
           {"", "malformed JSON: incomplete JSON"},
           {R"({"version":"1.3.0")", "malformed JSON: incomplete JSON"},
           {"[]", "unexpected JSON: an array, not an object"},
           {"null", ""},
           {R"("1.3.0")", ""},
           {R"({"builds":[]})", ""},
           {R"({"builds":{"linux-amd64":"https://q.test/b"}})", ""},
           {R"({"builds":{"linux-amd64":{"size":"5"}}})", ""},
           {R"({"page":false})", ""},
       }) {
    auto r = readReleaseInfo(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message, c.error) << c.json;
    }
  }
}

}  // namespace
}  // namespace qil
