// One fixed Unicode case folding for keys that compare without regard to
// letter case (tag names, symbols, dictionary keys). It does not depend on the
// process locale, so a key folded when it is stored matches the same key
// folded at lookup, whatever the user's settings.
#pragma once

#include <string>
#include <string_view>

// The simple (one code point to one code point) Unicode case folding of a
// UTF-8 text: Latin, Latin-1, Cyrillic (Ukrainian letters included), Greek and
// every other cased script. Bytes that are not valid UTF-8 are kept as they
// are, so two different invalid texts never fold to the same key.
std::string FoldCase(std::string_view utf8);
