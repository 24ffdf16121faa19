/*
 * Reads minisign public keys and signatures and checks a file against them. The parsers cut
 * decoded base64 into fixed fields and reject any other length, so the copies below stay in range.
 * verify_file() then checks two signatures with the same key, first over the file and then over
 * the comment, and hands the comment back only when both hold.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/codec.h"

namespace updater {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

bool sodium_ready() {
  // sodium_init() returns 1 when the library is already initialised, so only a negative value is a
  // failure. The static runs it once and keeps that result, failure included.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
    line.remove_suffix(1);
  return line;
}

// The views point into text, which must outlive them. A final newline adds no empty line: "a\nb\n"
// gives two lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    lines.push_back(trim_line(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::expected<PublicKey, std::string> PublicKey::from_key_line(std::string_view line) {
  auto bytes = core::base64_decode(trim_line(line));
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42.
  if (!bytes || bytes->size() != 42) return std::unexpected("public key is malformed");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected("public key is not an Ed25519 key");
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

// The config value is a whole key file in base64, so the key line inside it is base64 again and
// gets decoded a second time.
std::expected<PublicKey, std::string> PublicKey::from_config(std::string_view base64_file) {
  auto file = core::base64_decode(base64_file);
  if (!file) return std::unexpected("public key is malformed");
  auto lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected("public key is malformed");
  }
  return from_key_line(lines[1]);
}

std::expected<Signature, std::string> Signature::parse(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected("signature is malformed");
  }
  auto sig = core::base64_decode(lines[1]);
  auto global = core::base64_decode(lines[3]);
  // Algorithm, key id and signature make 2 + 8 + 64 = 74 bytes; the global signature is a bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return std::unexpected("signature is malformed");
  }
  Signature out;
  // The case of the second letter tells what was signed: "Ed" the file's own bytes, "ED" their
  // hash.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.prehashed = true;
  } else {
    return std::unexpected("signature uses an unknown algorithm");
  }
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

std::expected<std::string, std::string> verify_file(const PublicKey& key,
                                                    const Signature& signature,
                                                    const std::filesystem::path& file) {
  if (!sodium_ready()) return std::unexpected("signature library could not start");
  // Gives a wrong key its own message before the file is opened; a matching id only lets the
  // signature checks go ahead.
  if (signature.key_id != key.key_id) {
    return std::unexpected("signature was made with another key");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("package could not be read");

  bool valid = false;
  if (signature.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buffer(1 << 16);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      // The last read can come up short, so gcount() and not the buffer size says how much to
      // hash: 100000 bytes arrive as 65536 and then 34464.
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(in.gcount()));
    }
    // Reaching the end also sets the fail bit, so bad() is what tells a real read error apart.
    if (in.bad()) return std::unexpected("package could not be read");
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    valid = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest,
                                        key.key.data()) == 0;
  } else {
    // This form signs the content itself, so the whole file has to be in memory at once.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected("package could not be read");
    valid = crypto_sign_verify_detached(signature.signature.data(),
                                        reinterpret_cast<const unsigned char*>(content.data()),
                                        content.size(), key.key.data()) == 0;
  }
  if (!valid) return std::unexpected("signature does not match the package");

  // The global signature covers the file's signature followed by the trusted comment.
  std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return std::unexpected("trusted comment signature does not match");
  }
  return signature.trusted_comment;
}

}  // namespace updater
