#include "commands/listing.h"

#include "commands/timestamp.h"
#include "text/format.h"
#include "text/utf8.h"

namespace qil {

namespace {
constexpr std::size_t kTitleWidth = 34;
}  // namespace

std::string shownTitle(const Listed& record) {
  // Escaped before it is measured, so the escapes count toward the width they take.
  std::string title =
      record.Title.empty() ? "Untitled" : terminalSafe(record.Title, LineBreaks::Escape);
  if (record.encryptedIsNonEmptyString()) title = "[enc] " + title;
  if (utf8::countCodePoints(title) > kTitleWidth) {
    title = std::string(utf8::prefixCodePoints(title, kTitleWidth - 1)) + "\u2026";
  }
  return title;
}

std::string listingTable(const std::vector<Listed>& records) {
  std::string out = format("%-10s %-34s %-10s %-9s %6s  %s\n", "ID", "TITLE", "SYNTAX", "EXPOSURE",
                           "VIEWS", "CREATED");
  for (const Listed& r : records) {
    // Every field came from the service: one record stays one line and moves no cursor.
    auto safe = [](std::string_view field) { return terminalSafe(field, LineBreaks::Escape); };
    out += format("%-10s %-34s %-10s %-9s %6d  %s\n", safe(r.ID), shownTitle(r), safe(r.Syntax),
                  safe(r.Exposure), r.Views, safe(shownTime(r.Created)));
  }
  return out;
}

}  // namespace qil
