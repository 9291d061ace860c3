#pragma once

#include <string>
#include <vector>

#include "service/records.h"

namespace qil {

// The title column: "Untitled" for an empty title, "[enc] " in front when `encrypted` is a
// non-empty JSON string, and over 34 code points cut to 33 plus "…".
std::string shownTitle(const Listed& record);

// The header line and one row per record, in their order; times in the local time zone.
std::string listingTable(const std::vector<Listed>& records);

// The same piece by piece: the header line, and one record's row appended to the table (times in
// the zone last read by readLocalZone).
std::string listingHeader();
void appendListingRow(std::string& table, const Listed& record);

}  // namespace qil
