// The process code page of the system's byte-string formats (typed streams,
// project files, plant list, label files ...). windows-1251 unless changed at
// start. Conversion happens only at those boundaries; inside the program text
// is UTF-8.
#pragma once

#include <string>
#include <string_view>

// Sets the process code page by iconv name ("WINDOWS-1251", "CP1252"...).
// Call before any conversion; returns false when iconv does not know it.
bool SetProcessCodePage(const std::string &iconvName);
const std::string &ProcessCodePage();

// UTF-8 -> code-page bytes; a character the code page cannot hold becomes "?".
std::string Utf8ToAnsi(std::string_view utf8);
// Code-page bytes -> UTF-8; every byte maps to a character (0x98 <-> U+0098),
// so Utf8ToAnsi(AnsiToUtf8(b)) == b for every byte string b.
std::string AnsiToUtf8(std::string_view bytes);
