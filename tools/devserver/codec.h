#pragma once

// Byte-level encodings the stand-in needs: form decoding, UTF-8 repair for JSON output,
// base64, HTML escaping and gzip. Written here rather than shared with the client so the
// stand-in stays an independent check of the client's own encoders.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devserver {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Decodes an application/x-www-form-urlencoded text (a request body or a query string):
// pairs split at "&", name and value at the first "=", "+" read as a space and "%XX" as that
// byte. A "%" not followed by two hex digits stays as it is; any byte is accepted. Empty
// pairs are skipped, a pair without "=" has an empty value, repeated names are all kept.
FormFields decodeForm(std::string_view text);

// The value of the first field with this name, if any.
std::optional<std::string> formValue(const FormFields& fields, std::string_view name);

// The value of the first field with this name when it is present and non-empty.
std::optional<std::string> nonEmptyFormValue(const FormFields& fields, std::string_view name);

// s with every byte sequence that is not valid UTF-8 replaced by U+FFFD (one per maximal
// invalid subpart), so it can go into JSON that strict readers accept.
std::string toValidUtf8(std::string_view s);

// Standard base64 with padding, no line breaks.
std::string base64Encode(std::string_view bytes);

// s with &, <, >, " and ' replaced by character references.
std::string htmlEscape(std::string_view s);

// A gzip member (RFC 1952) holding `data`.
std::string gzipBytes(std::string_view data);
// A gzip member holding `size` copies of `fill`, compressed piece by piece so a large body is
// never held uncompressed.
std::string gzipRepeated(char fill, std::size_t size);

}  // namespace devserver
