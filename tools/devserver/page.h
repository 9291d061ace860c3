#pragma once

// The HTML pages of the stand-in: self-contained (inline style and script, nothing loaded from
// elsewhere), every stored text escaped.

#include <string>

#include "store.h"

namespace devserver {

// The Content-Security-Policy sent with every page: nothing but the page itself and requests
// back to this server.
inline constexpr char kPagePolicy[] =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The page of a paste. A plain paste (no encryption, password or burn) is shown as `content`;
// otherwise `content` is ignored and the page's script fetches /raw/<id> once the reader asks
// for it, asking for the password when one is needed, and opens an encrypted envelope in the
// browser: with the key from the "#" part of the address or with the password. Neither ever
// goes to the server except the service password, which the raw request itself needs.
std::string pastePage(const Paste& paste, const std::string& content);

// The page for an id that names no visible paste.
std::string notFoundPage();

}  // namespace devserver
