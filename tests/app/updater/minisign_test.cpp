/*
 * Checks that signatures made by the real minisign tool are accepted or refused as they should be.
 * A key pair signs a small file, Signature::parse reads the signature text, and
 * updater::verify_file checks it against our public key and the file, giving back the trusted
 * comment or an error text. The refusal cases damage one link of that chain at a time. The key
 * pairs and their folder are shared by the suite, so SetUpTestSuite must run before a test asks
 * for a key.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include "core/codec.h"
#include "update_package.h"

namespace {

namespace fs = std::filesystem;
using updater::PublicKey;
using updater::Signature;

// One key pair for the suite (minisign makes it) and a second one that signs nothing we trust.
class Minisign : public testing::Test {
 protected:
  // Both pairs are made once per process because each one starts minisign. The process id in the
  // folder name keeps two runs at the same time from overwriting each other's keys.
  static void SetUpTestSuite() {
    folder_ =
        new fs::path(fs::temp_directory_path() / ("minisign-test-" + std::to_string(getpid())));
    key_ = new test::SigningKey(test::SigningKey::make(*folder_ / "ours"));
    other_ = new test::SigningKey(test::SigningKey::make(*folder_ / "other"));
  }
  static void TearDownTestSuite() {
    // The folder goes from disk first, while folder_ still points at its path.
    fs::remove_all(*folder_);
    delete key_;
    delete other_;
    delete folder_;
  }

  PublicKey our_key() const { return *PublicKey::from_config(key_->config_pubkey()); }

  fs::path file_with(const std::string& name, const std::string& content) const {
    auto path = *folder_ / name;
    test::write_text(path, content);
    return path;
  }

  static inline fs::path* folder_ = nullptr;
  static inline test::SigningKey* key_ = nullptr;
  static inline test::SigningKey* other_ = nullptr;
};

TEST_F(Minisign, AcceptsBothFormsAndGivesTheTrustedComment) {
  for (bool legacy : {false, true}) {
    auto file = file_with(legacy ? "legacy.bin" : "hashed.bin", "package bytes\n");
    auto text = key_->sign(file, "version:0.3.0 file:package.tar.gz", legacy);
    auto signature = Signature::parse(text);
    ASSERT_TRUE(signature) << signature.error();
    // The parser must tell the form from the signature text alone: signing with legacy false has
    // to come back as prehashed true, and the other way round.
    EXPECT_EQ(signature->prehashed, !legacy);
    auto verified = updater::verify_file(our_key(), *signature, file);
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(*verified, "version:0.3.0 file:package.tar.gz");
  }
}

TEST_F(Minisign, RefusesWhatDoesNotMatch) {
  struct Case {
    const char* name;
    bool legacy;
    std::function<std::string(const fs::path& file, std::string sig)> tamper;
    const char* error;
  };
  // `index` counts from 0. A .minisig text has four lines, so index 2 is the trusted comment,
  // between the signature and the signature over that comment.
  auto replace_line = [](std::string sig, int index, const std::string& line) {
    std::vector<std::string> lines;
    std::stringstream in(sig);
    for (std::string l; std::getline(in, l);)
      lines.push_back(l);
    lines[index] = line;
    std::string out;
    for (auto& l : lines)
      out += l + "\n";
    return out;
  };
  const Case cases[] = {
      {"changed package, prehashed", false,
       [](const fs::path& file, std::string sig) {
         // The file is already signed when `tamper` runs, so the returned signature still belongs
         // to the old bytes.
         test::write_text(file, "package bytes, changed\n");
         return sig;
       },
       "signature does not match the package"},
      {"changed package, legacy", true,
       [](const fs::path& file, std::string sig) {
         test::write_text(file, "package bytes, changed\n");
         return sig;
       },
       "signature does not match the package"},
      {"another key", false,
       [this](const fs::path& file, std::string) { return other_->sign(file, "version:0.3.0"); },
       "signature was made with another key"},
      {"trusted comment changed", false,
       [&](const fs::path&, std::string sig) {
         return replace_line(sig, 2, "trusted comment: version:9.9.9");
       },
       "trusted comment signature does not match"},
      {"not a signature", false, [](const fs::path&, std::string) { return std::string("hello"); },
       "signature is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = file_with("case.bin", "package bytes\n");
    auto text = c.tamper(file, key_->sign(file, "version:0.3.0", c.legacy));
    auto signature = Signature::parse(text);
    // A parse error and a verify error end up in the same result, so one table can hold cases that
    // fail at either step.
    auto result = signature
                      ? updater::verify_file(our_key(), *signature, file)
                      : std::expected<std::string, std::string>(std::unexpected(signature.error()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(Minisign, ReadsTheConfiguredKeyForm) {
  auto key = PublicKey::from_config(key_->config_pubkey());
  ASSERT_TRUE(key) << key.error();
  // The key line of the file says the same.
  auto lines = test::read_text(key_->pub);
  // The public-key file is a comment line followed by the key line: the first cut drops the
  // comment, the second drops the line end.
  auto line = lines.substr(lines.find('\n') + 1);
  auto same = PublicKey::from_key_line(line.substr(0, line.find('\n')));
  ASSERT_TRUE(same);
  EXPECT_EQ(key->key, same->key);
  EXPECT_EQ(key->key_id, same->key_id);

  // The Base64 is well formed here, so the refusal comes from the text inside it.
  auto broken = PublicKey::from_config(core::base64_encode(std::string("RWQ\n")));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "public key is malformed");
}

}  // namespace
