#include "commands/listing.h"

#include "commands/timestamp.h"
#include "text/format.h"
#include "text/utf8.h"

namespace qil {

namespace {
constexpr std::size_t kTitleWidth = 34;
}  // namespace

std::string shownTitle(const Listed& record) {
  std::string title = record.Title.empty() ? "Untitled" : record.Title;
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
    out += format("%-10s %-34s %-10s %-9s %6d  %s\n", r.ID, shownTitle(r), r.Syntax, r.Exposure,
                  r.Views, shownTime(r.Created));
  }
  return out;
}

}  // namespace qil
