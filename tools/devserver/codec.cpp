/*
 * Byte-level encoders for the dev server. formDecode and utf8Sequence each handle one token, and
 * decodeForm and toValidUtf8 loop over them. Deflater owns one zlib stream in gzip mode. gzipBytes
 * and gzipRepeated feed it piece by piece and mark the last piece so the stream is finished.
 */
#include "codec.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <zlib.h>

namespace devserver {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any other byte is reported as not a hex digit, which keeps the "%" literal.
  return -1;
}

// Decoding never makes the text longer, so the buffer is sized to the input and shrunk once at the
// end.
std::string formDecode(std::string_view s) {
  // Written through a raw pointer: uploads of tens of megabytes pass through here.
  std::string out(s.size(), '\0');
  char* o = out.data();
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    int hi, lo;
    if (c == '+') {
      *o++ = ' ';
    } else if (c == '%' && i + 2 < s.size() && (hi = hexValue(s[i + 1])) >= 0 &&
               (lo = hexValue(s[i + 2])) >= 0) {
      *o++ = static_cast<char>(hi * 16 + lo);
      // Skips the two hex digits just consumed.
      i += 2;
    } else {
      *o++ = c;
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

// Length of the valid prefix of the UTF-8 sequence at the start of s (0 when the first byte
// cannot start one), and whether the sequence is complete.
std::pair<std::size_t, bool> utf8Sequence(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = b(0);
  // ASCII is always a complete one-byte sequence.
  if (lead < 0x80) return {1, true};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0, C1 and F5 to FF can never begin a sequence, so they return length 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // Narrowing the second byte's range rejects overlong forms (E0, F0), surrogates (ED) and code
    // points above U+10FFFF (F4).
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {0, false};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    // Input ended inside the sequence: "\xE2\x82" at the end gives {2, false}, so both bytes
    // become one replacement.
    if (i >= s.size()) return {i, false};
    unsigned char first = i == 1 ? lo : 0x80, last = i == 1 ? hi : 0xBF;
    // A bad continuation ends the invalid prefix before it: "\xE2A" gives {1, false}, and the "A"
    // is then read on its own.
    if (b(i) < first || b(i) > last) return {i, false};
  }
  return {i, true};
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Owns a zlib stream for its lifetime; copying is deleted so deflateEnd runs exactly once.
struct Deflater {
  z_stream z{};
  Deflater() {
    // 15 window bits plus 16 selects the gzip wrapper.
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("zlib initialisation failed");
    }
  }
  ~Deflater() { deflateEnd(&z); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void feed(std::string_view in, bool last, std::string& out) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::array<char, 16384> buf;
    int rc;
    // Loops while zlib fills the whole buffer, since more output may be waiting; on the last piece
    // it also loops until the stream end is written.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("zlib compression failed");
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
};

}  // namespace

FormFields decodeForm(std::string_view text) {
  FormFields fields;
  std::size_t pos = 0;
  // Using <= lets a text ending in "&" or an empty text take one more pass; that pass finds an
  // empty pair and adds nothing.
  while (pos <= text.size()) {
    std::size_t end = text.find('&', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(pos, end - pos);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        fields.emplace_back(formDecode(pair), "");
      } else {
        fields.emplace_back(formDecode(pair.substr(0, eq)), formDecode(pair.substr(eq + 1)));
      }
    }
    // After the last pair this moves pos past the end and stops the loop.
    pos = end + 1;
  }
  return fields;
}

std::optional<std::string> formValue(const FormFields& fields, std::string_view name) {
  for (const auto& [k, v] : fields) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::optional<std::string> nonEmptyFormValue(const FormFields& fields, std::string_view name) {
  auto v = formValue(fields, name);
  // Present but empty counts as absent.
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [len, ok] = utf8Sequence(s);
    if (ok) {
      out.append(s.substr(0, len));
    } else {
      out.append("\xEF\xBF\xBD");
      // Length 0 means the lead byte itself is invalid; one byte is consumed so the loop still
      // advances.
      if (len == 0) len = 1;
    }
    s.remove_prefix(len);
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Four output characters per three input bytes, rounded up.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits and emits four 6-bit indices.
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte gives two characters and "==", two give three and "=": "M" encodes as
    // "TQ==".
    unsigned v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string gzipBytes(std::string_view data) {
  Deflater d;
  std::string out;
  // zlib counts input in 32-bit units, so very large inputs go in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  // An empty input still makes one pass with last set, which yields a valid gzip member holding
  // nothing.
  do {
    std::string_view piece = data.substr(0, kPiece);
    data.remove_prefix(piece.size());
    d.feed(piece, data.empty(), out);
  } while (!data.empty());
  return out;
}

std::string gzipRepeated(char fill, std::size_t size) {
  Deflater d;
  std::string out;
  // At most 64 KiB of input is built at a time however large `size` is; size 0 feeds one empty
  // final piece.
  const std::string piece(65536, fill);
  do {
    std::size_t n = std::min(size, piece.size());
    size -= n;
    d.feed(std::string_view(piece).substr(0, n), size == 0, out);
  } while (size > 0);
  return out;
}

}  // namespace devserver
