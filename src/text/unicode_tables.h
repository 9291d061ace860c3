#pragma once

// The Unicode tables generated at build time from the Unicode Character Database by
// gen_unicode.py. Internal to text/; other modules use text/unicode.h.

#include <cstdint>

namespace qil::unicode::tables {

// The code points first..last, both included. A table of them is sorted and disjoint.
struct Range {
  char32_t first;
  char32_t last;
};

// Maps first, first + stride, ..., up to last to the code point plus delta; the code points the
// stride steps over keep their value. A table of them is sorted by first and disjoint.
struct CaseRun {
  char32_t first;
  char32_t last;
  int32_t delta;
  uint8_t stride;
};

#include "text/unicode_tables.inc"

}  // namespace qil::unicode::tables
