/*
 * Checks the POSIX side of the configuration store: how configPath applies the XDG rules, and
 * which permission bits saveConfig gives the file and its folder. ConfigModeTest points
 * XDG_CONFIG_HOME into a fresh temporary folder for each test and reads the modes back with stat.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/files.h"

namespace qil {
namespace {

// Only an absolute XDG_CONFIG_HOME replaces HOME/.config. The chosen path is normalised, so
// "//x/./missing/..//y/" becomes "/x/y" even though the folder "missing" does not exist.
TEST(ConfigPath, FollowsXdgRules) {
  MapEnvironment env;
  EXPECT_EQ(configPath(env), "quillnest/config.json");
  env.set("HOME", "/h");
  EXPECT_EQ(configPath(env), "/h/.config/quillnest/config.json");
  env.set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(configPath(env), "/h/.config/quillnest/config.json");
  env.set("XDG_CONFIG_HOME", "/x");
  EXPECT_EQ(configPath(env), "/x/quillnest/config.json");
  env.set("XDG_CONFIG_HOME", "//x/./missing/..//y/");
  EXPECT_EQ(configPath(env), "/x/y/quillnest/config.json");
}

class ConfigModeTest : public ::testing::Test {
 protected:
  ConfigModeTest() { env_.set("XDG_CONFIG_HOME", root_ / "cfg"); }
  // Gives the owner write access back in case a test left the folder read-only, so the temporary
  // folder can still be removed.
  ~ConfigModeTest() override { chmod((root_ / "cfg/quillnest").c_str(), 0700); }
  std::string file() const { return root_ / "cfg/quillnest/config.json"; }
  static unsigned mode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    // Masks off the file-type bits so the results compare directly with plain octal modes.
    return st.st_mode & 07777;
  }

  testkit::TempDir root_;
  MapEnvironment env_;
};

TEST_F(ConfigModeTest, SaveCreatesPrivateFileAndFolder) {
  ASSERT_EQ(saveConfig(env_, {"k", "", 0, ""}), std::nullopt);
  EXPECT_EQ(mode(file()), 0600u);
  EXPECT_EQ(mode(root_ / "cfg/quillnest"), 0700u);
}

TEST_F(ConfigModeTest, ExistingFileKeepsItsMode) {
  ASSERT_EQ(saveConfig(env_, {}), std::nullopt);
  chmod(file().c_str(), 0640);
  ASSERT_EQ(saveConfig(env_, {"k", "", 0, ""}), std::nullopt);
  EXPECT_EQ(mode(file()), 0640u);
}

TEST_F(ConfigModeTest, FailedSaveReportsAndKeepsOldFile) {
  ASSERT_EQ(saveConfig(env_, {"old", "", 0, ""}), std::nullopt);
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  chmod((root_ / "cfg/quillnest").c_str(), 0500);
  auto err = saveConfig(env_, {"new", "", 0, ""});
  chmod((root_ / "cfg/quillnest").c_str(), 0700);
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(err->message.empty());
  EXPECT_EQ(loadConfig(env_).APIKey, "old");
}

}  // namespace
}  // namespace qil
