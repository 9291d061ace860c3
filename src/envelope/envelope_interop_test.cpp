// Envelopes cross between this implementation and an independent one: Node's WebCrypto, driven
// by tests/interop/envelope.mjs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "envelope/envelope.h"
#include "testing/files.h"

namespace qil {
namespace {

namespace fs = std::filesystem;

// Content that crosses many AES blocks and holds NUL, invalid UTF-8 and multi-byte characters.
std::string sampleContent() {
  std::string s = "first line\r\nzweite Zeile \xc3\xa4\xc3\xb6\xc3\xbc \xe2\x9c\x93\n";
  s += std::string("\0\xff\xfe", 3);
  for (int i = 0; i < 20000; ++i)
    s += static_cast<char>((i * 37) % 256);
  return s;
}

constexpr std::string_view kPassword = "correct horse \xe2\x9c\x93 battery ";

class NodeInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    script_ = fs::path(QIL_SOURCE_DIR) / "tests" / "interop" / "envelope.mjs";
    ASSERT_TRUE(fs::exists(script_)) << script_;
    if (run({"--version"}, /*withScript=*/false) != 0) {
      GTEST_SKIP() << "node is not on PATH: the WebCrypto interoperability check needs Node.js "
                      "(18 or later)";
    }
  }

  // Runs node (with the script first unless told otherwise); its standard error is kept in
  // lastError_. The exit status, 0 on success.
  int run(const std::vector<std::string>& args, bool withScript = true) {
    std::string cmd = "node";
    if (withScript) cmd += " \"" + script_.string() + "\"";
    for (const auto& a : args)
      cmd += " \"" + a + "\"";
    const std::string out = dir_ / "node.out", err = dir_ / "node.err";
    cmd += " >\"" + out + "\" 2>\"" + err + "\"";
    const int status = std::system(cmd.c_str());
    lastError_ = testkit::readFile(err);
    return status;
  }

  std::string path(const char* name) const { return dir_ / name; }

  // node opens the envelope; the content it wrote, or "node failed: " and its error.
  std::string nodeOpen(const Sealed& s, std::string_view password) {
    testkit::writeFile(path("env.json"), s.envelope);
    testkit::writeFile(path("fragment"), s.keyFragment);
    testkit::writeFile(path("password"), password);
    const int status =
        run({"open", path("env.json"), s.keyFragment.empty() ? "-" : path("fragment"),
             password.empty() ? "-" : path("password"), path("content.out")});
    if (status != 0) return "node failed: " + lastError_;
    return testkit::readFile(path("content.out"));
  }

  // node seals the content; the envelope text and the key fragment.
  Sealed nodeSeal(std::string_view content, std::string_view password, const char* style) {
    testkit::writeFile(path("content"), content);
    testkit::writeFile(path("password"), password);
    const int status = run({"seal", path("content"), password.empty() ? "-" : path("password"),
                            path("env.json"), path("fragment"), style});
    EXPECT_EQ(status, 0) << lastError_;
    return {testkit::readFile(path("env.json")), "", testkit::readFile(path("fragment"))};
  }

  testkit::TempDir dir_;
  fs::path script_;
  std::string lastError_;
};

TEST_F(NodeInteropTest, NodeOpensKeyEnvelopes) {
  for (const std::string& content : {std::string(), sampleContent()}) {
    const Sealed s = encrypt(content, "").value();
    EXPECT_TRUE(nodeOpen(s, "") == content) << lastError_;
  }
  // node verifies for real: the wrong key fails there too.
  Sealed other = encrypt("x", "").value();
  other.keyFragment = encrypt("x", "").value().keyFragment;
  EXPECT_EQ(nodeOpen(other, "").rfind("node failed: ", 0), 0u);
}

TEST_F(NodeInteropTest, NodeOpensPasswordEnvelopes) {
  const std::string content = sampleContent();
  const Sealed s = encrypt(content, kPassword).value();
  EXPECT_TRUE(nodeOpen(s, kPassword) == content) << lastError_;
}

TEST_F(NodeInteropTest, OpensNodeKeyEnvelopes) {
  for (const std::string& content : {std::string(), sampleContent()}) {
    const Sealed s = nodeSeal(content, "", "compact");
    ASSERT_EQ(s.keyFragment.size(), 43u) << s.keyFragment;
    const auto r = decrypt(s.envelope, s.keyFragment, "");
    ASSERT_TRUE(r) << r.error().message << "\n" << s.envelope.substr(0, 200);
    EXPECT_TRUE(r.value() == content);
  }
}

TEST_F(NodeInteropTest, OpensNodePasswordEnvelopes) {
  const std::string content = sampleContent();
  const Sealed s = nodeSeal(content, kPassword, "pretty");  // indented, with a final line feed
  ASSERT_EQ(s.keyFragment, "");
  const auto r = decrypt(s.envelope, "", kPassword);
  ASSERT_TRUE(r) << r.error().message << "\n" << s.envelope.substr(0, 200);
  EXPECT_TRUE(r.value() == content);
}

}  // namespace
}  // namespace qil
