/*
 * Checks a detached Ed25519 signature of a whole file against trusted public keys.
 * VerifyFileSignature rejects a signature that is not SignatureSize bytes, loads every Ed25519 key
 * from the PEM files of the keys folder, maps the file read-only and tries each key with a
 * one-shot EVP_DigestVerify, stopping at the first that verifies. Keys are owned by unique_ptrs
 * that call EVP_PKEY_free, and the OpenSSL error queue is cleared after each load and each check.
 */
#include "security/Signature.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r, which returns the text (in buf or in a static string); it is copied into
  // the result before buf goes out of scope.
  return strerror_r(err, buf, sizeof buf);
}

struct TKeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using TKeyPtr = std::unique_ptr<EVP_PKEY, TKeyFree>;

// Every Ed25519 public key of every regular file in the folder, in name order.
std::vector<TKeyPtr> LoadTrustedKeys(const std::string &folder) {
  std::vector<TKeyPtr> keys;
  std::vector<std::string> names;
  // A folder that cannot be opened gives no names and so no keys; names starting with a dot, "."
  // and ".." among them, are skipped.
  if (DIR *dir = opendir(folder.c_str())) {
    while (dirent *e = readdir(dir))
      if (e->d_name[0] != '.')
        names.push_back(e->d_name);
    closedir(dir);
  }
  // Sorted so that keys load, and are tried, in file-name order whatever order readdir gave.
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    std::string path = folder + "/" + name;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is read; directories, devices and
    // broken links are passed over.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    BIO *bio = BIO_new_file(path.c_str(), "r");
    if (!bio)
      continue;
    // One file may hold several PEM public keys; reading goes on until PEM_read_bio_PUBKEY returns
    // null, at the end or at the first block it cannot parse.
    while (EVP_PKEY *key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr)) {
      // Only Ed25519 keys are kept; any other key is freed here, since the vector owns only what
      // it holds.
      if (EVP_PKEY_id(key) == EVP_PKEY_ED25519)
        keys.emplace_back(key);
      else
        EVP_PKEY_free(key);
    }
    BIO_free(bio);
    ERR_clear_error(); // the end of the file reads as a PEM error
  }
  return keys;
}

bool VerifyWithKey(EVP_PKEY *key, const unsigned char *data, size_t size,
                   const std::string &signature) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (!ctx)
    return false;
  // Ed25519 takes no separate digest, so the digest argument is null and the whole message goes
  // through one EVP_DigestVerify call; any return but 1, error or mismatch, counts as false.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.data()),
                             signature.size(), data, size) == 1;
  EVP_MD_CTX_free(ctx);
  // A failed check leaves entries on this thread's error queue; they are cleared so a later
  // OpenSSL call does not find them.
  ERR_clear_error();
  return ok;
}

// The file mapped read-only for the one-shot Ed25519 check.
class TMappedFile {
public:
  bool Open(const std::string &path, std::string &error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = ErrnoText(errno);
      return false;
    }
    struct stat st;
    // A failed fstat keeps its errno; a file that is not regular, such as a FIFO or device, is
    // refused with EINVAL, as the mapping length comes from st_size.
    int err = fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
    if (err != 0) {
      error = ErrnoText(err);
      close(fd);
      return false;
    }
    FSize = static_cast<size_t>(st.st_size);
    // mmap refuses a zero length, so an empty file is not mapped: FData stays null and Size is 0.
    if (FSize > 0) {
      void *p = mmap(nullptr, FSize, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        error = ErrnoText(errno);
        close(fd);
        return false;
      }
      FData = static_cast<const unsigned char *>(p);
    }
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    return true;
  }
  ~TMappedFile() {
    if (FData)
      munmap(const_cast<unsigned char *>(FData), FSize);
  }
  // Never null, so EVP_DigestVerify always gets a valid pointer, even for an empty file.
  const unsigned char *Data() const {
    static const unsigned char empty = 0;
    return FData ? FData : &empty;
  }
  size_t Size() const { return FSize; }

private:
  const unsigned char *FData = nullptr;
  size_t FSize = 0;
};

} // namespace

bool VerifyFileSignature(const std::string &path, const std::string &signature,
                         const std::string &keysFolder, std::string &errorText) {
  if (signature.size() != SignatureSize) {
    errorText = "the signature is not " + std::to_string(SignatureSize) + " bytes long";
    return false;
  }
  // Keys are read anew on each call, so a key added to or removed from the folder counts at the
  // next check.
  std::vector<TKeyPtr> keys = LoadTrustedKeys(keysFolder);
  if (keys.empty()) {
    errorText = "no trusted public key in " + keysFolder;
    return false;
  }
  TMappedFile file;
  if (!file.Open(path, errorText))
    return false;
  // Any one key that verifies is enough; keys are tried in the sorted order of their files.
  for (const TKeyPtr &key : keys)
    if (VerifyWithKey(key.get(), file.Data(), file.Size(), signature))
      return true;
  errorText = "the signature does not match any trusted key";
  return false;
}
