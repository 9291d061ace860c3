#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

// The crypto seam: OpenSSL's libcrypto on Unix, BCrypt on Windows. Nothing above it knows which.
namespace qil::crypto {

// SHA-256 of the data as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

}  // namespace qil::crypto
