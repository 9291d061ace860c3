/*
 * Builds the help text from the version constant and one fixed raw string, and prints it.
 */
#include "cli/usage.h"

#include "platform/version.h"

namespace qil {

std::string helpText() {
  std::string s = "qil ";
  s += kVersion;
  // The raw string continues the first line right after the version, giving "qil <version> -
  // quillnest from the command line". It ends with a newline, so the printed text needs none
  // added. Any change to options or commands elsewhere must be repeated here by hand.
  s += R"( - quillnest from the command line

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
  return s;
}

void usage(Console& console) {
  // Printed to standard output rather than standard error, so the help can be piped or paged like
  // a command's result.
  console.out(helpText());
}

}  // namespace qil
