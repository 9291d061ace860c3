#include "text/format.h"

#include <algorithm>
#include <charconv>

#include "text/unicode.h"
#include "text/utf8.h"

namespace qil {
namespace {

constexpr char kHex[] = "0123456789abcdef";
// Widths are written by the program, never by users; the cap only bounds a typo's damage.
constexpr std::size_t kMaxWidth = 1 << 16;

void appendHexByte(std::string& out, unsigned b) {
  const char e[] = {'\\', 'x', kHex[(b >> 4) & 15], kHex[b & 15]};
  out.append(e, sizeof e);
}

// "\u" and four digits, or "\U" and eight above U+FFFF.
void appendCodePointEscape(std::string& out, char32_t c) {
  char e[10];
  int digits = c <= 0xFFFF ? 4 : 8;
  e[0] = '\\';
  e[1] = c <= 0xFFFF ? 'u' : 'U';
  for (int i = 0; i < digits; ++i) {
    e[2 + i] = kHex[(c >> (4 * (digits - 1 - i))) & 15];
  }
  out.append(e, static_cast<std::size_t>(2 + digits));
}

// The letter of the two-character escape of an ASCII character (n for a line feed), or 0.
char escapeLetter(unsigned char b) {
  switch (b) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    default:
      return 0;
  }
}

// Appends s with escapes: an ASCII byte for which `escapeAscii` holds as its letter escape or
// \x and two hex digits, a valid non-ASCII character unless `keep` holds for it as \u or \U, and
// a byte that is not valid UTF-8 as \x.
template <class EscapeAscii, class Keep>
void appendEscaped(std::string& out, std::string_view s, EscapeAscii escapeAscii, Keep keep) {
  while (!s.empty()) {
    // Copy the longest run that needs no escape in one go.
    std::size_t plain = 0;
    while (plain < s.size()) {
      auto b = static_cast<unsigned char>(s[plain]);
      if (b >= 0x80 || escapeAscii(b)) break;
      ++plain;
    }
    out.append(s.substr(0, plain));
    s.remove_prefix(plain);
    if (s.empty()) break;

    auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      if (char letter = escapeLetter(b)) {
        const char e[] = {'\\', letter};
        out.append(e, sizeof e);
      } else {
        appendHexByte(out, b);
      }
      s.remove_prefix(1);
      continue;
    }
    auto d = utf8::decode(s);
    if (!d.valid) {
      appendHexByte(out, b);
    } else if (keep(d.cp)) {
      out.append(s.substr(0, d.length));
    } else {
      appendCodePointEscape(out, d.cp);
    }
    s.remove_prefix(d.length);
  }
}

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  appendEscaped(
      out, s, [](unsigned char b) { return b < 0x20 || b == 0x7F || b == '"' || b == '\\'; },
      [](char32_t cp) { return unicode::isPrintable(cp); });
  out.push_back('"');
}

bool isBidiControl(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

template <class T>
void appendNumber(std::string& out, T v, int base) {
  char buf[24];  // 64 bits in base 10 or 16, with a sign
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  out.append(buf, r.ptr);
}

void appendNumber(std::string& out, const FmtArg& a, int base) {
  if (a.kind() == FmtArg::Kind::Signed) {
    appendNumber(out, a.asSigned(), base);
  } else {
    appendNumber(out, a.asUnsigned(), base);
  }
}

// The text of one argument under one verb, appended to out. False for an unknown verb.
bool appendValue(std::string& out, char verb, const FmtArg& a) {
  const bool text = a.kind() == FmtArg::Kind::Text;
  switch (verb) {
    case 's':
    case 'v':
    case 'd':
      if (text) {
        out.append(a.text());
      } else {
        appendNumber(out, a, 10);
      }
      return true;
    case 'x':
      if (text) {
        for (unsigned char b : a.text()) {
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 15]);
        }
      } else {
        appendNumber(out, a, 16);
      }
      return true;
    case 'q':
      if (text) {
        appendQuoted(out, a.text());
      } else {
        out.push_back('"');
        appendNumber(out, a, 10);
        out.push_back('"');
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

void appendTerminalSafe(std::string& out, std::string_view s, LineBreaks breaks) {
  const bool keepBreaks = breaks == LineBreaks::Keep;
  appendEscaped(
      out, s,
      [keepBreaks](unsigned char b) {
        return (b < 0x20 && !(keepBreaks && (b == '\t' || b == '\n'))) || b == 0x7F;
      },
      [](char32_t cp) { return !((cp >= 0x80 && cp <= 0x9F) || isBidiControl(cp)); });
}

std::string terminalSafe(std::string_view s, LineBreaks breaks) {
  std::string out;
  out.reserve(s.size());
  appendTerminalSafe(out, s, breaks);
  return out;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s);
  return out;
}

std::string formatv(std::string_view fmt, std::span<const FmtArg> args) {
  std::string out;
  std::size_t guess = fmt.size();
  for (const FmtArg& a : args) {
    guess += a.kind() == FmtArg::Kind::Text ? a.text().size() + 2 : 20;
  }
  out.reserve(guess);
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < fmt.size()) {
    std::size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) pct = fmt.size();
    out.append(fmt.substr(i, pct - i));
    i = pct;
    if (i >= fmt.size()) break;

    std::size_t j = i + 1;
    bool left = false;
    if (j < fmt.size() && fmt[j] == '-') {
      left = true;
      ++j;
    }
    std::size_t width = 0;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
      width = std::min(kMaxWidth, width * 10 + static_cast<std::size_t>(fmt[j] - '0'));
      ++j;
    }
    if (j >= fmt.size()) {
      out.append(fmt.substr(i));  // a lone "%" at the end stays as written
      break;
    }
    char verb = fmt[j];
    i = j + 1;
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = args[next++];
    const std::size_t start = out.size();
    if (!appendValue(out, verb, a)) {
      out += "%!";
      out.push_back(verb);
      out.push_back('(');
      appendValue(out, 'v', a);
      out.push_back(')');
      continue;
    }
    if (width == 0) continue;
    // Measured after writing, so a value is rendered once; right-aligned values move over.
    std::size_t n = utf8::countCodePoints(std::string_view(out).substr(start));
    if (n >= width) continue;
    if (left) {
      out.append(width - n, ' ');
    } else {
      out.insert(start, width - n, ' ');
    }
  }
  if (next < args.size()) out += "%!(EXTRA)";
  return out;
}

}  // namespace qil
