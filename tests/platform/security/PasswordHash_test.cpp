// Password hashes: fresh salts, verification, and telling a hash from a clear
// text that only looks like one.
#include "security/PasswordHash.h"

#include "rtl/SysUtils.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// A hash of another method, made straight through the library.
std::string HashWith(const char *prefix, const std::string &clear) {
  // A count of 0 asks the library for the method's default cost, and null random bytes let it
  // gather its own. An empty string means the setting could not be made.
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn(prefix, 0, nullptr, 0, setting, sizeof setting))
    return "";
  // crypt_data is large, so it is put on the heap rather than the stack.
  auto data = std::make_unique<crypt_data>();
  const char *h = crypt_r(clear.c_str(), setting, data.get());
  // crypt_r marks failure with a string that begins with '*'; that is turned into an empty result.
  return h && h[0] != '*' ? h : "";
}

} // namespace

TEST(PasswordHash, FreshSaltEveryTimeAndVerifies) {
  const std::string a = HashPassword("Secret-42"), b = HashPassword("Secret-42");
  EXPECT_EQ(a.rfind("$y$", 0), 0u);
  // Each call draws a fresh salt, so two hashes of one password differ, yet both verify.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find("Secret-42"), std::string::npos);
  for (const std::string &h : {a, b}) {
    EXPECT_TRUE(IsPasswordHash(h));
    EXPECT_TRUE(VerifyPassword("Secret-42", h));
    EXPECT_FALSE(VerifyPassword("secret-42", h));
    EXPECT_FALSE(VerifyPassword("Secret-4", h));
    EXPECT_FALSE(VerifyPassword("", h));
  }
  const std::string cyr = HashPassword("Пароль-12");
  EXPECT_TRUE(VerifyPassword("Пароль-12", cyr));
  // Verification is case-sensitive for Cyrillic letters too, and the empty password hashes and
  // verifies like any other.
  EXPECT_FALSE(VerifyPassword("пароль-12", cyr));
  const std::string empty = HashPassword("");
  EXPECT_TRUE(VerifyPassword("", empty));
  EXPECT_FALSE(VerifyPassword(" ", empty));
}

TEST(PasswordHash, ANulCharacterIsNeverCut) {
  const std::string withNul("ab\0cd", 5);
  // A NUL inside the password makes hashing throw instead of quietly hashing only "ab", and the
  // NUL text does not match the hash of "ab".
  EXPECT_THROW(HashPassword(withNul), EOSError);
  const std::string h = HashPassword("ab");
  EXPECT_FALSE(VerifyPassword(withNul, h));
}

TEST(PasswordHash, TellsHashesFromClearTexts) {
  const std::string y = HashPassword("x");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  ASSERT_NE(crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting), nullptr);
  const std::string sha512 = HashWith("$6$", "x");
  ASSERT_FALSE(sha512.empty());
  struct Case {
    std::string text;
    bool hash;
  } cases[] = {
      {y, true},
      {sha512, true},                     // another current method
      {setting, false},                   // a setting without its hash
      {y.substr(0, y.size() - 1), false}, // cut short
      {y + "A", false},
      {y.substr(0, y.rfind('$') + 1) + std::string(43, '!'), false},
      {"", false},
      {"$y$", false},
      {"ab", false},     // a two-letter DES salt
      {"abcdef", false}, // a clear password
      {"********", false},
      {"$not$a$hash", false},
      {HashWith("$1$", "x"), false}, // a legacy method
  };
  for (const Case &c : cases)
    EXPECT_EQ(IsPasswordHash(c.text), c.hash) << c.text;
  // A SHA-512 hash verifies as well, while a bare setting or free text never does.
  EXPECT_TRUE(VerifyPassword("x", sha512));
  EXPECT_FALSE(VerifyPassword("x", setting));
  EXPECT_FALSE(VerifyPassword("x", "garbage"));
}
