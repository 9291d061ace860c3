/*
 * Builds the install steps that are pure text: the Windows folder under LOCALAPPDATA, the
 * PowerShell script that adds it to the user Path, and the two comparisons the platform commands
 * use to decide whether to copy the executable and whether to print a PATH hint.
 */
#include "selfmanage/install.h"

#include "platform/path_rules.h"
#include "text/unicode.h"

namespace qil {
namespace {

// Keeps at least one character, so "/" stays "/" while "/a/b//" becomes "/a/b".
std::string_view withoutTrailingSlashes(std::string_view s) {
  while (s.size() > 1 && s.back() == '/')
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::string windowsInstallFolder(std::string_view localAppData) {
  return winpath::join({localAppData, "Programs", "qil"});
}

std::string pathScript(std::string_view folder) {
  std::string script = "$d='";
  for (char c : folder) {
    // Each quote is written twice, so O'Brien becomes O''Brien inside the single-quoted literal.
    if (c == '\'') script.push_back('\'');
    script.push_back(c);
  }
  script +=
      "'; $p=[Environment]::GetEnvironmentVariable('Path','User'); if(-not $p){$p=''}; "
      "if(($p -split ';') -notcontains $d){ [Environment]::SetEnvironmentVariable('Path', "
      "($p.TrimEnd(';') + ';' + $d).TrimStart(';'), 'User') }";
  return script;
}

bool sameWindowsPath(std::string_view a, std::string_view b) {
  return unicode::equalFold(a, b);
}

bool pathListsFolder(std::string_view pathVar, std::string_view folder) {
  std::string_view want = withoutTrailingSlashes(folder);
  for (;;) {
    std::size_t colon = pathVar.find(':');
    std::string_view entry = pathVar.substr(0, colon);
    // Empty entries, as from "::" or a leading ":", are skipped and never match.
    if (!entry.empty() && withoutTrailingSlashes(entry) == want) return true;
    // With no colon left, the entry just checked was the last one.
    if (colon == std::string_view::npos) return false;
    pathVar.remove_prefix(colon + 1);
  }
}

}  // namespace qil
