/*
 * Implements qil get and qil open. splitRef reduces an id or link to an id and a key fragment.
 * cmdGet fetches the paste with a download progress display and retries once with the password
 * after a 401. An encrypted paste, marked by a non-empty X-Encrypted header, is decrypted with the
 * fragment and password, and the result goes to standard output or the -o file. cmdOpen builds the
 * page URL from the same reference and keeps the fragment.
 */
#include "commands/get.h"

#include <utility>

#include "cli/die.h"
#include "cli/flags.h"
#include "cli/progress.h"
#include "desktop/desktop.h"
#include "envelope/envelope.h"
#include "platform/files.h"
#include "service/client.h"
#include "text/format.h"
#include "text/unicode.h"

namespace qil {
namespace {

// Owner read and write, everyone else read, for a file written with -o.
constexpr unsigned kOutputMode = 0644;

bool isAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

const OptionTable& valueOptions() {
  static const OptionTable table{
      {"-o", "out"},
      {"--output", "out"},
      {"-P", "password"},
      {"--password", "password"},
  };
  return table;
}

HttpResponse fetchOrDie(Deps& deps, const std::string& base, const std::string& id,
                        const FormFields& fields) {
  // Called once, or a second time when a 401 is retried with the password; each call has its own
  // progress display.
  auto answer = [&] {
    // Gone (and its line erased) before anything else is written.
    TransferProgress progress(deps.console, TransferProgress::Direction::Download);
    return rawGet(deps.http, base, id, fields, progress.callback());
  }();
  if (!answer) die("cannot reach %s: %v", base, answer.error());
  return std::move(answer).value();
}

}  // namespace

PasteRef splitRef(std::string_view text) {
  text = unicode::trimSpace(text);
  PasteRef ref;
  // The fragment is split off first, so a '/', '?' or '#' inside it never touches the id:
  // "AbC123#frag?x=1/y#z" keeps the whole tail as the key.
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    ref.keyFragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  while (!text.empty() && text.back() == '/')
    text.remove_suffix(1);
  // Only the last path segment remains, so "/raw/AbC123" gives AbC123. The query is cut after
  // that, so a link ending in "/?x=1" leaves an empty id.
  if (auto slash = text.rfind('/'); slash != std::string_view::npos) text.remove_prefix(slash + 1);
  if (auto query = text.find('?'); query != std::string_view::npos) text = text.substr(0, query);
  // Every byte of a non-ASCII character fails the test as well, so bytes suffice here.
  for (char c : text) {
    if (!isAsciiAlnum(c)) die("%q is not a paste id or link", text);
  }
  // Reached for an empty text, white space alone, "#fragment", or a link ending in "/?x=1".
  if (text.empty()) die("give a paste id or link");
  ref.id = text;
  return ref;
}

void cmdGet(Deps& deps, Config config, const std::vector<std::string>& args) {
  ParsedFlags flags = parseFlags(args, valueOptions(), {});
  if (flags.positional.size() != 1) die("usage: qil get <id or link> [-o file]");
  PasteRef ref = splitRef(flags.positional[0]);
  std::string password = flags.get("password");

  FormFields fields;
  // A saved API key goes with every fetch; without one, the form is empty.
  if (!config.APIKey.empty()) fields["api_key"] = config.APIKey;
  std::string base = server(deps.env, config);
  HttpResponse answer = fetchOrDie(deps, base, ref.id, fields);
  // The password is sent only after a 401, so a paste that needs none never receives it.
  if (answer.status == 401 && !password.empty()) {
    fields["password"] = password;
    answer = fetchOrDie(deps, base, ref.id, fields);
  }
  if (answer.status == 401) die("this paste is password protected: add --password");
  if (answer.status != 200) die("%s", terminalSafe(unicode::trimSpace(answer.body)));
  // Nothing of a paste that did not come whole is written anywhere.
  if (answer.bodyError) die("cannot reach %s: %v", base, *answer.bodyError);
  if (answer.truncated) die("the paste is larger than 50 MiB, more than qil reads");

  std::string content;
  // The body is moved into decryptInPlace, so answer.body is not used again on this branch.
  if (!answer.header("X-Encrypted").empty()) {
    auto opened = decryptInPlace(std::move(answer.body), ref.keyFragment, password);
    if (!opened) die("%v", opened.error());
    content = std::move(opened).value();
  } else {
    content = std::move(answer.body);
    // The link promised encryption; whoever served this paste did not keep that promise.
    if (!ref.keyFragment.empty()) {
      deps.console.err("note: this paste is not encrypted; the key in the link was not used\n");
    }
  }

  std::string out = flags.get("out");
  if (out.empty()) {
    deps.console.out(content);
    // A newline is added only on standard output and only when one is missing; a file written with
    // -o gets the bytes exactly.
    if (!content.empty() && content.back() != '\n') deps.console.out("\n");
    return;
  }
  if (auto err = files::saveOutput(out, content, kOutputMode))
    die("cannot write %s: %v", out, *err);
  deps.console.err(format("saved to %s (%d bytes)\n", out, content.size()));
}

void cmdOpen(Deps& deps, const Config& config, std::string_view refText) {
  PasteRef ref = splitRef(refText);
  std::string url = server(deps.env, config) + "/" + ref.id;
  // Browsers do not send the fragment to the server, so the key stays with the page in the
  // browser.
  if (!ref.keyFragment.empty()) url += "#" + ref.keyFragment;
  deps.desktop.openBrowser(url);
}

}  // namespace qil
