#pragma once

// One request as the stand-in saw it on the wire, before any routing.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec.h"

namespace devserver {

struct Incoming {
  std::string method;
  std::string path;                  // raw, as on the request line, up to the first "?"
  std::optional<std::string> query;  // raw text after the first "?"; none when there was no "?"
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;
  FormFields form;    // the decoded body when it is a form, else empty
  FormFields params;  // the decoded query
};

}  // namespace devserver
