// Salted slow password hashes (yescrypt through libxcrypt's crypt_r), the one
// form in which this program keeps passwords. The clear text is never kept,
// logged or put into an exception text here.
#pragma once

#include <string>

// A yescrypt hash ("$y$...") of clear with a fresh random salt at the
// library's default cost; two calls for the same text give different hashes.
// EOSError when the library fails or clear holds a NUL character (it could
// not be hashed whole).
std::string HashPassword(const std::string &clear);

// Whether clear hashes to hash; the hashes are compared in constant time.
// False for a hash that is no valid hash and for a clear text with a NUL.
bool VerifyPassword(const std::string &clear, const std::string &hash);

// Whether text is a complete hash of a current method (crypt_checksalt finds
// its setting sound, and the hash part follows it), so that a value read from
// a file or a peer can be told from a clear password.
bool IsPasswordHash(const std::string &text);
