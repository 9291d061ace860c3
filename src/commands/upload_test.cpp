/*
 * Checks syntaxByExt against every row of its table and a set of misses. Also checks toUTF8 on
 * byte-order marks: a leading UTF-16LE mark converts the rest, and a leading UTF-8 mark is
 * dropped. Anything else is returned unchanged, including a UTF-16BE mark, input too short for a
 * mark, or a mark that is not at the start.
 */
#include "commands/upload.h"

#include <gtest/gtest.h>

namespace qil {
namespace {

TEST(SyntaxByExt, EveryRowAndMisses) {
  // The table is repeated here, so a row that is changed or removed fails the test.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {".luau", "luau"},     {".lua", "lua"},        {".json", "json"},
      {".js", "javascript"}, {".mjs", "javascript"}, {".cjs", "javascript"},
      {".ts", "typescript"}, {".py", "python"},      {".cpp", "cpp"},
      {".cc", "cpp"},        {".hpp", "cpp"},        {".h", "c"},
      {".c", "c"},           {".cs", "csharp"},      {".java", "java"},
      {".rs", "rust"},       {".go", "go"},          {".sh", "bash"},
      {".bash", "bash"},     {".ps1", "bash"},       {".sql", "sql"},
      {".html", "html"},     {".htm", "html"},       {".xml", "html"},
      {".css", "css"},       {".yml", "yaml"},       {".yaml", "yaml"},
      {".ini", "ini"},       {".toml", "ini"},       {".cfg", "ini"},
      {".md", "markdown"},   {".diff", "diff"},      {".patch", "diff"},
  };
  for (const auto& [ext, syntax] : rows)
    EXPECT_EQ(syntaxByExt(ext), syntax) << ext;
  // Keys are lower case with their dot; anything else is a miss.
  for (std::string_view miss : {".LUA", "lua", ".txt", ".gz", ".bashrc", "", "."}) {
    EXPECT_EQ(syntaxByExt(miss), "") << miss;
  }
}

// A std::string built from a C literal stops at the first zero byte, so the UTF-16 cases with 0x00
// bytes are assembled with this helper.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list)
    s.push_back(static_cast<char>(b));
  return s;
}

TEST(ToUTF8, Table) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // Only the first FF FE is a mark; a later one decodes as U+FEFF and comes out as EF BB BF. Two
  // bytes of a UTF-8 mark are too short to be dropped.
  const Case cases[] = {
      {"empty", "", ""},
      {"one byte", bytes({0xFF}), bytes({0xFF})},
      {"plain UTF-8", "h\xC3\xA9llo", "h\xC3\xA9llo"},
      {"UTF-8 mark dropped", bytes({0xEF, 0xBB, 0xBF, 'h', 'i'}), "hi"},
      {"only a UTF-8 mark", bytes({0xEF, 0xBB, 0xBF}), ""},
      {"two bytes of a UTF-8 mark stay", bytes({0xEF, 0xBB}), bytes({0xEF, 0xBB})},
      {"UTF-8 mark only at the start", bytes({'a', 0xEF, 0xBB, 0xBF}),
       bytes({'a', 0xEF, 0xBB, 0xBF})},
      {"UTF-16LE", bytes({0xFF, 0xFE, 0x68, 0x00, 0x69, 0x00}), "hi"},
      {"only a UTF-16 mark", bytes({0xFF, 0xFE}), ""},
      {"later FEFF stays", bytes({0xFF, 0xFE, 0xFF, 0xFE, 0x41, 0x00}),
       "\xEF\xBB\xBF"
       "A"},
      {"spaces stay", bytes({0xFF, 0xFE, 0x20, 0x00, 0x0A, 0x00}), " \n"},
      {"UTF-16BE unchanged", bytes({0xFE, 0xFF, 0x00, 0x68}), bytes({0xFE, 0xFF, 0x00, 0x68})},
      {"binary unchanged", bytes({0x00, 0x01, 0xFE, 0xFF}), bytes({0x00, 0x01, 0xFE, 0xFF})},
  };
  // The case name goes into the failure message so that a failing row can be found.
  for (const auto& c : cases)
    EXPECT_EQ(toUTF8(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace qil
