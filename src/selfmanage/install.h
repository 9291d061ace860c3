#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "cli/deps.h"

namespace qil {

// Copies the running executable into the per-user program folder.
void cmdInstall(Deps& deps);

// Pieces of the install that do not depend on the system they run on.

// Joins with "\", an empty element contributing nothing, and cleans the result: "/" becomes "\",
// no doubled separators, no "." elements, ".." taken back against the element before it (dropped
// at a root, kept at the front of a relative path). A drive ("C:") or share ("\\host\share")
// prefix is kept as written. The empty result is ".".
std::string windowsJoin(std::initializer_list<std::string_view> elements);

// The Windows install folder: LOCALAPPDATA, "Programs", "qil" joined as above.
std::string windowsInstallFolder(std::string_view localAppData);

// The PowerShell text that adds `folder` to the user-level Path unless one entry already equals
// it (letter case ignored). The folder stands in a single-quoted literal, "'" doubled.
std::string pathScript(std::string_view folder);

// Windows file names ignore letter case: the running executable is the target when the two paths
// are equal under simple case folding, compared as written otherwise.
bool sameWindowsPath(std::string_view a, std::string_view b);

// True when one ":"-separated entry of `pathVar` names `folder` (trailing "/" ignored).
bool pathListsFolder(std::string_view pathVar, std::string_view folder);

}  // namespace qil
