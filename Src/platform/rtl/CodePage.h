// The process code page of the system's byte-string formats (typed streams,
// project files, plant list, label files ...). windows-1251 unless changed at
// start. Conversion happens only at those boundaries; inside the program text
// is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Sets the process code page by iconv name ("WINDOWS-1251", "CP1252"...).
// Call before any conversion; returns false when iconv does not know it or it
// is not a single-byte code page that keeps ASCII as it is.
bool SetProcessCodePage(const std::string &iconvName);
const std::string &ProcessCodePage();

// UTF-8 -> code-page bytes; a character the code page cannot hold becomes "?",
// and so does every byte of invalid UTF-8.
std::string Utf8ToAnsi(std::string_view utf8);
// Code-page bytes -> UTF-8; every byte maps to a character (0x98 <-> U+0098),
// so Utf8ToAnsi(AnsiToUtf8(b)) == b for every byte string b.
std::string AnsiToUtf8(std::string_view bytes);

// One character: its code-page byte ('?' when the code page lacks it), and
// the character a code-page byte stands for.
unsigned char AnsiCharOf(char32_t c);
char32_t CharOfAnsi(unsigned char b);

// The code point of the UTF-8 sequence at s[i], advancing i past it. An
// invalid, overlong or cut sequence (or a surrogate) gives -1 and advances i
// by one byte.
int32_t NextUtf8CodePoint(std::string_view s, size_t &i);
// Appends the UTF-8 form of a code point (U+FFFD for one out of range).
void AppendUtf8(std::string &out, char32_t c);
