/*
 * Tests the portable behaviour of the configuration store: lenient parsing, the exact written
 * form, base-URL resolution, and saving and updating the file. ConfigFileTest sets both
 * XDG_CONFIG_HOME and AppData to one temporary folder, so the file tests run wherever the platform
 * looks. It also takes the path from configPath rather than building it.
 */
#include "config/config.h"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testing/files.h"

namespace qil {
namespace {

// Content that is not one well-formed JSON object (an array, a leading byte-order mark, a trailing
// comma) gives the empty record. Otherwise each field of the right type is kept and the rest stay
// empty. Keys match in any letter case, and the last of a repeated key wins.
TEST(ParseConfig, ReadsLeniently) {
  struct Case {
    const char* name;
    std::string content;
    Config want;
  };
  // Only plain integers fill LastCheck: "12", 1.0 and 1e3 all leave it at 0. An unpaired surrogate
  // or invalid UTF-8 inside a wanted field turns into U+FFFD. The same faults, or deep nesting, in
  // other fields do not stop the record being read.
  const Case cases[] = {
      {"empty file", "", {}},
      {"array", "[1,2]", {}},
      {"byte-order mark", "\xEF\xBB\xBF{\"api_key\":\"k\"}", {}},
      {"trailing comma", "{\"api_key\":\"k\",}", {}},
      {"all fields",
       R"({"api_key":"k","server":"s","last_update_check":12,"latest_version":"1.3.0"})",
       {"k", "s", 12, "1.3.0"}},
      {"text for a number", R"({"api_key":"k","last_update_check":"12"})", {"k", "", 0, ""}},
      {"fraction", R"({"last_update_check":1.0,"server":"s"})", {"", "s", 0, ""}},
      {"exponent", R"({"last_update_check":1e3})", {}},
      {"number for a text", R"({"api_key":5,"server":"s"})", {"", "s", 0, ""}},
      {"null", R"({"api_key":null,"latest_version":"2"})", {"", "", 0, "2"}},
      {"other letter case", R"({"API_KEY":"k","Last_Update_Check":-5})", {"k", "", -5, ""}},
      {"unknown key", R"({"colour":"red","server":"s"})", {"", "s", 0, ""}},
      {"repeated key", R"({"api_key":"a","api_key":"b"})", {"b", "", 0, ""}},
      {"escaped", R"({"api_key":"a\u0026b"})", {"a&b", "", 0, ""}},
      // Legal JSON that a strict reader refuses must not cost the saved key.
      {"unpaired surrogate elsewhere", R"({"api_key":"k","note":"\ud83d"})", {"k", "", 0, ""}},
      {"unpaired surrogates read as U+FFFD",
       R"({"api_key":"a\ud83db\udc00","server":"\ud83d\ude00","x":"\\ud83d"})",
       {"a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD",
        "\xF0\x9F\x98\x80", 0, ""}},
      {"escaped backslash before u",
       R"({"api_key":"\\ud83d","x":"\udc00"})",
       {"\\ud83d", "", 0, ""}},
      {"invalid UTF-8 in a field", "{\"api_key\":\"k\xE9y\"}", {"k\xEF\xBF\xBDy", "", 0, ""}},
      {"invalid UTF-8 elsewhere", "{\"api_key\":\"k\",\"note\":\"caf\xE9\"}", {"k", "", 0, ""}},
      {"deep nesting elsewhere",
       "{\"api_key\":\"k\",\"x\":" + std::string(40, '[') + std::string(40, ']') + "}",
       {"k", "", 0, ""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseConfig(c.content), c.want) << c.name;
}

TEST(RenderConfig, WritesExactForm) {
  EXPECT_EQ(renderConfig({}), "{}");
  EXPECT_EQ(renderConfig({"k", "", 0, ""}), "{\n  \"api_key\": \"k\"\n}");
  EXPECT_EQ(renderConfig({"k", "", 1700000000, "1.3.0"}),
            "{\n  \"api_key\": \"k\",\n  \"last_update_check\": 1700000000,\n"
            "  \"latest_version\": \"1.3.0\"\n}");
  EXPECT_EQ(renderConfig({"a&<b>\"\\\n\x01", "https://x", 0, ""}),
            "{\n  \"api_key\": \"a\\u0026\\u003cb\\u003e\\\"\\\\\\n\\u0001\",\n"
            "  \"server\": \"https://x\"\n}");
}

// A non-ASCII key, a Server with a trailing slash and a negative LastCheck all come back unchanged
// after a render and then a parse.
TEST(RenderConfig, RoundTrips) {
  Config c{"k&ey ✓", "http://h/", -3, "1.2.3"};
  EXPECT_EQ(parseConfig(renderConfig(c)), c);
}

// Trailing slashes are stripped and an empty QUILLNEST_URL counts as unset. "///" strips to the
// empty string, and surrounding spaces are kept as given.
TEST(Server, ResolvesBaseUrl) {
  MapEnvironment env;
  EXPECT_EQ(server(env, {}), "https://quillnest.com");
  EXPECT_EQ(server(env, {"", "http://x//", 0, ""}), "http://x");
  env.set("QUILLNEST_URL", "");
  EXPECT_EQ(server(env, {"", "http://x", 0, ""}), "http://x");
  env.set("QUILLNEST_URL", "http://y///");
  EXPECT_EQ(server(env, {"", "http://x", 0, ""}), "http://y");
  env.set("QUILLNEST_URL", "///");
  EXPECT_EQ(server(env, {"", "http://x", 0, ""}), "");
  env.set("QUILLNEST_URL", " http://z ");
  EXPECT_EQ(server(env, {}), " http://z ");
}

// A configuration folder of the test's own, wherever the platform looks for it.
class ConfigFileTest : public ::testing::Test {
 protected:
  ConfigFileTest() {
    env_.set("XDG_CONFIG_HOME", cfg());
    env_.set("AppData", cfg());
  }
  std::string cfg() const { return root_ / "cfg"; }
  std::string file() const { return configPath(env_); }

  testkit::TempDir root_;
  MapEnvironment env_;
};

TEST_F(ConfigFileTest, LoadingCreatesNothing) {
  EXPECT_EQ(loadConfig(env_), Config{});
  EXPECT_FALSE(files::exists(cfg()));
}

TEST_F(ConfigFileTest, SaveCreatesTheFileAndItsFolder) {
  ASSERT_EQ(saveConfig(env_, {"k", "", 0, ""}), std::nullopt);
  EXPECT_EQ(testkit::readFile(file()), "{\n  \"api_key\": \"k\"\n}");
  EXPECT_EQ(loadConfig(env_).APIKey, "k");
  // Nothing but the file and its lock is left in the folder.
  for (const auto& e :
       std::filesystem::directory_iterator(testkit::fsPath(files::parentDir(file())))) {
    auto name = e.path().filename().string();
    EXPECT_TRUE(name == "config.json" || name == "config.json.lock") << name;
  }
}

// A file named like a save's temporary and holding a cut-off record must be removed by the next
// save, and must not change what loads.
TEST_F(ConfigFileTest, SaveRemovesTemporariesOfKilledSaves) {
  ASSERT_EQ(saveConfig(env_, {}), std::nullopt);
  ASSERT_TRUE(testkit::writeFile(file() + ".tmp-abc123", "{\"api_key\":"));
  ASSERT_EQ(saveConfig(env_, {"k", "", 0, ""}), std::nullopt);
  EXPECT_FALSE(files::exists(file() + ".tmp-abc123"));
  EXPECT_EQ(loadConfig(env_).APIKey, "k");
}

// A plain file where the configuration folder should be makes folder creation fail, and saveConfig
// must report that failure.
TEST_F(ConfigFileTest, FolderThatCannotBeCreatedIsAnError) {
  ASSERT_TRUE(testkit::writeFile(cfg(), "a file where the folder should be"));
  auto err = saveConfig(env_, {"k", "", 0, ""});
  ASSERT_TRUE(err.has_value());
}

TEST_F(ConfigFileTest, ConcurrentUpdatesLoseNothing) {
  // Each thread adds one character to the key under the lock; none may be lost.
  ASSERT_EQ(saveConfig(env_, {}), std::nullopt);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 25; ++i) {
        auto err = updateConfig(env_, [](Config c) {
          c.APIKey += "x";
          return c;
        });
        ASSERT_EQ(err, std::nullopt);
      }
    });
  }
  for (auto& t : threads)
    t.join();
  // Four threads of 25 updates give exactly 100 characters only if no update read the record
  // between another thread's read and write.
  EXPECT_EQ(loadConfig(env_).APIKey, std::string(100, 'x'));
}

}  // namespace
}  // namespace qil
