// Small codecs: Base64 (standard and URL-safe), SHA-256, UUID v4 text and secure random bytes.
// All of them go through OpenSSL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core {

using Bytes = std::vector<std::uint8_t>;

// Standard alphabet ("+", "/") with "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Strict: refuses line breaks and other characters outside the alphabet, a length that is not a
// multiple of four, misplaced padding and non-zero bits after the last character.
Result<Bytes> base64_decode(std::string_view text);

// URL-safe alphabet ("-", "_") without padding, as used for PKCE verifiers and states.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
// Strict as above; "=" is refused.
Result<Bytes> base64url_decode(std::string_view text);

using Sha256Digest = std::array<std::uint8_t, 32>;
Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);
// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
std::string to_hex(std::span<const std::uint8_t> bytes);

// `count` bytes from the operating system's secure generator. If it cannot deliver, the process
// ends: a weak substitute would silently break every token and key made from it.
Bytes secure_random_bytes(std::size_t count);

// A random (version 4) UUID in lower case, 8-4-4-4-12: "0f8fad5b-d9cb-469f-a165-70867728950e".
std::string uuid_v4();

}  // namespace core
