// Minisign signatures (Ed25519), checked with libsodium: the legacy form that signs the file
// itself ("Ed") and the prehashed form that signs its BLAKE2b-512 digest ("ED"). The trusted
// comment is covered by a second signature and is checked as well, so what it says can be
// relied on.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // The Base64 text of a two-line public-key file (comment line, key line).
  static std::expected<PublicKey, std::string> from_config(std::string_view base64_file);
  // The key line alone ("RW...").
  static std::expected<PublicKey, std::string> from_key_line(std::string_view line);
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};

  // The text of a .minisig file (four lines).
  static std::expected<Signature, std::string> parse(std::string_view text);
};

// Checks `file` against the signature and the key; on success gives the trusted comment.
std::expected<std::string, std::string> verify_file(const PublicKey& key,
                                                    const Signature& signature,
                                                    const std::filesystem::path& file);

}  // namespace updater
