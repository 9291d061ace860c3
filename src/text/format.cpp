#include "text/format.h"

#include <cstdio>

#include "text/unicode.h"
#include "text/utf8.h"

namespace qil {
namespace {

void pad(std::string& out, std::string_view value, std::size_t width, bool left) {
  std::size_t n = width == 0 ? 0 : utf8::countCodePoints(value);
  if (left) out.append(value);
  if (n < width) out.append(width - n, ' ');
  if (!left) out.append(value);
}

std::string decimal(const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::Signed: return std::to_string(a.asSigned());
    case FmtArg::Kind::Unsigned: return std::to_string(a.asUnsigned());
    case FmtArg::Kind::Text: return std::string(a.text());
  }
  return {};
}

std::string hex(const FmtArg& a) {
  char buf[32];
  switch (a.kind()) {
    case FmtArg::Kind::Signed: {
      int64_t v = a.asSigned();
      if (v < 0) {
        std::snprintf(buf, sizeof buf, "-%llx", static_cast<unsigned long long>(-(v + 1)) + 1ULL);
      } else {
        std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
      }
      return buf;
    }
    case FmtArg::Kind::Unsigned:
      std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(a.asUnsigned()));
      return buf;
    case FmtArg::Kind::Text: {
      static const char kHex[] = "0123456789abcdef";
      std::string r;
      for (unsigned char c : a.text()) {
        r.push_back(kHex[c >> 4]);
        r.push_back(kHex[c & 15]);
      }
      return r;
    }
  }
  return {};
}

}  // namespace

std::string quote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  while (!s.empty()) {
    auto d = utf8::decode(s);
    if (!d.valid) {
      auto b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
      s.remove_prefix(1);
      continue;
    }
    char32_t c = d.cp;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else if (c < 0x80 || unicode::isPrintable(c)) {
          out.append(s.substr(0, d.length));
        } else if (c <= 0xFFFF) {
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 15]);
        } else {
          out += "\\U";
          for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 15]);
        }
    }
    s.remove_prefix(d.length);
  }
  out.push_back('"');
  return out;
}

std::string formatv(std::string_view fmt, std::span<const FmtArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16);
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c != '%') {
      std::size_t pct = fmt.find('%', i);
      if (pct == std::string_view::npos) pct = fmt.size();
      out.append(fmt.substr(i, pct - i));
      i = pct;
      continue;
    }
    std::size_t j = i + 1;
    bool left = false;
    if (j < fmt.size() && fmt[j] == '-') {
      left = true;
      ++j;
    }
    std::size_t width = 0;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && width < 100000) {
      width = width * 10 + static_cast<std::size_t>(fmt[j] - '0');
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
    switch (verb) {
      case 's':
      case 'v':
        pad(out, a.kind() == FmtArg::Kind::Text ? std::string(a.text()) : decimal(a), width, left);
        break;
      case 'd':
        pad(out, decimal(a), width, left);
        break;
      case 'x':
        pad(out, hex(a), width, left);
        break;
      case 'q':
        pad(out, quote(a.text()), width, left);
        break;
      default:
        out += "%!";
        out.push_back(verb);
        break;
    }
  }
  if (next < args.size()) out += "%!(EXTRA)";
  return out;
}

}  // namespace qil
