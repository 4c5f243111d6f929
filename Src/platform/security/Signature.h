// Detached Ed25519 signatures of downloaded programs: a program runs only when
// the raw 64-byte signature beside it verifies the whole file against one of
// the trusted public keys (PEM files in a folder of the settings).
#pragma once

#include <string>

constexpr size_t SignatureSize = 64;

// True when signature (raw bytes) verifies the file at path with at least one
// Ed25519 public key found in the PEM files of keysFolder. Other key types and
// unreadable files in the folder are skipped; no key means nothing verifies.
// On false, errorText says why.
bool VerifyFileSignature(const std::string &path, const std::string &signature,
                         const std::string &keysFolder, std::string &errorText);
