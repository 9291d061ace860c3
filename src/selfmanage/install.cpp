#include "selfmanage/install.h"

#include <vector>

#include "text/unicode.h"

namespace qil {
namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the drive ("C:") or share ("\\host\share") prefix; 0 when there is none.
std::size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && isAsciiLetter(p[0]) && p[1] == ':') return 2;
  if (p.size() >= 5 && isSeparator(p[0]) && isSeparator(p[1]) && !isSeparator(p[2])) {
    std::size_t host = 2;
    while (host < p.size() && !isSeparator(p[host]))
      ++host;
    if (host + 1 >= p.size() || isSeparator(p[host + 1])) return 0;
    std::size_t share = host + 1;
    while (share < p.size() && !isSeparator(p[share]))
      ++share;
    return share;
  }
  return 0;
}

std::string windowsClean(std::string_view path) {
  std::size_t volLen = volumeLength(path);
  std::string volume(path.substr(0, volLen));
  for (char& c : volume)
    if (c == '/') c = '\\';
  std::string_view rest = path.substr(volLen);
  // A share is always a root.
  bool rooted = (!rest.empty() && isSeparator(rest[0])) || (volLen > 2);

  std::vector<std::string_view> kept;
  while (!rest.empty()) {
    std::size_t n = 0;
    while (n < rest.size() && !isSeparator(rest[n]))
      ++n;
    std::string_view element = rest.substr(0, n);
    rest.remove_prefix(n < rest.size() ? n + 1 : n);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }

  std::string out = volume;
  if (rooted) out.push_back('\\');
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out.append(kept[i]);
  }
  if (out == volume) out.push_back('.');  // "" -> ".", "C:" -> "C:."
  return out;
}

std::string_view withoutTrailingSlashes(std::string_view s) {
  while (s.size() > 1 && s.back() == '/')
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::string windowsJoin(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined.push_back('\\');
    joined.append(e);
  }
  return windowsClean(joined);
}

std::string windowsInstallFolder(std::string_view localAppData) {
  return windowsJoin({localAppData, "Programs", "qil"});
}

std::string pathScript(std::string_view folder) {
  std::string script = "$d='";
  for (char c : folder) {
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
    if (!entry.empty() && withoutTrailingSlashes(entry) == want) return true;
    if (colon == std::string_view::npos) return false;
    pathVar.remove_prefix(colon + 1);
  }
}

}  // namespace qil
