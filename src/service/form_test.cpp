#include "service/form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qil {
namespace {

// A value handed out in the given pieces (none of them empty: an empty piece ends the value).
class PiecesSource : public FormValueSource {
 public:
  explicit PiecesSource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  std::uint64_t encodedSize() const override {
    std::uint64_t n = 0;
    for (const auto& p : pieces_)
      n += formEncodedSize(p);
    return n;
  }
  std::string_view next() override {
    return at_ < pieces_.size() ? std::string_view(pieces_[at_++]) : std::string_view();
  }
  void rewind() override { at_ = 0; }

 private:
  std::vector<std::string> pieces_;
  std::size_t at_ = 0;
};

// The body read in slices of `slice` bytes.
std::string drain(FormBody& body, std::size_t slice) {
  std::string out;
  std::string buf(slice, '\0');
  for (std::size_t n; (n = body.read(buf.data(), slice)) > 0;)
    out.append(buf, 0, n);
  return out;
}

// Whatever the slices the transport asks for, and wherever a streamed value's pieces break,
// the body is formEncode's text, and its announced size is its length.
TEST(FormBody, GivesFormEncodesBytesInAnySlices) {
  const std::string content = std::string("a b+c\n\xC3\xA9\0~", 10) + std::string(3000, '%');
  struct Case {
    const char* name;
    FormFields fields;
    std::vector<std::string> streamed;  // pieces of `content`, when not empty
  } cases[] = {
      {"no fields", {}, {}},
      {"one empty value", {{"a", ""}}, {}},
      {"fields", {{"title", "t\xC3\xA9 x"}, {"content", content}, {"api_key", "k"}}, {}},
      {"streamed first", {{"exposure", "public"}, {"title", "t"}}, {"a b", "+c\n\xC3", "\xA9"}},
      {"streamed between", {{"api_key", "k"}, {"title", "t"}}, {"a b+c", "\n"}},
      {"streamed last", {{"api_key", "k"}, {"burn", "1"}}, {std::string(5000, '/')}},
      {"streamed alone", {}, {"x y"}},
      {"streamed empty", {{"title", "t"}}, {}},
  };
  for (auto& c : cases) {
    FormFields all = c.fields;
    std::string value;
    for (const auto& p : c.streamed)
      value += p;
    const bool streams = std::string(c.name).starts_with("streamed");
    if (streams) all["content"] = value;
    const std::string want = formEncode(all);

    PiecesSource source(c.streamed);
    FormBody body = streams ? FormBody(c.fields, "content", &source) : FormBody(c.fields);
    EXPECT_EQ(body.size(), want.size()) << c.name;
    for (std::size_t slice : {1u, 2u, 3u, 4u, 5u, 7u, 64u, 1u << 16}) {
      body.rewind();
      EXPECT_EQ(drain(body, slice), want) << c.name << ", slices of " << slice;
    }
  }
}

}  // namespace
}  // namespace qil
