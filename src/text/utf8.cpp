/*
 * Decodes and encodes UTF-8 and converts UTF-16LE to UTF-8. decode is the only place that judges
 * validity. replaceInvalid, countCodePoints and prefixCodePoints all step through text with it,
 * taking each bad byte as a unit of length 1, so all three agree on where code points start.
 * fromUtf16le runs the same surrogate-pairing walk twice: first to measure the output, then to
 * append it.
 */
#include "text/utf8.h"

namespace qil::utf8 {

Decoded decode(std::string_view s) {
  if (s.empty()) return {kReplacement, 0, false};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len;
  char32_t cp;
  char32_t min;
  // C2 is the lowest two-byte lead, because C0 and C1 could only encode values below 0x80. min is
  // the smallest value each length may carry, so overlong forms fail the check after the loop. For
  // example, E0 80 AF builds 0x2F, which is below 0x800.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // Continuation bytes, C0 and C1 (always overlong) and F5..FF (beyond U+10FFFF).
    return {kReplacement, 1, false};
  }
  // A truncated sequence rejects only its lead byte, so the bytes after it are looked at again as
  // units of their own.
  if (s.size() < len) return {kReplacement, 1, false};
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The first byte that is not of the form 10xxxxxx ends the sequence without being consumed. C3
    // 41 gives an invalid C3, then a valid A.
    if ((b & 0xC0) != 0x80) return {kReplacement, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  // F4 90 80 80 builds 0x110000 and fails the upper bound. ED A0 80 builds 0xD800 and fails the
  // surrogate test.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {kReplacement, 1, false};
  }
  return {cp, len, true};
}

void append(std::string& out, char32_t cp) {
  // Replacing first means every branch below sees only scalar values. So 0x110000 and above never
  // reach the four-byte form with too many bits.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For 0xE9: 0xC0 | 0x03 = 0xC3 and 0x80 | 0x29 = 0xA9.
    const char b[] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, sizeof b);
  } else if (cp < 0x10000) {
    const char b[] = {static_cast<char>(0xE0 | (cp >> 12)),
                      static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                      static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, sizeof b);
  } else {
    const char b[] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, sizeof b);
  }
}

namespace {

// The bytes that the code point starting at s[pos] uses, every invalid byte counting as one.
std::size_t stepAt(std::string_view s, std::size_t pos) {
  // The ASCII shortcut gives the same answer decode would. Because pos is inside s, the view
  // passed to decode is non-empty, so the step is never 0 and callers always advance.
  if (static_cast<unsigned char>(s[pos]) < 0x80) return 1;
  return decode(std::string_view(s.data() + pos, s.size() - pos)).length;
}

}  // namespace

std::string replaceInvalid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Decoded d = decode(s);
    if (d.valid) {
      // Valid sequences are copied byte for byte. Each invalid byte becomes the three bytes of
      // U+FFFD, so the output can outgrow the reserved size.
      out.append(s.data(), d.length);
    } else {
      append(out, kReplacement);
    }
    s.remove_prefix(d.length);
  }
  return out;
}

std::size_t countCodePoints(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); pos += stepAt(s, pos))
    ++n;
  return n;
}

std::string_view prefixCodePoints(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  // Stops after n steps or at the end of s. Steps end only on sequence boundaries, so a valid code
  // point is never cut.
  for (; n > 0 && pos < s.size(); --n)
    pos += stepAt(s, pos);
  return s.substr(0, pos);
}

namespace {

// The first byte is the low half of the unit. The caller must make sure that i + 1 < s.size().
unsigned unitAt(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]) |
         (static_cast<unsigned>(static_cast<unsigned char>(s[i + 1])) << 8);
}

bool isHigh(unsigned u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(unsigned u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

template <class F>
void forEachUtf16leCodePoint(std::string_view s, F emit) {
  std::size_t i = 0;
  // Requiring i + 1 < size leaves a final odd byte unread.
  while (i + 1 < s.size()) {
    unsigned u = unitAt(s, i);
    i += 2;
    if (isHigh(u)) {
      // A high surrogate without a low one after it gives U+FFFD and leaves the next unit
      // unconsumed, so it is read again. D83D D83D DE00 gives U+FFFD, then U+1F600.
      if (i + 1 < s.size() && isLow(unitAt(s, i))) {
        unsigned low = unitAt(s, i);
        i += 2;
        // For D83D DE00: (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
        emit(static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
      } else {
        emit(kReplacement);
      }
    } else if (isLow(u)) {
      emit(kReplacement);
    } else {
      emit(static_cast<char32_t>(u));
    }
  }
}

// These thresholds must match the branches in append for the reservation to be exact.
std::size_t encodedLength(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

}  // namespace

std::string fromUtf16le(std::string_view units) {
  // Measure first so the output is allocated once, at its exact size.
  std::size_t size = 0;
  forEachUtf16leCodePoint(units, [&](char32_t cp) { size += encodedLength(cp); });
  std::string out;
  out.reserve(size);
  forEachUtf16leCodePoint(units, [&](char32_t cp) { append(out, cp); });
  return out;
}

}  // namespace qil::utf8
