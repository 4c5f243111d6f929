// Clocks, text splitting, number conversion, the layout-tolerant password
// comparison, duration texts and the instrument address table.
#pragma once

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <cstdint>
#include <string>
#include <vector>

int64_t GetTickMs();
int64_t GetTickUs();
int32_t IntMin(int32_t a, int32_t b);
int32_t IntMax(int32_t a, int32_t b);
// Stops at the first non-hexadecimal character; the low 32 bits of the value.
int32_t HexStrToInt(const std::string &s);
uint16_t IntToBCD(int32_t value);
uint8_t PortReadByte(uint16_t port);
// Installed by the serial-port layer; with none PortReadByte raises EScadaError.
using TPortReadProvider = uint8_t (*)(uint16_t port);
void SetPortReadProvider(TPortReadProvider p);
std::string GetComputerNameCached();
std::vector<std::string> SplitString(const std::string &s, const std::string &delimiter);
void DelimitedToItems(const std::string &s, char delimiter, TStringList &list);
void DelimitedIntsToObjects(const std::string &s, char delimiter, TStringList &list);
void TrimTrailingSpace(std::string &s);
std::string StripTrailingZeros(const std::string &s);
std::string EscapeSQLQuotes(const std::string &s);
std::string StripHtmlTags(const std::string &s);
std::string ExtractQuotedField(const std::string &s);
bool SameTextAnyLayout(const std::string &stored, const std::string &typed);
// The text with case and keyboard layout taken out: lower case, and every
// character on a key of SameTextAnyLayout's tables replaced by the unshifted
// Latin character of that key; other characters stay. Equal results mean the
// same keys were pressed. "," "." and "/" sit on different keys in different
// layouts: a text holding a Cyrillic letter takes them from the Cyrillic
// tables, any other from the Latin ones.
std::string LatinKeyText(const std::string &text);
// A date text above 36500 days (100 years), else "42с", "5хв 03с", "24г 30хв", "2дн 03г".
std::string FormatDuration(TDateTime x);
// An .html file or the resource ":/html/<name>" with Vexa(...) lines, or a
// plain text file of "address // text" lines. True when addresses were loaded
// and the call was not silent.
bool LoadIPDescriptionFile(const std::string &name, bool fromResource, bool silent);

// The instrument address table (eleven parallel lists).
struct TIPDescription {
  TStringList Names, Field1, Addresses, Paths, Sub1, Sub2, Sub3, Texts, Kind1, Kind2, Kind3;
};
TIPDescription &IPDescription();

// Seams filled by the message-box and message-log units: the "HWUtils except"
// box and error lines of the core. Until then they go to the log and stderr.
using TCoreErrorBox = void (*)(const std::string &text);
using TCoreErrorOutput = void (*)(const std::string &text);
void SetCoreErrorBox(TCoreErrorBox f);
void SetCoreErrorOutput(TCoreErrorOutput f);
void CoreErrorBox(const std::string &text);
void CoreErrorOutput(const std::string &text);

// The unit's start (clock divisors and the clock's debug line) and end (frees
// the instrument address table and clears the cached computer name).
void StartHWUtilsText();
void StopHWUtilsText();
void ClearHWUtilsTextTexts();
