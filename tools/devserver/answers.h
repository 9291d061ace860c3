#pragma once

// Writing answer bodies. Bodies go out through content providers with a known length: httplib
// then sends them as they are (no copy of a large body, no compression of its own), and a
// provider that stops early is how a connection is cut part-way.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <httplib.h>

#include "hooks.h"

namespace devserver {

// Answers with these bytes. With dropAfter below their length, the full length is announced
// but only dropAfter bytes are sent before the connection is closed. A bytesPerSecond above 0
// paces the body like a slow link.
void setBody(httplib::Response& res, std::shared_ptr<const std::string> bytes,
             const std::string& contentType, std::optional<std::size_t> dropAfter = std::nullopt,
             std::size_t bytesPerSecond = 0);

// Fills res with a scripted answer (status, headers, body, gzip, drop, pace); redirects and the
// delay are the caller's part.
void setScriptedAnswer(httplib::Response& res, const ScriptedAnswer& answer);

}  // namespace devserver
