/*
 * Shared helpers for the transports: ASCII case-insensitive header names, trimming blanks around
 * header text, one pass over a RequestBody whether its bytes are fixed or come from a BodySource,
 * lookup of a header in a response, the text for a body cut short, and removal of query strings
 * from error text.
 */
#include "service/transport.h"

#include <algorithm>
#include <cstring>

namespace qil {

namespace {

char asciiLower(char c) {
  // Only A to Z change case; every other byte, UTF-8 included, must match exactly.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where a URL quoted in a message ends.
bool endsUrl(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '"':
    case '\'':
    case '<':
    case '>':
    case '`':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool equalAsciiFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

std::string_view trimOws(std::string_view s) {
  // Only spaces and tabs are trimmed at the front; CR and LF are also trimmed at the end, so a raw
  // header line loses its line end.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

RequestBody::Reader::Reader(const RequestBody& body) : body_(body) {
  rewind();
}

std::size_t RequestBody::Reader::read(char* out, std::size_t room) {
  if (body_.source_) {
    // A source keeps its own position; offset_ only counts the bytes it has given out.
    const std::size_t n = body_.source_->read(out, room);
    offset_ += n;
    return n;
  }
  // Copies at most what is left of the fixed bytes; 0 means the end.
  const std::size_t n =
      std::min<std::size_t>(room, body_.bytes_.size() - static_cast<std::size_t>(offset_));
  std::memcpy(out, body_.bytes_.data() + offset_, n);
  offset_ += n;
  return n;
}

void RequestBody::Reader::rewind() {
  if (body_.source_) body_.source_->rewind();
  offset_ = 0;
}

std::string RequestBody::bytes() const {
  if (!source_) return std::string(bytes_);
  // Sized from size() up front; the loop stops at the first 0 and the resize keeps what came, so a
  // source that falls short gives a shorter string.
  std::string out(static_cast<std::size_t>(size()), '\0');
  Reader reader(*this);
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t n = reader.read(out.data() + at, out.size() - at);
    if (n == 0) break;
    at += n;
  }
  out.resize(at);
  return out;
}

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first header with a matching name wins.
    if (equalAsciiFold(key, name)) return value;
  }
  return {};
}

std::string cutShort(std::string_view description) {
  return "the answer was cut short: " + std::string(description);
}

std::string withoutQueries(std::string_view text, std::string_view requestUrl) {
  std::string_view query;
  if (auto mark = requestUrl.find('?'); mark != std::string_view::npos) {
    // The request's query runs from "?" up to any "#"; for ...?api_key=k#f it is api_key=k.
    query = requestUrl.substr(mark + 1);
    query = query.substr(0, query.find('#'));
  }
  std::string out(text);
  // Each cut can join the text around it into something the other cut must take out, so cut
  // until neither finds anything; every round that changes the text shortens it.
  for (std::size_t before = std::string::npos; out.size() != before;) {
    before = out.size();
    if (!query.empty()) {
      for (auto at = out.find(query); at != std::string::npos;
           at = out.find(query, at >= query.size() ? at - query.size() + 1 : 0)) {
        out.erase(at, query.size());
      }
    }
    for (auto at = out.find("://"); at != std::string::npos; at = out.find("://", at)) {
      auto end = at + 3;
      while (end < out.size() && !endsUrl(out[end]))
        ++end;
      if (auto mark = out.find('?', at); mark < end) {
        out.erase(mark, end - mark);
        end = mark;
      }
      at = end;
    }
  }
  return out;
}

}  // namespace qil
