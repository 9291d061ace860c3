/*
 * Table test of splitRef. The fatal handler is replaced by one that throws FatalExit, so each die
 * becomes a caught message. Each case's result is compared as "id|fragment" or as "die: message".
 */
#include "commands/get.h"

#include <gtest/gtest.h>

#include "cli/die.h"

namespace qil {
namespace {

class SplitRefTest : public ::testing::Test {
 protected:
  void SetUp() override { setFatalHandler(&throwingFatalHandler); }
  // Cleared here so the throwing handler does not outlast this fixture.
  void TearDown() override { setFatalHandler(nullptr); }

  // "id|fragment", or "die: message".
  static std::string run(std::string_view text) {
    try {
      PasteRef r = splitRef(text);
      return r.id + "|" + r.keyFragment;
    } catch (const FatalExit& e) {
      return "die: " + e.message;
    }
  }
};

TEST_F(SplitRefTest, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"AbC123", "AbC123|"},
      {"  AbC123\n", "AbC123|"},
      {"\xE2\x80\x83"
       "AbC123\xC2\xA0",
       "AbC123|"},
      {"https://quillnest.com/AbC123", "AbC123|"},
      {"https://quillnest.com/raw/AbC123", "AbC123|"},
      {"https://quillnest.com/AbC123//", "AbC123|"},
      {"https://quillnest.com/AbC123?x=1#k-y_Z", "AbC123|k-y_Z"},
      {"https://quillnest.com/AbC123#frag?x=1/y#z", "AbC123|frag?x=1/y#z"},
      {"https://quillnest.com/AbC123#", "AbC123|"},
      {"https://quillnest.com/AbC123/?x=1", "die: give a paste id or link"},
      {"#fragment", "die: give a paste id or link"},
      {" \t\n ", "die: give a paste id or link"},
      {"", "die: give a paste id or link"},
      {"https://quillnest.com/", "die: \"quillnest.com\" is not a paste id or link"},
      {"ab-cd", "die: \"ab-cd\" is not a paste id or link"},
      {"AbC123 #frag", "die: \"AbC123 \" is not a paste id or link"},
      {"https://x/caf\xC3\xA9", "die: \"caf\xC3\xA9\" is not a paste id or link"},
      {"ab\tcd", "die: \"ab\\tcd\" is not a paste id or link"},
      {"ab\xFF", "die: \"ab\\xff\" is not a paste id or link"},
      {"\xD9\xA3", "die: \"\xD9\xA3\" is not a paste id or link"},  // a digit of another script
      {"https://quillnest.com/a.b?x", "die: \"a.b\" is not a paste id or link"},
  };
  // Error messages quote the id as it stood after trimming and splitting. Control and invalid
  // bytes are escaped (\t, \xff) while valid UTF-8 is left as is. Only ASCII letters and digits
  // pass, so a digit of another script is rejected.
  for (const auto& [in, want] : cases)
    EXPECT_EQ(run(in), want) << in;
}

}  // namespace
}  // namespace qil
