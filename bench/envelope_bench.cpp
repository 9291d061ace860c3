// Seal and open figures for the encrypted envelope, with the pieces they are made of, so the
// overhead over the bare cipher is visible. scripts/bench-envelope runs it beside OpenSSL's own.
//
// Output: one line per figure, "name cpu-milliseconds wall-milliseconds" (each the best of the
// runs) on standard output, and a readable table on standard error.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "envelope/base64.h"
#include "envelope/crypto.h"
#include "envelope/envelope.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  double cpuMs = 1e300;   // processor time of this process, user and system (page faults count)
  double wallMs = 1e300;  // elapsed time; inflated whenever other work shares the processors
};

// Best of `runs` timings of `fn`.
Timing best(int runs, const std::function<void()>& fn) {
  Timing t;
  for (int i = 0; i < runs; ++i) {
    const std::clock_t c0 = std::clock();
    const auto t0 = Clock::now();
    fn();
    const std::chrono::duration<double, std::milli> wall = Clock::now() - t0;
    const double cpu = 1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    t.cpuMs = std::min(t.cpuMs, cpu);
    t.wallMs = std::min(t.wallMs, wall.count());
  }
  return t;
}

std::size_t sink = 0;  // keeps results observable

void report(const std::string& name, Timing t, std::size_t bytes) {
  std::printf("%s %.3f %.3f\n", name.c_str(), t.cpuMs, t.wallMs);
  std::fprintf(stderr, "  %-28s %10.3f ms cpu %10.3f ms wall", name.c_str(), t.cpuMs, t.wallMs);
  if (bytes != 0 && t.cpuMs > 0) {
    std::fprintf(stderr, "  %8.0f MB/s", static_cast<double>(bytes) / (t.cpuMs * 1000.0));
  }
  std::fprintf(stderr, "\n");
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
  const Timing seal = best(runs, [&] {
    auto r = qil::encrypt(content, "");
    if (!r) std::abort();
    sealed = std::move(r).value();
    sink += sealed.envelope.size();
  });
  const Timing open = best(runs, [&] {
    auto r = qil::decrypt(sealed.envelope, sealed.keyFragment, "");
    if (!r) std::abort();
    sink += r.value().size();
  });

  // The pieces: the bare cipher through the crypto seam, and base64 alone.
  std::vector<std::uint8_t> key(32, 7), nonce(12, 9), buf(size + qil::crypto::kGcmTagSize);
  auto aead = qil::crypto::AesGcm::make(key);
  if (!aead) std::abort();
  const Timing rawSeal = best(runs, [&] {
    if (aead->seal(nonce, {bytes, size}, {}, buf)) std::abort();
  });
  std::vector<std::uint8_t> plain(size);
  const Timing rawOpen = best(runs, [&] {
    if (!aead->open(nonce, buf, {}, plain)) std::abort();
  });
  std::string text;
  const Timing encode = best(runs, [&] {
    text = qil::base64::encode(buf, qil::base64::Alphabet::Standard);
    sink += text.size();
  });
  const Timing decode = best(runs, [&] {
    auto d = qil::base64::decode(text, qil::base64::Alphabet::Standard);
    sink += d->size();
  });

  // Reading the JSON alone: the same amount of base64 text in a key the reader skips.
  const std::size_t ctAt = sealed.envelope.find("\"ct\":\"");
  const std::string skipped = R"({"x":")" +
                              sealed.envelope.substr(ctAt + 6, sealed.envelope.size() - ctAt - 8) +
                              R"(","v":1,"iv":"AAAAAAAAAAAAAAAA","ct":""})";
  const Timing parse = best(runs, [&] {
    auto r = qil::decrypt(skipped, sealed.keyFragment, "");
    if (r) std::abort();
    sink += r.error().message.size();
  });

  // The floor for any result of this size: fresh memory must be mapped and written once.
  const Timing touch = best(runs, [&] {
    std::string fresh(sealed.envelope.size(), '\0');
    sink += static_cast<unsigned char>(fresh[fresh.size() / 2]);
  });

  std::fprintf(stderr, "%s (envelope %zu bytes):\n", label, sealed.envelope.size());
  const std::string l(label);
  report("seal_" + l, seal, size);
  report("open_" + l, open, size);
  report("aesgcm_seal_" + l, rawSeal, size);
  report("aesgcm_open_" + l, rawOpen, size);
  report("base64_encode_" + l, encode, size);
  report("base64_decode_" + l, decode, size);
  report("read_json_" + l, parse, size);
  report("fresh_envelope_sized_" + l, touch, 0);
}

}  // namespace

int main() {
  benchSize("1MiB", std::size_t{1} << 20, 30);
  benchSize("50MiB", std::size_t{50} << 20, 7);

  std::vector<std::uint8_t> salt(16, 1), key(32);
  const Timing pbkdf2 = best(3, [&] {
    if (qil::crypto::pbkdf2Sha256("correct horse", salt, 600000, key)) std::abort();
  });
  std::fprintf(stderr, "key derivation:\n");
  report("pbkdf2_600000", pbkdf2, 0);
  return sink == 0 ? 1 : 0;
}
