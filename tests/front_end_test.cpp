// The command front end through the binary: help, version, dispatch, option errors.
#include <gtest/gtest.h>

#include "harness.h"

namespace qiltest {
namespace {

// The help text the binary must print, compared byte for byte, so any wording or spacing change in
// its help output has to be made here too.
const std::string kHelp = "qil " + kVersion + R"( - quillnest from the command line

Upload:
  qil <file> [options]          upload a file
  <command> | qil [options]     upload whatever is piped in
    -t, --title <text>          paste title (default: file name)
    -s, --syntax <lang>         luau, lua, json, python, cpp... (default: from the file extension)
    -e, --expire <time>         N (never), 10M, 1H, 1D, 1W, 2W, 1M, 6M, 1Y
    -u, --unlisted              only people with the link can open it
        --private               only you (needs qil login)
    -b, --burn                  delete after the first view
    -x, --encrypt               end-to-end encrypt on this computer (key goes in the link)
    -P, --password <text>       password-protect (with --encrypt: encrypt with this password)
    -f, --folder <name>         put it in a folder (needs qil login)
        --open                  open the paste in the browser
        --no-copy               don't copy the link to the clipboard

Read:
  qil get <id or link> [-o file] [-P password]
  qil open <id or link>

Your pastes (needs an API key from quillnest.com/api-docs):
  qil login [api_key]           save your API key
  qil logout
  qil list [--folder name] [--limit n]
  qil delete <id or link>       moves the paste to your trash (restorable for 7 days)

Other:
  qil update                    download and install the newest version
  qil install                   install qil so it works in any terminal
                                (Windows: adds it to PATH; Linux: copies it to ~/.local/bin)
  qil version
)";

TEST(Help, HelpWordsPrintTheHelpText) {
  Sandbox sb;
  for (const char* word : {"help", "-h", "--help", "/?"}) {
    // The extra words, even the unknown --bogus, are ignored: a help word settles the run before
    // any option parsing, so it exits 0 with nothing on stderr.
    auto r = sb.run({word, "ignored", "--bogus"});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, kHelp) << word;
    EXPECT_EQ(r.err, "") << word;
  }
}

TEST(Help, NoWordsAtAConsolePrintTheHelpText) {
  Sandbox sb;
  // Stdin is /dev/null rather than a pipe, so there is nothing to upload and the bare command
  // prints help instead of waiting for input.
  auto r = sb.run({}, Stdin::null());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kHelp);
  EXPECT_EQ(r.err, "");
}

TEST(Version, VersionWordsPrintTheVersionLine) {
  Sandbox sb;
  for (const char* word : {"version", "--version", "-v"}) {
    // As with help, surplus words after a version word are ignored.
    auto r = sb.run({word, "extra"});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, "qil " + kVersion + "\n") << word;
    EXPECT_EQ(r.err, "") << word;
  }
}

TEST(Dispatch, FatalLinesOfTheFrontEnd) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Every case must exit 1 with stdout empty, and err is the whole of stderr, the "qil: " prefix
  // and final line feed included; -t at the end has no value, --burn takes no =value form, and two
  // plain words ask for two uploads.
  const Case cases[] = {
      {{"open"}, "qil: usage: qil open <id or link>\n"},
      {{"open", "a", "b"}, "qil: usage: qil open <id or link>\n"},
      // An unmatched first word is an upload, whose parser knows no --json.
      {{"--json"}, "qil: unknown option --json (see qil help)\n"},
      {{"-t"}, "qil: -t needs a value\n"},
      {{"--burn=1"}, "qil: unknown option --burn=1 (see qil help)\n"},
      {{"a", "b"}, "qil: upload one file at a time\n"},
      {{"upload", "-Z"}, "qil: unknown option -Z (see qil help)\n"},
      {{"get", "-x"}, "qil: unknown option -x (see qil help)\n"},
  };
  Sandbox sb;
  for (const auto& c : cases) {
    auto r = sb.run(c.args);
    // Printing the argument vector tells which case failed, since all cases share one loop.
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
}

TEST(Dispatch, FirstWordsAreCaseSensitive) {
  // LIST is no command word, so it names a file to upload.
  Sandbox sb;
  // The run tries to read a file named LIST; isFileFailure accepts any reason text under wine, so
  // one check serves both platforms.
  auto r = sb.run({"LIST"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(isFileFailure(r.err, "cannot read LIST", "No such file or directory")) << r.err;
}

TEST(Dispatch, LogoutIgnoresSurplusWordsAndCreatesTheFile) {
  Sandbox sb;
  // The surplus "now" is ignored, and the logout message goes to stderr, keeping stdout empty.
  auto r = sb.run({"logout", "now"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Logged out.\n");
  // With no config before the run, logout still writes one: an empty JSON object, with its folder
  // created.
  EXPECT_EQ(readFile(sb.configFile()), "{}");
  if (!underWine()) {  // Windows has no modes
    // 0600 leaves the file, which can hold API_KEY, readable and writable by its owner only.
    EXPECT_EQ(fileMode(sb.configFile()), 0600u);
  }
}

TEST(Config, DamagedFileReadsAsEmptyAndLogoutKeepsOtherFields) {
  Sandbox sb;
  // Text that does not parse as JSON is treated as an empty config, so logout succeeds and writes
  // {}.
  writeFile(sb.configFile(), "{not json", 0600);
  auto r = sb.run({"logout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(sb.configFile()), "{}");

  writeFile(
      sb.configFile(),
      R"({"API_KEY":"k","server":"http://s/","last_update_check":"bad","latest_version":"1.0.0","x":1})",
      0600);
  // The expected file keeps only server and latest_version, in two-space indented JSON; API_KEY,
  // last_update_check (here holding "bad") and the unknown x are not written back.
  r = sb.run({"logout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(sb.configFile()),
            "{\n  \"server\": \"http://s/\",\n  \"latest_version\": \"1.0.0\"\n}");
}

TEST(Config, FolderFallsBackToHomeThenCurrentFolder) {
  if (underWine()) GTEST_SKIP() << "Unix folder rules; the Windows ones are in wine_test.cpp";
  Sandbox sb;
  // Without XDG_CONFIG_HOME, the config goes under $HOME/.config.
  sb.env.erase("XDG_CONFIG_HOME");
  ASSERT_EQ(sb.run({"logout"}).status, 0);
  EXPECT_TRUE(fileExists(sb.home + "/.config/quillnest/config.json"));

  // A relative XDG_CONFIG_HOME is ignored, and with HOME empty too the config lands in the current
  // folder, sb.work, the child's working folder; the check on "relative" shows that folder was not
  // made.
  sb.env["XDG_CONFIG_HOME"] = "relative/ignored";
  sb.env["HOME"] = "";
  ASSERT_EQ(sb.run({"logout"}).status, 0);
  EXPECT_TRUE(fileExists(sb.work + "/quillnest/config.json"));
  EXPECT_FALSE(fileExists(sb.work + "/relative"));
}

}  // namespace
}  // namespace qiltest
