#include "commands/listing.h"

#include <charconv>

#include "commands/timestamp.h"
#include "text/format.h"
#include "text/utf8.h"

namespace qil {

namespace {

constexpr std::size_t kTitleWidth = 34;

// A field from the service, escaped as it is appended: one record stays one line.
void appendSafe(std::string& out, std::string_view field) {
  appendTerminalSafe(out, field, LineBreaks::Escape);
}

// Pads what was appended since `start` with spaces to `width` code points (a longer value stays
// whole), as "%-Ns" does.
void padFrom(std::string& out, std::size_t start, std::size_t width) {
  const std::size_t n = utf8::countCodePoints(std::string_view(out).substr(start));
  if (n < width) out.append(width - n, ' ');
}

// A field from the service, escaped and padded to `width`.
void putSafeLeft(std::string& out, std::string_view field, std::size_t width) {
  const std::size_t start = out.size();
  appendSafe(out, field);
  padFrom(out, start, width);
}

// The shown title (see shownTitle), appended.
void appendTitle(std::string& out, const Listed& record) {
  const std::size_t start = out.size();
  if (record.encryptedIsNonEmptyString()) out += "[enc] ";
  // Escaped before it is measured, so the escapes count toward the width they take.
  if (record.Title.empty()) {
    out += "Untitled";
  } else {
    appendSafe(out, record.Title);
  }
  const std::string_view shown = std::string_view(out).substr(start);
  if (utf8::countCodePoints(shown) > kTitleWidth) {
    out.resize(start + utf8::prefixCodePoints(shown, kTitleWidth - 1).size());
    out += "\u2026";
  }
}

// "%6d".
void putViews(std::string& out, int64_t views) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, views).ptr;
  const auto n = static_cast<std::size_t>(end - digits);
  if (n < 6) out.append(6 - n, ' ');
  out.append(digits, n);
}

}  // namespace

std::string shownTitle(const Listed& record) {
  std::string title;
  appendTitle(title, record);
  return title;
}

std::string listingHeader() {
  return format("%-10s %-34s %-10s %-9s %6s  %s\n", "ID", "TITLE", "SYNTAX", "EXPOSURE", "VIEWS",
                "CREATED");
}

// Written straight into the table. Every field came from the service: one record stays one line
// and moves no cursor.
void appendListingRow(std::string& out, const Listed& r) {
  putSafeLeft(out, r.ID, 10);
  out += ' ';
  const std::size_t title = out.size();
  appendTitle(out, r);
  padFrom(out, title, kTitleWidth);
  out += ' ';
  putSafeLeft(out, r.Syntax, 10);
  out += ' ';
  putSafeLeft(out, r.Exposure, 9);
  out += ' ';
  putViews(out, r.Views);
  out += "  ";
  appendSafe(out, shownTime(r.Created));
  out += '\n';
}

std::string listingTable(const std::vector<Listed>& records) {
  readLocalZone();
  std::string out = listingHeader();
  for (const Listed& r : records)
    appendListingRow(out, r);
  return out;
}

}  // namespace qil
