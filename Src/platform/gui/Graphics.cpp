// Colour names and conversions, and the font substitution table.
#include "gui/Graphics.h"

#include "rtl/SysUtils.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>

#include <mutex>

namespace {

struct ColorName {
  TColor color;
  const char *name;
};

// The order decides which name a colour with two names gets (clSilver, not clLtGray).
const ColorName kColorNames[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"},
    {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},
    {clMedGray, "clMedGray"},
    {clActiveBorder, "clActiveBorder"},
    {clActiveCaption, "clActiveCaption"},
    {clAppWorkSpace, "clAppWorkSpace"},
    {clBackground, "clBackground"},
    {clBtnFace, "clBtnFace"},
    {clBtnHighlight, "clBtnHighlight"},
    {clBtnShadow, "clBtnShadow"},
    {clBtnText, "clBtnText"},
    {clCaptionText, "clCaptionText"},
    {clDefault, "clDefault"},
    {clGradientActiveCaption, "clGradientActiveCaption"},
    {clGradientInactiveCaption, "clGradientInactiveCaption"},
    {clGrayText, "clGrayText"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clHotLight, "clHotLight"},
    {clInactiveBorder, "clInactiveBorder"},
    {clInactiveCaption, "clInactiveCaption"},
    {clInactiveCaptionText, "clInactiveCaptionText"},
    {clInfoBk, "clInfoBk"},
    {clInfoText, "clInfoText"},
    {clMenu, "clMenu"},
    {clMenuBar, "clMenuBar"},
    {clMenuHighlight, "clMenuHighlight"},
    {clMenuText, "clMenuText"},
    {clNone, "clNone"},
    {clScrollBar, "clScrollBar"},
    {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},
    {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"},
    {clWindowText, "clWindowText"},
    {clLtGray, "clLtGray"},
    {clDkGray, "clDkGray"},
};

constexpr int kSystemColorCount = 31;

// Windows' default system colours, index by index (0x00BBGGRR).
const TColor kDefaultSystemColors[kSystemColorCount] = {
    0xC8C8C8, // scroll bar
    0x000000, // desktop
    0xD1B499, // active caption
    0xDBCDBF, // inactive caption
    0xF0F0F0, // menu
    0xFFFFFF, // window
    0x646464, // window frame
    0x000000, // menu text
    0x000000, // window text
    0x000000, // caption text
    0xB4B4B4, // active border
    0xFCF7F4, // inactive border
    0xABABAB, // application work space
    0xFF9933, // highlight
    0xFFFFFF, // highlight text
    0xF0F0F0, // button face
    0xA0A0A0, // button shadow
    0x6D6D6D, // grey text
    0x000000, // button text
    0x544E43, // inactive caption text
    0xFFFFFF, // button highlight
    0x696969, // 3D dark shadow
    0xE3E3E3, // 3D light
    0x000000, // info text
    0xE1FFFF, // info background
    0x000000, // (unused)
    0xCC6600, // hot light
    0xEAD1B9, // gradient active caption
    0xF2E4D7, // gradient inactive caption
    0xFF9933, // menu highlight
    0xF0F0F0, // menu bar
};

struct PaletteEntry {
  QPalette::ColorGroup group;
  QPalette::ColorRole role;
};

// The palette role that plays each system colour's part in a Qt style.
const PaletteEntry kPaletteRoles[kSystemColorCount] = {
    {QPalette::Active, QPalette::Button},          // scroll bar
    {QPalette::Active, QPalette::Dark},            // desktop
    {QPalette::Active, QPalette::Highlight},       // active caption
    {QPalette::Inactive, QPalette::Button},        // inactive caption
    {QPalette::Active, QPalette::Window},          // menu
    {QPalette::Active, QPalette::Base},            // window
    {QPalette::Active, QPalette::Shadow},          // window frame
    {QPalette::Active, QPalette::WindowText},      // menu text
    {QPalette::Active, QPalette::Text},            // window text
    {QPalette::Active, QPalette::HighlightedText}, // caption text
    {QPalette::Active, QPalette::Window},          // active border
    {QPalette::Inactive, QPalette::Window},        // inactive border
    {QPalette::Active, QPalette::Dark},            // application work space
    {QPalette::Active, QPalette::Highlight},       // highlight
    {QPalette::Active, QPalette::HighlightedText}, // highlight text
    {QPalette::Active, QPalette::Button},          // button face
    {QPalette::Active, QPalette::Mid},             // button shadow
    {QPalette::Disabled, QPalette::Text},          // grey text
    {QPalette::Active, QPalette::ButtonText},      // button text
    {QPalette::Inactive, QPalette::WindowText},    // inactive caption text
    {QPalette::Active, QPalette::Light},           // button highlight
    {QPalette::Active, QPalette::Shadow},          // 3D dark shadow
    {QPalette::Active, QPalette::Midlight},        // 3D light
    {QPalette::Active, QPalette::ToolTipText},     // info text
    {QPalette::Active, QPalette::ToolTipBase},     // info background
    {QPalette::Active, QPalette::WindowText},      // (unused)
    {QPalette::Active, QPalette::Link},            // hot light
    {QPalette::Active, QPalette::Highlight},       // gradient active caption
    {QPalette::Inactive, QPalette::Button},        // gradient inactive caption
    {QPalette::Active, QPalette::Highlight},       // menu highlight
    {QPalette::Active, QPalette::Window},          // menu bar
};

bool HasGuiApplication() {
  return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

bool AsciiSameText(std::string_view a, const char *b) {
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n)
    return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y + 32);
    if (x != y)
      return false;
  }
  return true;
}

} // namespace

