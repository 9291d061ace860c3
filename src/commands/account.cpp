#include "commands/account.h"

#include "cli/die.h"
#include "cli/flags.h"
#include "cli/read_line.h"
#include "commands/get.h"
#include "commands/listing.h"
#include "commands/timestamp.h"
#include "service/client.h"
#include "service/records.h"
#include "text/format.h"
#include "text/unicode.h"

namespace qil {
namespace {

// Sends the form and returns the answer text of a 200; other statuses end the run with the text.
std::string post(Deps& deps, const std::string& base, std::string_view path,
                 const FormFields& fields) {
  auto answer = apiPost(deps.http, base, path, fields);
  if (!answer) die("cannot reach %s: %v", base, answer.error());
  if (answer->status != 200) die("%s", terminalSafe(answer->text));
  return std::move(answer->text);
}

}  // namespace

void needKey(Deps& deps, const Config& config) {
  if (config.APIKey.empty()) {
    die("you are not logged in: get your API key at %s/api-docs and run qil login",
        server(deps.env, config));
  }
}

void cmdLogin(Deps& deps, Config config, const std::vector<std::string>& args) {
  const std::string base = server(deps.env, config);
  std::string typed;
  if (!args.empty()) {
    typed = args[0];
  } else {
    deps.console.err(format("Your API key is on %s/api-docs (log in, then press Show).\n", base));
    typed = readSecretLine(deps.console, "API key: ");
  }
  const std::string key(unicode::trimSpace(typed));
  if (key.empty()) die("no key given");

  // Only the new key is tested; a key saved earlier is not sent.
  auto answer = apiPost(deps.http, base, "/api/list", {{"api_key", key}, {"limit", "1"}});
  if (!answer) die("cannot reach %s: %v", base, answer.error());
  if (answer->status != 200) die("that key does not work (%s)", terminalSafe(answer->text));

  config.APIKey = key;
  if (auto error = saveConfig(deps.env, config)) die("cannot save the key: %v", *error);
  deps.console.err(format("Logged in. Key saved to %s\n", configPath(deps.env)));
}

void cmdLogout(Deps& deps, SharedConfig& shared) {
  // Logging out must work even where the file cannot be written, so a failure is not reported.
  (void)saveConfig(deps.env, shared.clearKey());
  deps.console.err("Logged out.\n");
}

void cmdList(Deps& deps, Config config, const std::vector<std::string>& args) {
  needKey(deps, config);
  static const OptionTable kValues = {
      {"-f", "folder"}, {"--folder", "folder"}, {"-n", "limit"}, {"--limit", "limit"}};
  static const OptionTable kSwitches = {{"--json", "json"}};
  const ParsedFlags flags = parseFlags(args, kValues, kSwitches);

  FormFields fields{{"api_key", config.APIKey},
                    {"limit", flags.has("limit") ? flags.get("limit") : "50"}};
  if (flags.has("folder")) fields["folder"] = flags.get("folder");
  const std::string base = server(deps.env, config);
  auto answer = apiPost(deps.http, base, "/api/list", fields);
  if (!answer) die("cannot reach %s: %v", base, answer.error());
  if (answer->status != 200) die("%s", terminalSafe(answer->text));
  // A listing that ended early would pass for a shorter one.
  if (answer->bodyError) die("cannot reach %s: %v", base, *answer->bodyError);
  const std::string& text = answer->text;

  if (flags.has("json")) {
    // Straight from the answer's buffer: it may be 50 MiB.
    deps.console.out(text);
    deps.console.out("\n");
    return;
  }
  // Each record goes into the table as it is read, so no list of records is held; the table is
  // printed only once the whole answer has read.
  readLocalZone();
  std::string table;
  bool any = false;
  const Status unreadable = forEachListed(text, [&](const Listed& record) {
    if (!any) {
      table = listingHeader();
      table.reserve(text.size() / 2);
      any = true;
    }
    appendListingRow(table, record);
  });
  if (unreadable) die("unexpected answer from the server");
  deps.console.out(any ? std::string_view(table) : std::string_view("No pastes yet.\n"));
}

void cmdDelete(Deps& deps, Config config, const std::vector<std::string>& args) {
  needKey(deps, config);
  if (args.size() != 1) die("usage: qil delete <id or link>");
  const PasteRef ref = splitRef(args[0]);
  const std::string base = server(deps.env, config);
  post(deps, base, "/api/delete", {{"api_key", config.APIKey}, {"id", ref.id}});
  deps.console.err(
      format("Moved %s to the trash (restore it at %s/my/trash within 7 days).\n", ref.id, base));
}

}  // namespace qil
