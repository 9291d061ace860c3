/*
 * Checks parseFlags against small tables of options and switches: a table of argument lists with
 * the options and positional words each must give, the empty value counting as not given, and the
 * exact messages die is called with. The fixture installs the throwing fatal handler so that die
 * becomes a FatalExit the test can read, and puts the default back afterwards.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include "cli/die.h"

namespace qil {
namespace {

const OptionTable kValues = {{"-t", "title"}, {"--title", "title"}, {"-P", "password"}};
const OptionTable kSwitches = {{"-u", "unlisted"}, {"--burn", "burn"}};

class ParseFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override { setFatalHandler(&throwingFatalHandler); }
  // A null handler restores the default, so later tests in the same process would exit for real on
  // die.
  void TearDown() override { setFatalHandler(nullptr); }

  // The message die was called with, or "" when parsing returned.
  static std::string fatalOf(const std::vector<std::string>& args) {
    try {
      parseFlags(args, kValues, kSwitches);
    } catch (const FatalExit& e) {
      return e.message;
    }
    return "";
  }
};

TEST_F(ParseFlagsTest, ParsesOptionsAndPositionals) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string, std::less<>> options;
    std::vector<std::string> positional;
  };
  // A value option swallows the next word even when it is "--" or looks like a switch, and a
  // repeated option keeps its last value.
  const Case cases[] = {
      {{"-t", "a", "-u", "b"}, {{"title", "a"}, {"unlisted", "1"}}, {"b"}},
      {{"x", "--", "-y", "--"}, {}, {"x", "-y", "--"}},
      {{"--title=a=b"}, {{"title", "a=b"}}, {}},
      {{"--title="}, {{"title", ""}}, {}},
      {{"-t", "--"}, {{"title", "--"}}, {}},
      {{"-t", "--", "-u"}, {{"title", "--"}, {"unlisted", "1"}}, {}},
      {{"-t", "a", "-t", "b"}, {{"title", "b"}}, {}},
      {{"-", "", "a=b"}, {}, {"-", "", "a=b"}},
      {{"-P", "-u"}, {{"password", "-u"}}, {}},
  };
  for (const auto& c : cases) {
    ParsedFlags r = parseFlags(c.args, kValues, kSwitches);
    EXPECT_EQ(r.options, c.options) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.positional, c.positional) << ::testing::PrintToString(c.args);
  }
}

TEST_F(ParseFlagsTest, EmptyValueCountsAsNotGiven) {
  ParsedFlags r = parseFlags({"--title="}, kValues, kSwitches);
  EXPECT_FALSE(r.has("title"));
  EXPECT_EQ(r.get("missing"), "");
}

TEST_F(ParseFlagsTest, FatalMessages) {
  EXPECT_EQ(fatalOf({"-t"}), "-t needs a value");
  EXPECT_EQ(fatalOf({"a", "--title"}), "--title needs a value");
  // Switches take no "=value": the whole word is looked up and is not found.
  EXPECT_EQ(fatalOf({"--burn=1"}), "unknown option --burn=1 (see qil help)");
  EXPECT_EQ(fatalOf({"-Z"}), "unknown option -Z (see qil help)");
  EXPECT_EQ(fatalOf({"--json"}), "unknown option --json (see qil help)");
  EXPECT_EQ(fatalOf({"-u", "-T=x"}), "unknown option -T=x (see qil help)");
}

}  // namespace
}  // namespace qil
