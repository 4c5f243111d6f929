// Colour names and values, the conversion to Qt's colours and the font table.
#include "gui/Graphics.h"

#include "rtl/SysUtils.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>

namespace {

// clBtnFace is 0xFF00000F read as a signed 32-bit value, which gives -16777201; NormalizeColor
// turns the 0x8000000F form into it and leaves ordinary colours and clNone alone.
TEST(Colors, SpecialValues) {
  EXPECT_EQ(clBtnFace, -16777201);
  EXPECT_EQ(static_cast<uint32_t>(clBtnFace), 0xFF00000Fu);
  EXPECT_EQ(clNone, 0x1FFFFFFF);
  EXPECT_EQ(clDefault, 0x20000000);
  EXPECT_EQ(clScrollBar, static_cast<TColor>(0xFF000000u));
  EXPECT_EQ(clMenuBar, static_cast<TColor>(0xFF00001Eu));
  EXPECT_EQ(clInfoBk, static_cast<TColor>(0xFF000018u));
  // Red goes into the low byte and blue into the third, so 0x12, 0x34, 0x56 gives 0x563412.
  EXPECT_EQ(RGBToColor(0x12, 0x34, 0x56), 0x563412);
  EXPECT_EQ(NormalizeColor(static_cast<TColor>(0x8000000Fu)), clBtnFace);
  EXPECT_EQ(NormalizeColor(clRed), clRed);
  EXPECT_EQ(NormalizeColor(clNone), clNone);
}

TEST(Colors, NamesBothWays) {
  const struct {
    TColor color;
    const char *name;
  } cases[] = {
      {clBlack, "clBlack"},         {clRed, "clRed"},           {clBlue, "clBlue"},
      {clWhite, "clWhite"},         {clSilver, "clSilver"},     {clMoneyGreen, "clMoneyGreen"},
      {clSkyBlue, "clSkyBlue"},     {clCream, "clCream"},       {clMedGray, "clMedGray"},
      {clNone, "clNone"},           {clDefault, "clDefault"},   {clBtnFace, "clBtnFace"},
      {clScrollBar, "clScrollBar"}, {clInfoBk, "clInfoBk"},     {cl3DDkShadow, "cl3DDkShadow"},
      {clMenuBar, "clMenuBar"},     {clHotLight, "clHotLight"}, {clWindowText, "clWindowText"},
  };
  // Every name must convert to its value and back to the same name.
  for (const auto &c : cases) {
    EXPECT_EQ(ColorToString(c.color), c.name);
    EXPECT_EQ(StringToColor(c.name), c.color) << c.name;
  }
  // Values with no name are written as $ and eight hex digits; the 0x8000000F form is normalized
  // before the lookup, so it still gets clBtnFace's name.
  EXPECT_EQ(ColorToString(0x123456), "$00123456");
  EXPECT_EQ(ColorToString(static_cast<TColor>(0xFF000019u)), "$FF000019"); // unnamed index 25
  EXPECT_EQ(ColorToString(static_cast<TColor>(0x8000000Fu)), "clBtnFace"); // older form
  // Name lookup ignores case, clLtGray is read as clSilver, and numbers may be $ hex, signed
  // decimal or 0x hex; 0xFF00000F and 0x8000000F, in any of these forms, both give clBtnFace.
  EXPECT_EQ(StringToColor("clbtnface"), clBtnFace);
  EXPECT_EQ(StringToColor("CLRED"), clRed);
  EXPECT_EQ(StringToColor("clLtGray"), clSilver);
  EXPECT_EQ(StringToColor("$00FF0000"), clBlue);
  EXPECT_EQ(StringToColor("$FF00000F"), clBtnFace);
  EXPECT_EQ(StringToColor("-16777201"), clBtnFace);
  EXPECT_EQ(StringToColor("-2147483633"), clBtnFace); // 0x8000000F
  EXPECT_EQ(StringToColor("255"), clRed);
  EXPECT_EQ(StringToColor("0x563412"), 0x563412);
  // Empty text, an unknown name, a bare word and a bad hex digit each raise EConvertError rather
  // than giving a default colour.
  for (const char *bad : {"", "clNoSuchColour", "red", "$1G"})
    EXPECT_THROW(StringToColor(bad), EConvertError) << bad;

  std::string ident;
  // The Ident functions return false instead of throwing, both for an unnamed value and for a $
  // form that StringToColor accepts.
  EXPECT_FALSE(ColorToIdent(0x123456, ident));
  TColor color = 0;
  EXPECT_FALSE(IdentToColor("$00FF0000", color));
}

TEST(Colors, SystemColoursComeFromThePalette) {
  // Palette colours need a QGuiApplication, hence the ASSERT; clGrayText is compared with the
  // Disabled group's text role and the others with Active roles.
  ASSERT_NE(qobject_cast<QGuiApplication *>(QCoreApplication::instance()), nullptr);
  const QPalette pal = QGuiApplication::palette();
  const struct {
    TColor color;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
  } cases[] = {
      {clBtnFace, QPalette::Active, QPalette::Button},
      {clWindow, QPalette::Active, QPalette::Base},
      {clWindowText, QPalette::Active, QPalette::Text},
      {clHighlight, QPalette::Active, QPalette::Highlight},
      {clInfoBk, QPalette::Active, QPalette::ToolTipBase},
      {clGrayText, QPalette::Disabled, QPalette::Text},
  };
  for (const auto &c : cases) {
    const QColor q = pal.color(c.group, c.role);
    EXPECT_EQ(ColorToRGB(c.color), RGBToColor(q.red(), q.green(), q.blue()))
        << ColorToString(c.color);
    EXPECT_EQ(ColorToQColor(c.color).rgb(), q.rgb()) << ColorToString(c.color);
  }
  // ColorToRGB normalizes the 0x8000000F form, returns ordinary RGB values unchanged and passes
  // clNone through.
  EXPECT_EQ(ColorToRGB(static_cast<TColor>(0x8000000Fu)), ColorToRGB(clBtnFace));
  EXPECT_EQ(ColorToRGB(clRed), clRed);
  EXPECT_EQ(ColorToRGB(clNone), clNone);
  // 15 and 24 are the low bytes of clBtnFace (0xFF00000F) and clInfoBk (0xFF000018), so
  // DefaultSystemColor is keyed by that index.
  EXPECT_EQ(DefaultSystemColor(15), 0xF0F0F0);
  EXPECT_EQ(DefaultSystemColor(5), 0xFFFFFF);
  EXPECT_EQ(DefaultSystemColor(24), 0xE1FFFF);
}

TEST(Colors, QColorConversion) {
  EXPECT_EQ(ColorToQColor(clRed), QColor(255, 0, 0));
  EXPECT_EQ(ColorToQColor(clBlue), QColor(0, 0, 255));
  EXPECT_EQ(ColorToQColor(0x563412), QColor(0x12, 0x34, 0x56));
  // clNone becomes a fully transparent colour and clDefault an invalid QColor, and QColorToColor
  // maps both back; a colour built as HSV is turned into RGB first, so hue 0 at full saturation
  // and value gives clRed.
  EXPECT_EQ(ColorToQColor(clNone).alpha(), 0);
  EXPECT_FALSE(ColorToQColor(clDefault).isValid());
  EXPECT_EQ(QColorToColor(QColor(0x12, 0x34, 0x56)), 0x563412);
  EXPECT_EQ(QColorToColor(QColor()), clDefault);
  EXPECT_EQ(QColorToColor(QColor(Qt::transparent)), clNone);
  EXPECT_EQ(QColorToColor(QColor::fromHsv(0, 255, 255)), clRed);
  // Round trips must be exact, including a colour whose three channel bytes are small and all
  // different.
  for (TColor c : {clBlack, clWhite, clMoneyGreen, TColor{0x010203}})
    EXPECT_EQ(QColorToColor(ColorToQColor(c)), c);
}

TEST(Fonts, WindowsFamiliesMapToInstalledOnes) {
  // The expected family depends on the fonts installed, so each one is picked here the way the
  // substitution is expected to pick it: Liberation first, else DejaVu, except Lucida Console,
  // which tries DejaVu Sans Mono first.
  const QStringList families = QFontDatabase::families();
  auto installed = [&](const QString &f) { return families.contains(f, Qt::CaseInsensitive); };
  const QString sans = installed("Liberation Sans") ? "Liberation Sans" : "DejaVu Sans";
  const QString mono = installed("Liberation Mono") ? "Liberation Mono" : "DejaVu Sans Mono";
  const QString console = installed("DejaVu Sans Mono") ? "DejaVu Sans Mono" : "Liberation Mono";
  // The lowercase "tahoma" shows that matching ignores case, and a family not in the table passes
  // through unchanged.
  for (const char *name : {"Tahoma", "MS Sans Serif", "Arial", "tahoma"})
    EXPECT_EQ(SubstituteFontFamily(name), sans) << name;
  EXPECT_EQ(SubstituteFontFamily("Courier New"), mono);
  EXPECT_EQ(SubstituteFontFamily("Lucida Console"), console);
  for (const char *name : {"Times New Roman", "MS Serif"})
    EXPECT_EQ(SubstituteFontFamily(name),
              installed("Liberation Serif") ? "Liberation Serif" : "DejaVu Serif")
        << name;
  EXPECT_EQ(SubstituteFontFamily("Some Other Font"), "Some Other Font");

  // MakeFont applies the same substitution to the family and keeps the point size.
  const QFont f = MakeFont("Tahoma", 12);
  EXPECT_EQ(f.family(), sans);
  EXPECT_EQ(f.pointSize(), 12);
}

} // namespace
