// Cuts a script into single statements: ";" ends a statement unless
// "SET TERM" has switched the separator; separators inside '...' literals,
// "..." identifiers and comments do not count.
#pragma once

#include <string>

// One statement from the front of script (which loses it), trimmed; empty when
// the script holds no further statement. separator starts as ";" and follows
// every "SET TERM x" statement, which is never returned. Per call one
// "/* ... */" comment and a leading "--" line are deleted.
std::string NextStatement(std::string &script, std::string &separator);
