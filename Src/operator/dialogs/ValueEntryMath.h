// What the value dialogs compute without a window: the scale's divisions
// over a tag's range, the fitting of a long tag name into the prompt label,
// the keypad's key geometry and its sign key.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

// The scale's divisions for low..high with step (0: none): the steps when
// there are five or fewer, else the smallest of 7..3 dividing the range
// (scaled by ten until at least 10); nothing when none divides.
std::optional<int> ScaleDivisions(double low, double high, double step);

// One state of the prompt label while fitting.
struct TPromptFont {
  int Size = 0;
  bool Bold = true;
  bool WordWrap = false;
};
// Measures text in the font as one line (wordWrap off) or broken into words
// within width; answers the needed rectangle's size.
using TTextMeasurer =
    std::function<QSize(const QString &text, const TPromptFont &font, int width)>;
struct TPromptFit {
  QString Text;
  TPromptFont Font;
  bool Hint = false; // the whole name goes to the label's hint
};
// Fits name into a label of that size starting from the label's font. The
// break goes after the last separator (at the front without one); it shows
// only once word wrap is on, as the one-line measure counts it as a glyph.
TPromptFit FitPrompt(const QString &name, QSize label, TPromptFont start, QChar separator,
                     const TTextMeasurer &measure);

// The keypad over a panel W wide: margin 4, key i of 16 at its cell.
constexpr int KeyPadMargin = 4;
inline int KeyPadButtonWidth(int panelWidth) {
  return (panelWidth - 2 * KeyPadMargin) / 4 - KeyPadMargin;
}
inline int KeyPadButtonHeight(int panelWidth) {
  return 3 * KeyPadButtonWidth(panelWidth) / 4;
}
inline int KeyPadHeight(int panelWidth) {
  return 4 * (KeyPadButtonHeight(panelWidth) + KeyPadMargin) + KeyPadMargin;
}
QRect KeyPadButtonRect(int panelWidth, int index);
// The sign key: "-x" -> "+x", "+x" -> "-x", a text without "-" gets one in
// front (moved true), anything else stays.
QString KeyPadToggleSign(const QString &text, bool &moved);

