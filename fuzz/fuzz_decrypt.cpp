// Opening envelopes: any text, with a fixed key fragment and password, gives the content or one
// of the fixed error texts, never a crash or a stall. The seeds (make_decrypt_seeds.mjs) are
// sealed under exactly this key and password, so mutations reach the cipher.
//
// Input: one control byte, then the envelope text, optionally followed by NUL and a key
// fragment of the fuzzer's own.
//   bit 0: give the fixed key fragment     bit 1: give the fixed password
//   bit 2: take the fragment from the input   bit 3: seal the text and open it again

#include <array>
#include <set>

#include "envelope/envelope.h"
#include "support.h"

namespace {

// The key bytes 0, 1, ..., 31 in URL-safe base64 without padding.
constexpr std::string_view kFragment = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
constexpr std::string_view kPassword = "correct horse";

const std::set<std::string, std::less<>> kErrors = {
    "the encrypted data is damaged",
    "this paste is encrypted with a password: add --password",
    "wrong password",
    "this paste is encrypted: use the full link including the part after #",
    "the key in the link is broken",
    "the key in the link does not match this paste",
};

// An iteration count between 1000 and the cap costs real time per input. Digit runs of four to
// eight characters could be one; for those inputs the password is withheld, which still
// exercises everything before the derivation. Longer runs lie above the cap, which must refuse
// them at once.
bool mayDeriveSlowly(std::string_view s) {
  std::size_t run = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      ++run;
      continue;
    }
    if (run >= 4 && run <= 8) return true;
    run = 0;
  }
  return run >= 4 && run <= 8;
}

void roundTrip(std::string_view content) {
  auto made = qil::encrypt(content, "");
  QIL_FUZZ_CHECK(made.ok(), made.ok() ? "" : made.error().message);
  const qil::Sealed& sealed = *made;
  QIL_FUZZ_CHECK(sealed.mode == "key", sealed.mode);
  QIL_FUZZ_CHECK(sealed.keyFragment.size() == 43, sealed.keyFragment);
  QIL_FUZZ_CHECK(sealed.envelope.rfind(R"({"v":1,"alg":"AES-GCM","iv":")", 0) == 0,
                 sealed.envelope);
  auto opened = qil::decrypt(sealed.envelope, sealed.keyFragment + "==", "ignored");
  QIL_FUZZ_CHECK(opened.ok(), opened.ok() ? "" : opened.error().message);
  QIL_FUZZ_CHECK(*opened == content, *opened);
  auto other = qil::decrypt(sealed.envelope, kFragment, "");
  QIL_FUZZ_CHECK(
      !other.ok() && other.error().message == "the key in the link does not match this paste",
      sealed.envelope);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  std::string_view envelope = qilfuzz::asText(data + 1, size - 1);
  if (control & 8) {
    roundTrip(envelope);
    return 0;
  }
  std::string_view fragment = (control & 1) ? kFragment : std::string_view();
  if (control & 4) {
    const std::size_t nul = envelope.find('\0');
    if (nul != std::string_view::npos) {
      fragment = envelope.substr(nul + 1);
      envelope = envelope.substr(0, nul);
    }
  }
  std::string_view password = (control & 2) ? kPassword : std::string_view();
  if (!password.empty() && mayDeriveSlowly(envelope)) password = {};

  const auto opened = qil::decrypt(envelope, fragment, password);
  if (!opened) {
    QIL_FUZZ_CHECK(kErrors.count(opened.error().message) == 1, opened.error().message);
    if (fragment == kFragment) {
      QIL_FUZZ_CHECK(opened.error().message != "the key in the link is broken", envelope);
    }
    return 0;
  }
  // Opening needs the one secret that the envelope's mode asks for.
  QIL_FUZZ_CHECK(!fragment.empty() || !password.empty(), envelope);
  return 0;
}
