// Seal and open figures for the encrypted envelope, with the pieces they are made of, so the
// overhead over the bare cipher is visible. scripts/bench-envelope runs it beside OpenSSL's own.
//
// Output: one line per figure, "name milliseconds" (best of the runs), then a readable table on
// standard error.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "envelope/base64.h"
#include "envelope/crypto.h"
#include "envelope/envelope.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best of `runs` timings of `fn`, in milliseconds.
double bestMs(int runs, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    fn();
    const std::chrono::duration<double, std::milli> d = Clock::now() - t0;
    best = std::min(best, d.count());
  }
  return best;
}

std::size_t sink = 0;  // keeps results observable

void report(const std::string& name, double ms, std::size_t bytes) {
  std::printf("%s %.3f\n", name.c_str(), ms);
  if (bytes != 0) {
    std::fprintf(stderr, "  %-28s %10.3f ms  %8.0f MB/s\n", name.c_str(), ms,
                 static_cast<double>(bytes) / (ms * 1000.0));
  } else {
    std::fprintf(stderr, "  %-28s %10.3f ms\n", name.c_str(), ms);
  }
}

void benchSize(const char* label, std::size_t size, int runs) {
  std::string content(size, '\0');
  std::uint32_t x = 12345;
  for (auto& c : content) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());

  qil::Sealed sealed;
  const double seal = bestMs(runs, [&] {
    sealed = qil::encrypt(content, "");
    sink += sealed.envelope.size();
  });
  const double open = bestMs(runs, [&] {
    auto r = qil::decrypt(sealed.envelope, sealed.keyFragment, "");
    if (!r) std::abort();
    sink += r.value().size();
  });

  // The pieces: the bare cipher through the crypto seam, and base64 alone.
  std::vector<std::uint8_t> key(32, 7), nonce(12, 9), buf(size + qil::crypto::kGcmTagSize);
  auto aead = qil::crypto::AesGcm::make(key);
  if (!aead) std::abort();
  const double rawSeal = bestMs(runs, [&] {
    if (aead->seal(nonce, {bytes, size}, {}, buf)) std::abort();
  });
  std::vector<std::uint8_t> plain(size);
  const double rawOpen = bestMs(runs, [&] {
    if (!aead->open(nonce, buf, {}, plain)) std::abort();
  });
  std::string text;
  const double encode = bestMs(runs, [&] {
    text = qil::base64::encode(buf, qil::base64::Alphabet::Standard);
    sink += text.size();
  });
  const double decode = bestMs(runs, [&] {
    auto d = qil::base64::decode(text, qil::base64::Alphabet::Standard);
    sink += d->size();
  });

  std::fprintf(stderr, "%s (envelope %zu bytes):\n", label, sealed.envelope.size());
  const std::string l(label);
  report("seal_" + l, seal, size);
  report("open_" + l, open, size);
  report("aesgcm_seal_" + l, rawSeal, size);
  report("aesgcm_open_" + l, rawOpen, size);
  report("base64_encode_" + l, encode, size);
  report("base64_decode_" + l, decode, size);
}

}  // namespace

int main() {
  benchSize("1MiB", std::size_t{1} << 20, 30);
  benchSize("50MiB", std::size_t{50} << 20, 7);

  std::vector<std::uint8_t> salt(16, 1), key(32);
  const double pbkdf2 = bestMs(3, [&] {
    if (qil::crypto::pbkdf2Sha256("correct horse", salt, 600000, key)) std::abort();
  });
  std::fprintf(stderr, "key derivation:\n");
  report("pbkdf2_600000", pbkdf2, 0);
  return sink == 0 ? 1 : 0;
}
