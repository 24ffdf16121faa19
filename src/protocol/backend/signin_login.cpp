/*
 * Draws a sign-in attempt's random secrets and derives the challenge from the verifier.
 */
#include "backend/signin_login.h"

#include "core/codec.h"

namespace backend {

std::string random_url_safe(std::size_t byte_count) {
  return core::base64url_encode(core::secure_random_bytes(byte_count));
}

std::string code_challenge_for(std::string_view code_verifier) {
  return core::base64url_encode(core::sha256(code_verifier));
}

LoginRequest LoginRequest::generate() {
  LoginRequest request;
  request.code_verifier = random_url_safe(32);
  // Derived from the finished string: the hash covers the 43 encoded characters, not the 32 raw
  // bytes.
  request.code_challenge = code_challenge_for(request.code_verifier);
  request.state = random_url_safe(16);
  return request;
}

}  // namespace backend
