/*
 * Checks the Base64, SHA-256, random and UUID helpers. Fixed vectors run through the encoders and
 * back through the decoders, and malformed texts probe how strict the decoders are. Random bytes
 * and UUIDs cannot be predicted, so only their length, shape and difference are tested.
 */
#include "core/codec.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

std::string text_of(const core::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, Rfc4648VectorsBothAlphabets) {
  struct Case {
    std::string plain, standard, url_safe;
  };
  // Each six bits become one character. "fo" has 16 bits: two full groups and four bits padded
  // with zeros, giving "Zm8", plus one '=' in the standard form only. The bytes fb ff bf split
  // into 62, 63, 62, 63, the two values on which the alphabets differ.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      // Bytes that use the two alphabet-specific characters.
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\0\xff", 2), "AP8=", "AP8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(core::base64_encode(c.plain), c.standard);
    EXPECT_EQ(core::base64url_encode(c.plain), c.url_safe);
    auto standard = core::base64_decode(c.standard);
    ASSERT_TRUE(standard) << standard.error().message();
    EXPECT_EQ(text_of(*standard), c.plain);
    auto url_safe = core::base64url_decode(c.url_safe);
    ASSERT_TRUE(url_safe) << url_safe.error().message();
    EXPECT_EQ(text_of(*url_safe), c.plain);
  }
}

TEST(Base64, StrictDecodingRefusesMalformedText) {
  // Besides wrong padding, whitespace and the other alphabet, this covers spare bits that are not
  // zero: "Zg==" is the one spelling of "f", and "Zh==" differs only in bits that decoding would
  // drop.
  for (const char* bad : {"Zg", "Zg=", "Zm9v\n", " Zm9v",
                          "Zm9v====", "Z===", "Zh==", "Zm9=", "Zm=v", "Zm9-", "Zm9_", "=Zm9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(core::base64_decode(bad));
  }
  // Here padding itself is an error, and a lone "Z" carries six bits, too few for a byte.
  for (const char* bad : {"Zg==", "Zm9v+", "Zm9v/", "Z", "Zh", "Zm9", "Zm 9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(core::base64url_decode(bad));
  }
  // Offsets count from zero: four good characters come before the '!'.
  EXPECT_EQ(core::base64_decode("Zm9v!A==").error().message(),
            "invalid Base64: unexpected character at offset 4");
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(core::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(core::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room in a 64-byte block for the padding byte and the eight-byte
  // length, so a second block is needed.
  EXPECT_EQ(core::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(core::sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PkceChallengeOfTheRfc7636Example) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  // The raw 32-byte digest is encoded, not its hex text, which gives 43 characters without
  // padding.
  EXPECT_EQ(core::base64url_encode(core::sha256(verifier)),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Random, LengthsAndVariety) {
  EXPECT_TRUE(core::secure_random_bytes(0).empty());
  EXPECT_EQ(core::secure_random_bytes(32).size(), 32u);
  EXPECT_NE(core::secure_random_bytes(32), core::secure_random_bytes(32));
}

TEST(Uuid, Version4FormatAndUniqueness) {
  // The fixed 4 is the version digit, and [89ab] is a digit whose top two bits are 10, the
  // variant.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = core::uuid_v4();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