bool ColorToIdent(TColor color, std::string &ident) {
  color = NormalizeColor(color);
  for (const ColorName &c : kColorNames) {
    if (c.color == color) {
      ident = c.name;
      return true;
    }
  }
  return false;
}

bool IdentToColor(std::string_view ident, TColor &color) {
  for (const ColorName &c : kColorNames) {
    if (AsciiSameText(ident, c.name)) {
      color = c.color;
      return true;
    }
  }
  return false;
}

std::string ColorToString(TColor color) {
  std::string ident;
  if (ColorToIdent(color, ident))
    return ident;
  return "$" + IntToHex(static_cast<uint32_t>(color), 8);
}

TColor StringToColor(std::string_view text) {
  TColor color;
  if (IdentToColor(text, color))
    return color;
  return NormalizeColor(StrToInt(text));
}

TColor DefaultSystemColor(int index) {
  return index >= 0 && index < kSystemColorCount ? kDefaultSystemColors[index] : clBlack;
}

TColor ColorToRGB(TColor color) {
  color = NormalizeColor(color);
  if (color >= 0)
    return color;
  const int index = color & 0xFF;
  if ((static_cast<uint32_t>(color) & 0xFFFFFF00u) != 0xFF000000u || index >= kSystemColorCount)
    return clBlack;
  if (!HasGuiApplication())
    return kDefaultSystemColors[index];
  const PaletteEntry &e = kPaletteRoles[index];
  return QColorToColor(QGuiApplication::palette().color(e.group, e.role));
}

QColor ColorToQColor(TColor color) {
  color = NormalizeColor(color);
  if (color == clNone)
    return QColor(Qt::transparent);
  if (color == clDefault)
    return QColor();
  TColor rgb = ColorToRGB(color);
  return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

TColor QColorToColor(const QColor &color) {
  if (!color.isValid())
    return clDefault;
  if (color.alpha() == 0)
    return clNone;
  QColor rgb = color.toRgb();
  return RGBToColor(rgb.red(), rgb.green(), rgb.blue());
}

// ------------------------------------------------------------------ fonts
namespace {

struct FontSubstitute {
  const char *windowsName;
  const char *first;
  const char *second;
};

const FontSubstitute kFontSubstitutes[] = {
    {"Tahoma", "Liberation Sans", "DejaVu Sans"},
    {"MS Sans Serif", "Liberation Sans", "DejaVu Sans"},
    {"Arial", "Liberation Sans", "DejaVu Sans"},
    {"Courier New", "Liberation Mono", "DejaVu Sans Mono"},
    {"Lucida Console", "DejaVu Sans Mono", "Liberation Mono"},
    {"Times New Roman", "Liberation Serif", "DejaVu Serif"},
    {"MS Serif", "Liberation Serif", "DejaVu Serif"},
};

// Which of the substitute families are installed; the font database is asked
// once per family because listing the families is slow.
bool FamilyInstalled(const QString &family) {
  static std::mutex lock;
  static QHash<QString, bool> known;
  std::lock_guard<std::mutex> guard(lock);
  auto it = known.constFind(family);
  if (it != known.constEnd())
    return it.value();
  bool installed = QFontDatabase::families().contains(family, Qt::CaseInsensitive);
  known.insert(family, installed);
  return installed;
}

} // namespace

QString SubstituteFontFamily(const QString &windowsName) {
  for (const FontSubstitute &s : kFontSubstitutes) {
    if (windowsName.compare(QLatin1String(s.windowsName), Qt::CaseInsensitive) != 0)
      continue;
    const QString first = QString::fromLatin1(s.first);
    const QString second = QString::fromLatin1(s.second);
    if (!HasGuiApplication() || FamilyInstalled(first))
      return first;
    return FamilyInstalled(second) ? second : first;
  }
  return windowsName;
}

QFont MakeFont(const QString &windowsName, int pointSize) {
  QFont font(SubstituteFontFamily(windowsName));
  if (pointSize > 0)
    font.setPointSize(pointSize);
  return font;
}
