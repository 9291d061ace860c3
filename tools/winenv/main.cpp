// Test launcher for the Windows build under an emulator. The emulator rebuilds a few variables
// (AppData, LOCALAPPDATA, PATH) for every program it starts from the host, so a test cannot hand
// its own to the program under test directly. This launcher, started as
//   qil-winenv.exe <program> <arguments...>
// first applies each variable QILWIN_SET_<NAME>=<value> of its environment (an empty value
// removes NAME), then runs <program> with the arguments exactly as they reached it and with its
// own standard handles, and ends with the program's exit status. A host path for <program>
// ("/..." ) is taken as drive Z:, where the emulator shows the host's root.

#include "platform/handle_win32.h"

#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace {

const wchar_t kPrefix[] = L"QILWIN_SET_";

void fail(const wchar_t* what) {
  std::wstring m = std::wstring(L"qil-winenv: ") + what + L" (error " +
                   std::to_wstring(::GetLastError()) + L")\n";
  DWORD n = 0;
  std::string narrow(m.begin(), m.end());
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), narrow.data(), static_cast<DWORD>(narrow.size()),
              &n, nullptr);
  ::ExitProcess(125);
}

void applyVariables() {
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) fail(L"cannot read the environment");
  std::vector<std::pair<std::wstring, std::wstring>> sets;
  for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring_view entry(p);
    if (entry.substr(0, wcslen(kPrefix)) != kPrefix) continue;
    auto eq = entry.find(L'=');
    if (eq == std::wstring_view::npos) continue;
    sets.emplace_back(std::wstring(entry.substr(0, eq)), std::wstring(entry.substr(eq + 1)));
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [full, value] : sets) {
    std::wstring name = full.substr(wcslen(kPrefix));
    ::SetEnvironmentVariableW(full.c_str(), nullptr);
    ::SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
  }
}

// Where the word that starts at `at` ends: a quoted word at its closing quote, else at white space.
std::size_t wordEnd(std::wstring_view line, std::size_t at) {
  if (at < line.size() && line[at] == L'"') {
    std::size_t close = line.find(L'"', at + 1);
    return close == std::wstring_view::npos ? line.size() : close + 1;
  }
  while (at < line.size() && line[at] != L' ' && line[at] != L'\t')
    ++at;
  return at;
}

std::size_t skipBlanks(std::wstring_view line, std::size_t at) {
  while (at < line.size() && (line[at] == L' ' || line[at] == L'\t'))
    ++at;
  return at;
}

}  // namespace

int main() {
  applyVariables();
  std::wstring_view line = ::GetCommandLineW();
  std::size_t programStart = skipBlanks(line, wordEnd(line, 0));
  std::size_t programEnd = wordEnd(line, programStart);
  if (programStart >= line.size()) fail(L"no program given");
  std::wstring program(line.substr(programStart, programEnd - programStart));
  if (program.size() >= 2 && program.front() == L'"')
    program = program.substr(1, program.size() - 2);
  if (!program.empty() && program.front() == L'/') {
    for (auto& c : program)
      if (c == L'/') c = L'\\';
    program = L"Z:" + program;
  }
  std::wstring command = L"\"" + program + L"\"" + std::wstring(line.substr(programEnd));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &si, &pi)) {
    fail(L"cannot start the program");
  }
  ::CloseHandle(pi.hThread);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}
