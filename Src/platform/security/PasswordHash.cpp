// Password hashes: see PasswordHash.h.
#include "security/PasswordHash.h"

#include "rtl/SysUtils.h"

#include <crypt.h>
#include <cstring>
#include <memory>

namespace {

// crypt_r's work area is large; a fresh one per call keeps the functions
// safe in any thread. It is wiped afterwards, as it held the clear text.
struct TCryptArea {
  TCryptArea() : Data(std::make_unique<crypt_data>()) { std::memset(Data.get(), 0, sizeof *Data); }
  ~TCryptArea() { explicit_bzero(Data.get(), sizeof *Data); }
  std::unique_ptr<crypt_data> Data;
};

bool ConstantTimeEqual(const std::string &a, const std::string &b) {
  // The lengths of hashes are no secret; their bytes are all compared.
  if (a.size() != b.size())
    return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool IsHashAlphabet(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
         c == '/';
}

} // namespace

std::string HashPassword(const std::string &clear) {
  if (clear.find('\0') != std::string::npos)
    throw EOSError("A password with a NUL character cannot be hashed");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting))
    throw EOSError("crypt_gensalt_rn failed: no salt for the password hash");
  TCryptArea area;
  const char *hash = crypt_r(clear.c_str(), setting, area.Data.get());
  if (!hash || hash[0] != '$')
    throw EOSError("crypt_r failed: the password could not be hashed");
  return hash;
}

bool VerifyPassword(const std::string &clear, const std::string &hash) {
  if (clear.find('\0') != std::string::npos || !IsPasswordHash(hash))
    return false;
  TCryptArea area;
  const char *computed = crypt_r(clear.c_str(), hash.c_str(), area.Data.get());
  if (!computed || computed[0] != '$')
    return false;
  return ConstantTimeEqual(computed, hash);
}

bool IsPasswordHash(const std::string &text) {
  if (text.size() < 4 || text[0] != '$' || text.find('\0') != std::string::npos)
    return false;
  if (crypt_checksalt(text.c_str()) != CRYPT_SALT_OK)
    return false;
  // A setting alone ("$y$j9T$salt") is valid for crypt_checksalt too; a hash
  // has its result after the last "$".
  size_t last = text.rfind('$');
  size_t dollars = 0;
  for (char c : text)
    dollars += c == '$';
  if (dollars < 3 || last + 1 >= text.size())
    return false;
  for (size_t i = last + 1; i < text.size(); ++i)
    if (!IsHashAlphabet(text[i]))
      return false;
  if (text.compare(0, 3, "$y$") == 0)
    return dollars == 4 && text.size() - last - 1 == 43;
  return true;
}
