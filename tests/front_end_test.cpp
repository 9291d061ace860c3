// The command front end through the binary: help, version, dispatch, option errors.
#include <gtest/gtest.h>

#include "harness.h"

namespace qiltest {
namespace {

TEST(Version, PrintsVersionLine) {
  Sandbox sb;
  for (const char* word : {"version", "--version", "-v"}) {
    auto r = sb.run({word, "extra"});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, "qil 1.2.0\n") << word;
    EXPECT_EQ(r.err, "") << word;
  }
}

}  // namespace
}  // namespace qiltest
