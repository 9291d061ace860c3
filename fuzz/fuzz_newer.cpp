// Version comparison: a strict order (never both ways, never a version newer than itself,
// transitive), each part read as a clamped signed 64-bit number as a model reads it.

#include <limits>

#include "selfmanage/update_check.h"
#include "support.h"

namespace {

// Optional sign, then decimal digits only; beyond the 64-bit range, the nearest limit.
std::int64_t modelPart(std::string_view p) {
  bool negative = false;
  if (!p.empty() && (p[0] == '+' || p[0] == '-')) {
    negative = p[0] == '-';
    p.remove_prefix(1);
  }
  if (p.empty()) return 0;
  __int128 v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return 0;
    if (v < (static_cast<__int128>(1) << 64)) v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::vector<std::string_view> parts(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

bool modelNewer(std::string_view a, std::string_view b) {
  const auto pa = parts(a), pb = parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::int64_t x = i < pa.size() ? modelPart(pa[i]) : 0;
    const std::int64_t y = i < pb.size() ? modelPart(pb[i]) : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Up to three versions, separated by NUL bytes.
  std::vector<std::string> v = qilfuzz::splitAtNul(qilfuzz::asText(data, size));
  v.resize(3);
  const std::string &a = v[0], &b = v[1], &c = v[2];
  for (const std::string& s : v) {
    for (std::string_view p : parts(s)) {
      QIL_FUZZ_CHECK(qil::versionPart(p) == modelPart(p), p);
    }
  }
  const bool ab = qil::newer(a, b), ba = qil::newer(b, a);
  QIL_FUZZ_CHECK(!(ab && ba), a + " | " + b);
  QIL_FUZZ_CHECK(!qil::newer(a, a), a);
  QIL_FUZZ_CHECK(ab == modelNewer(a, b), a + " | " + b);
  if (ab && qil::newer(b, c)) QIL_FUZZ_CHECK(qil::newer(a, c), a + " | " + b + " | " + c);
  return 0;
}
