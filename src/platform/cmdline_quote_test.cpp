/*
 * Checks quoteWindowsArgument against fixed expected strings. It also splits windowsCommandLine's
 * output again with splitCommandLine, a model of the C runtime's splitting rules, and requires the
 * program and every argument to come back unchanged.
 */
#include "platform/cmdline_quote.h"

#include <gtest/gtest.h>

namespace qil {
namespace {

// How the Microsoft C runtime splits a command line into words: the first word runs to the next
// space or tab, or between double quotes, with no escapes; in the others 2n backslashes before a
// double quote give n backslashes and the quote opens or closes quoting, 2n+1 give n and a
// literal quote, a doubled quote inside quoting is a literal quote, and other backslashes are
// literal.
std::vector<std::string> splitCommandLine(std::string_view s) {
  std::vector<std::string> words;
  std::size_t i = 0;
  std::string first;
  // A quoted first word runs to the next quote with no escapes, so a program path may hold spaces.
  if (i < s.size() && s[i] == '"') {
    for (++i; i < s.size() && s[i] != '"'; ++i)
      first += s[i];
    // Skips the closing quote; without one, the first word takes the rest of the line.
    if (i < s.size()) ++i;
  } else {
    for (; i < s.size() && s[i] != ' ' && s[i] != '\t'; ++i)
      first += s[i];
  }
  words.push_back(first);
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
      ++i;
    // Trailing spaces end the loop without adding an empty word; only a quoted "" produces an
    // empty word.
    if (i == s.size()) break;
    std::string word;
    bool quoted = false;
    // Once quoting is open, spaces and tabs belong to the word.
    while (i < s.size() && (quoted || (s[i] != ' ' && s[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < s.size() && s[i] == '\\')
        ++backslashes, ++i;
      if (i < s.size() && s[i] == '"') {
        // The backslashes before a quote are halved, so 4 give 2 and 5 give 2 plus a literal
        // quote.
        word.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          word += '"';
          ++i;
        } else if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          word += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        // Backslashes not followed by a quote stay as they are, even unquoted.
        word.append(backslashes, '\\');
        // The backslash run may reach the end of the line, and an unquoted space ends the word, so
        // neither is taken here.
        if (i < s.size() && (quoted || (s[i] != ' ' && s[i] != '\t'))) word += s[i++];
      }
    }
    words.push_back(word);
  }
  return words;
}

TEST(QuoteWindowsArgument, FollowsTheRuntimeRules) {
  struct Case {
    std::string arg;
    std::string want;
  };
  // The unquoted backslash cases show that single backslashes pass through; the "my dir" cases
  // show the doubling before the closing quote.
  const Case cases[] = {
      {"abc", "abc"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "\"a\nb\""},
      {"a\vb", "\"a\vb\""},
      {"a\"b", "\"a\\\"b\""},
      {"\"", "\"\\\"\""},
      {"a\\b", "a\\b"},
      {"dir\\", "dir\\"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"a\\\\b c", "\"a\\\\b c\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"my dir\\", "\"my dir\\\\\""},
      {"my dir\\\\", "\"my dir\\\\\\\\\""},
      {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
      {"https://h/p?a=1&b=2#k", "https://h/p?a=1&b=2#k"},
      {"https://h/a b#k", "\"https://h/a b#k\""},
      {"\xE2\x9C\x93 x", "\"\xE2\x9C\x93 x\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quoteWindowsArgument(c.arg), c.want) << c.arg;
}

TEST(WindowsCommandLine, QuotesTheProgramAndEachArgument) {
  EXPECT_EQ(windowsCommandLine("C:\\Windows\\System32\\cmd.exe", {"/c", "clip"}),
            "\"C:\\Windows\\System32\\cmd.exe\" /c clip");
  EXPECT_EQ(windowsCommandLine("C:\\Program Files\\x.exe", {}), "\"C:\\Program Files\\x.exe\"");
  EXPECT_EQ(windowsCommandLine("C:\\a.exe", {"", "b c"}), "\"C:\\a.exe\" \"\" \"b c\"");
}

TEST(WindowsCommandLine, EveryWordComesBackAsGiven) {
  const std::string program = "C:\\Program Files\\Tool\\tool.exe";
  // Chosen to hit the edges: an empty word, a lone space, quotes at either end, and trailing
  // backslashes inside quoting, where doubling decides whether the closing quote survives.
  const std::vector<std::string> args = {"plain",
                                         "",
                                         " ",
                                         "two words",
                                         "\"",
                                         "\"\"",
                                         "\\",
                                         "\\\\",
                                         "a\\",
                                         "a b\\",
                                         "a b\\\\",
                                         "\\\"",
                                         "x\\\\\"y z",
                                         "tab\there",
                                         "end\"",
                                         "\"start",
                                         "c:\\path with space\\",
                                         "https://h/a b?x=1&y=2;z#key"};
  auto line = windowsCommandLine(program, args);
  std::vector<std::string> want = {program};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(splitCommandLine(line), want) << line;
}

}  // namespace
}  // namespace qil
