// Ed25519 key pairs made at run time, PEM public-key files and raw 64-byte
// detached signatures, as the program signing step makes them.
#pragma once

#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <string>

namespace scada_test {

struct TKeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using TTestKey = std::unique_ptr<EVP_PKEY, TKeyFree>;

inline TTestKey MakeEd25519Key() {
  return TTestKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
}
inline TTestKey MakeRsaKey() {
  return TTestKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
}

inline bool WritePublicKeyPem(EVP_PKEY *key, const std::string &path, bool append = false) {
  BIO *bio = BIO_new_file(path.c_str(), append ? "a" : "w");
  if (!bio)
    return false;
  bool ok = PEM_write_bio_PUBKEY(bio, key) == 1;
  BIO_free(bio);
  return ok;
}

// The raw signature of data ("" on failure).
inline std::string SignBytes(EVP_PKEY *key, const std::string &data) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  size_t len = sig.size();
  bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &len,
                           reinterpret_cast<const unsigned char *>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok)
    return "";
  sig.resize(len);
  return sig;
}

} // namespace scada_test
