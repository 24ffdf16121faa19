/*
 * Converts bytes to and from Base64, Base64url and hex, and wraps OpenSSL for SHA-256 and random
 * bytes. Both decoders go through check_padded before decode_checked_padded, which relies on that
 * check; the URL form is first rewritten into the padded standard alphabet. Malformed text comes
 * back as an error, while a failing digest or random source aborts the process, since no usable
 * result could be returned.
 */
#include "core/codec.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "core/log.h"

namespace core {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool in_standard_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Value of a standard-alphabet character (already checked).
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;
}

// Checks padded standard Base64 strictly; OpenSSL's block decoder alone would accept white
// space and ignore stray bits.
std::expected<void, Error> check_padded(std::string_view text) {
  // This check also makes the look at the second-last character below valid: text that is not
  // empty has at least four characters.
  if (text.size() % 4 != 0) return fail("invalid Base64: length is not a multiple of 4");
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_length = text.size() - padding;
  for (std::size_t i = 0; i < data_length; ++i) {
    if (!in_standard_alphabet(text[i])) {
      return fail("invalid Base64: unexpected character at offset " + std::to_string(i));
    }
  }
  if (padding > 0) {
    // The bits below the last character that the padding leaves unused must be zero, so that
    // every byte string has exactly one encoding.
    const int last = sextet(text[data_length - 1]);
    // One "=" leaves 2 unused bits in the last character, two leave 4. "TQ==" passes because Q is
    // 16 and 16 & 0x0F is 0; "TR==" fails because R is 17 and leaves 1.
    const int unused_mask = padding == 1 ? 0x03 : 0x0F;
    if ((last & unused_mask) != 0) return fail("invalid Base64: non-zero trailing bits");
  }
  return {};
}

// Expects text that check_padded accepted. The block decoder writes three bytes for every four
// characters and counts the padding as zero bytes, so these are cut off at the end: "TQ==" yields
// 3 bytes, less 2 for the padding, which leaves the single byte "M".
Result<Bytes> decode_checked_padded(std::string_view text) {
  Bytes out(text.size() / 4 * 3);
  if (text.empty()) return out;
  const int written =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (written < 0) return fail("invalid Base64");
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Every started group of three bytes takes four characters. One byte gives (1 + 2) / 3 * 4 + 1 =
  // 5, of which 4 are text, and the resize below drops the NUL.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');  // EVP_EncodeBlock adds a NUL
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(as_bytes(bytes));
}

Result<Bytes> base64_decode(std::string_view text) {
  if (auto ok = check_padded(text); !ok) return std::unexpected(ok.error());
  return decode_checked_padded(text);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(as_bytes(bytes));
}

Result<Bytes> base64url_decode(std::string_view text) {
  // A single character left over carries 6 bits, too few for a byte, so no input encodes to such a
  // length.
  if (text.size() % 4 == 1) return fail("invalid Base64: impossible length");
  std::string standard;
  standard.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The standard "+" and "/" are refused, and so is "=", so this decoder takes only the unpadded
    // URL form.
    if (c == '+' || c == '/' || c == '=' || !(in_standard_alphabet(c) || c == '-' || c == '_')) {
      return fail("invalid Base64: unexpected character at offset " + std::to_string(i));
    }
    standard += c == '-' ? '+' : c == '_' ? '/' : c;
  }
  // Restores the padding the URL form leaves out: a remainder of 2 gets two "=", a remainder of 3
  // gets one. The check that follows still has to reject non-zero trailing bits.
  while (standard.size() % 4 != 0)
    standard += '=';
  if (auto ok = check_padded(standard); !ok) return std::unexpected(ok.error());
  return decode_checked_padded(standard);
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    // Only a broken OpenSSL installation gets here; a wrong digest must never be returned.
    log_error("core", "SHA-256 failed");
    std::abort();
  }
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(as_bytes(bytes));
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high half comes first, so 0xA7 becomes "a7".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  return to_hex(sha256(bytes));
}

Bytes secure_random_bytes(std::size_t count) {
  Bytes out(count);
  // The buffer starts as zeros, so returning it after a failure would pass off predictable bytes
  // as random. A count of zero skips the call and gives an empty result.
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    log_error("core", "secure random source failed");
    std::abort();
  }
  return out;
}

std::string uuid_v4() {
  Bytes b = secure_random_bytes(16);
  // The mask keeps the low four random bits and the version fills the high four, so 0xFF becomes
  // 0x4F and the third group starts with 4.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  // Here six random bits stay: 0xFF becomes 0xBF, and the fourth group starts with 8, 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const std::string hex = to_hex(b);
  // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12, which makes 36 characters with the
  // hyphens.
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
         hex.substr(16, 4) + '-' + hex.substr(20);
}

}  // namespace core
