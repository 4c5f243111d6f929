// FormatFloat: a number through a picture mask ("0", "#", ".", ",", "E+",
// "E-", quoted text, up to three ";" sections for positive, negative and zero
// values), with "." as the decimal point whatever the locale. Masks come from
// forms, so every mask gives a text and none raises.
#pragma once

#include <string>
#include <string_view>

// An empty mask (or a value of 1e18 and beyond without an exponent part)
// gives FloatToStr; NaN and infinities give "NAN", "INF" and "-INF".
std::string FormatFloat(std::string_view mask, double value);
