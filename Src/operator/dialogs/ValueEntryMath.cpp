/*
 * Pure arithmetic behind the value dialogs, with nothing shown on screen: scale divisions, prompt
 * fitting, keypad key cells and sign toggling. These can be changed and checked without opening a
 * window.
 */
#include "dialogs/ValueEntryMath.h"

#include <cmath>

std::optional<int> ScaleDivisions(double low, double high, double step) {
  // No step counts as ten steps, which sends the range to the divisor search.
  const double steps = step > 0 ? (high - low) / step : 10;
  // Example: 0..100 with step 25 gives 4 divisions.
  if (steps <= 5) {
    const double n = std::nearbyint(steps);
    // Fewer than one step, or NaN, gives no divisions.
    if (!(n >= 1))
      return std::nullopt;
    return static_cast<int>(n);
  }
  double r = high - low;
  if (!(r > 0) || !std::isfinite(r))
    return std::nullopt;
  // Example: a range of 0.3 becomes 3, then 30.
  while (r < 10)
    r *= 10;
  // r × 10 drifts in binary (0.3 gives 30.000000000000004): a quotient
  // within a billionth of r of a whole number counts as whole.
  std::optional<int> found;
  // Each match overwrites the last, so the smallest divisor wins. For 30, the divisors 6, 5 and 3
  // match and the result is 3.
  for (int n = 7; n >= 3; --n) {
    const double q = r / n;
    if (std::fabs(q - std::nearbyint(q)) <= 1e-9 * r)
      found = n;
  }
  return found;
}

TPromptFit FitPrompt(const QString &name, QSize label, TPromptFont start, QChar separator,
                     const TTextMeasurer &measure) {
  TPromptFit fit{name, start, false};
  fit.Font.WordWrap = false;
  auto fits = [&] {
    const QSize need = measure(fit.Text, fit.Font, label.width());
    return need.width() <= label.width() && need.height() <= label.height();
  };
  if (fits())
    return fit;
  const int cut = name.lastIndexOf(separator);
  fit.Text = name;
  fit.Text.insert(cut < 0 ? 0 : cut + 1, QChar('\r'));
  const int rememberedSize = start.Size;
  const bool rememberedBold = start.Bold;
  // Shrinks one point at a time and drops bold at 8. At 6 it turns on word wrap and restarts from
  // the starting font; reaching 6 again ends the loop. A starting size of 5 or less skips the loop
  // entirely and sets no hint.
  while (fit.Font.Size > 5) {
    if (fits())
      break;
    fit.Hint = true;
    --fit.Font.Size;
    if (fit.Font.Size <= 8)
      fit.Font.Bold = false;
    if (fit.Font.Size <= 6) {
      if (fit.Font.WordWrap)
        break;
      fit.Font.WordWrap = true;
      fit.Font.Size = rememberedSize;
      fit.Font.Bold = rememberedBold;
    }
  }
  return fit;
}

QRect KeyPadButtonRect(int panelWidth, int index) {
  // Example: a panel 200 wide gives keys 44×33, and key 5 (column 1, row 1) sits at (52, 41).
  const int bw = KeyPadButtonWidth(panelWidth), bh = KeyPadButtonHeight(panelWidth);
  return QRect((index % 4) * (bw + KeyPadMargin) + KeyPadMargin,
               (index / 4) * (bh + KeyPadMargin) + KeyPadMargin, bw, bh);
}

QString KeyPadToggleSign(const QString &text, bool &moved) {
  moved = false;
  if (text.startsWith('-'))
    return QChar('+') + text.mid(1);
  if (text.startsWith('+'))
    return QChar('-') + text.mid(1);
  if (!text.contains('-')) {
    moved = true;
    return QChar('-') + text;
  }
  return text;
}
