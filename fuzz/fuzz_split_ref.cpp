// Paste references: any text gives an id of ASCII letters and digits plus the key fragment, or
// exactly one of the two messages, with the candidate quoted.

#include "commands/get.h"
#include "support.h"
#include "text/format.h"

namespace {

bool asciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qilfuzz::asText(data, size);

  // The model: trim, split off the fragment, drop trailing "/", take the last segment, cut "?".
  std::string_view rest = qilfuzz::trimWhiteSpace(text);
  std::string_view fragment;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  while (!rest.empty() && rest.back() == '/')
    rest.remove_suffix(1);
  if (auto slash = rest.rfind('/'); slash != std::string_view::npos) rest.remove_prefix(slash + 1);
  if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  bool alnum = true;
  for (char c : rest)
    alnum = alnum && asciiAlnum(c);

  try {
    const qil::PasteRef ref = qil::splitRef(text);
    QIL_FUZZ_CHECK(alnum && !rest.empty(), ref.id);
    QIL_FUZZ_CHECK(ref.id == rest, ref.id);
    QIL_FUZZ_CHECK(ref.keyFragment == fragment, ref.keyFragment);
  } catch (const qil::FatalExit& e) {
    if (!alnum) {
      QIL_FUZZ_CHECK(e.message == qil::quote(rest) + " is not a paste id or link", e.message);
    } else {
      QIL_FUZZ_CHECK(rest.empty() && e.message == "give a paste id or link", e.message);
    }
  }
  return 0;
}
