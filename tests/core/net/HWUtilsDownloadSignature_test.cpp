// The detached-signature check that every downloaded program passes before
// it starts.
#include "TestEnv.h"
#include "security/Signature.h"

#include "helpers/TestKeys.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

// The process environment, passed to posix_spawnp so that the openssl tool sees the same PATH and
// variables.
extern char **environ;

namespace {

using namespace scada_test;

// Each test gets a fresh folder with an empty TrustedKeys subfolder, a 100003-byte program (100000
// 'p' plus "end") and one new Ed25519 key that tests install as needed.
class SignatureCheck : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = MakeTempDir("sig");
    Keys = Dir + "TrustedKeys";
    std::filesystem::create_directories(Keys);
    Program = Dir + "prog.bin";
    Content = std::string(100000, 'p') + "end";
    WriteFileBytes(Program, Content);
    Trusted = MakeEd25519Key();
    ASSERT_TRUE(Trusted);
  }
  std::string Dir, Keys, Program, Content;
  TTestKey Trusted;
};

// The folder mixes an unrelated Ed25519 key, an RSA key, a truncated PEM and a file holding two
// keys. Verification must pass over the keys that do not fit and still accept the trusted key
// found second in d-two.pem.
TEST_F(SignatureCheck, AGoodSignatureVerifiesAgainstOneOfTheTrustedKeys) {
  TTestKey other = MakeEd25519Key();
  TTestKey rsa = MakeRsaKey();
  ASSERT_TRUE(WritePublicKeyPem(other.get(), Keys + "/a-other.pem"));
  ASSERT_TRUE(WritePublicKeyPem(rsa.get(), Keys + "/b-rsa.pem")); // not Ed25519: skipped
  WriteFileBytes(Keys + "/c-broken.pem", "-----BEGIN PUBLIC KEY-----\nxx\n");
  // Two keys in one file, the trusted one second.
  ASSERT_TRUE(WritePublicKeyPem(other.get(), Keys + "/d-two.pem"));
  // The true argument adds a second PEM block to the same file.
  ASSERT_TRUE(WritePublicKeyPem(Trusted.get(), Keys + "/d-two.pem", true));
  std::string error;
  EXPECT_TRUE(VerifyFileSignature(Program, SignBytes(Trusted.get(), Content), Keys, error))
      << error;
}

TEST_F(SignatureCheck, RefusalsSayWhy) {
  ASSERT_TRUE(WritePublicKeyPem(Trusted.get(), Keys + "/trusted.pem"));
  std::string good = SignBytes(Trusted.get(), Content);
  TTestKey stranger = MakeEd25519Key();
  std::string flipped = good;
  // Flipping one bit in byte 10 keeps the length at 64 but breaks the signature.
  flipped[10] ^= 1;
  struct {
    const char *Case;
    std::string Path, Signature, KeysFolder, ErrorStart;
  } cases[] = {
      {"tampered file", Program, SignBytes(Trusted.get(), Content + "x"), Keys,
       "the signature does not match"},
      {"flipped bit", Program, flipped, Keys, "the signature does not match"},
      {"untrusted signer", Program, SignBytes(stranger.get(), Content), Keys,
       "the signature does not match"},
      {"empty signature", Program, "", Keys, "the signature is not 64 bytes"},
      {"long signature", Program, good + "x", Keys, "the signature is not 64 bytes"},
      {"no keys", Program, good, Dir + "none", "no trusted public key"},
      {"missing file", Dir + "missing", good, Keys, "No such file"},
  };
  for (const auto &c : cases) {
    std::string error;
    EXPECT_FALSE(VerifyFileSignature(c.Path, c.Signature, c.KeysFolder, error)) << c.Case;
    // rfind at position 0 checks that error starts with ErrorStart.
    EXPECT_EQ(error.rfind(c.ErrorStart, 0), 0u) << c.Case << ": " << error;
  }
}

// A signature over zero bytes is still checked against the key folder like any other.
TEST_F(SignatureCheck, AnEmptyProgramCanBeSignedToo) {
  ASSERT_TRUE(WritePublicKeyPem(Trusted.get(), Keys + "/trusted.pem"));
  WriteFileBytes(Program, "");
  std::string error;
  EXPECT_TRUE(VerifyFileSignature(Program, SignBytes(Trusted.get(), ""), Keys, error)) << error;
}

// The signing steps the README shows, run with the openssl tool.
int RunTool(std::vector<std::string> args) {
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SignatureCheck, ASignatureMadeWithTheOpensslToolVerifies) {
  std::string key = Dir + "signer.key";
  // The test is skipped rather than failed where the openssl command is not available.
  if (RunTool({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key}) != 0)
    GTEST_SKIP() << "no openssl tool";
  ASSERT_EQ(RunTool({"openssl", "pkey", "-in", key, "-pubout", "-out", Keys + "/signer.pem"}), 0);
  // -rawin signs the file bytes themselves and writes the raw signature to prog.bin.sig, which is
  // read back as the detached signature.
  ASSERT_EQ(RunTool({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", Program, "-out",
                     Program + ".sig"}),
            0);
  std::string error;
  EXPECT_TRUE(VerifyFileSignature(Program, ReadFileBytes(Program + ".sig"), Keys, error)) << error;
}

} // namespace
