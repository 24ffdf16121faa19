// The secrets of one sign-in attempt: the PKCE code verifier and its S256 challenge, and the
// state that ties the browser's callback to this attempt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace backend {

struct LoginRequest {
  std::string code_verifier;   // 32 random bytes, URL-safe Base64 without padding (43 characters)
  std::string code_challenge;  // SHA-256 of the verifier, URL-safe Base64 without padding
  std::string state;           // 16 random bytes, URL-safe Base64 without padding (22 characters)

  static LoginRequest generate();
};

// `byte_count` bytes from the secure generator, URL-safe Base64 without trailing "=".
std::string random_url_safe(std::size_t byte_count);

// The S256 challenge of a verifier: SHA-256 of its characters, URL-safe Base64 without "=".
std::string code_challenge_for(std::string_view code_verifier);

}  // namespace backend
