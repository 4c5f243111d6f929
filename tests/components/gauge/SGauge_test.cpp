// The gauge's setters and stored properties: angle reduction, lower bounds,
// the value path (clamping, the widened range, raw versus shown value), the
// text fallbacks and the legacy names older forms carry.
#include "gauge/SGauge.h"

#include "rtl/TypInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(GaugeSetters, AnglesStepsAndWidths) {
  struct Case {
    const char *what;
    float in;
    float out;
  };
  // SetAngleOffset reduces the angle modulo 360 and keeps its sign, so 450 reads 90 and -450 reads
  // -90, while 360 and 720 both read 0 and values already inside (-360, 360) are kept as they are.
  const Case angle[] = {{"450 reads 90", 450, 90}, {"-450 reads -90", -450, -90},
                        {"359 stays", 359, 359},   {"360 reads 0", 360, 0},
                        {"720 reads 0", 720, 0},   {"-30 stays", -30, -30}};
  for (const Case &c : angle) {
    TScadaGauge g;
    g.SetAngleOffset(c.in);
    EXPECT_FLOAT_EQ(g.AngleOffset(), c.out) << c.what;
  }
  // SetMaxAngle reduces into (0, 360] instead: 720 reads 360 rather than 0, and both 0 and -360
  // also read 360, so the sweep is never empty.
  const Case maxAngle[] = {{"450 reads 90", 450, 90},
                           {"720 reads 360", 720, 360},
                           {"0 reads 360", 0, 360},
                           {"-360 reads 360", -360, 360},
                           {"180 stays", 180, 180}};
  for (const Case &c : maxAngle) {
    TScadaGauge g;
    g.SetMaxAngle(c.in);
    EXPECT_FLOAT_EQ(g.MaxAngle(), c.out) << c.what;
  }
  // Each case holds a pointer to a setter and to its getter, so one loop can check the lower bound
  // of every integer property on a fresh gauge.
  struct IntCase {
    void (TScadaGauge::*set)(int);
    int (TScadaGauge::*get)() const;
    int in, out;
    const char *what;
  };
  // ScaleStep has a floor of 1 (0 and -5 read 1) and BorderWidth a floor of 0 (-3 reads 0). A
  // negative PenWidth is dropped, so the starting width 1 stays, while 0 is accepted.
  const IntCase ints[] = {
      {&TScadaGauge::SetScaleStep, &TScadaGauge::ScaleStep, 0, 1, "ScaleStep 0"},
      {&TScadaGauge::SetScaleStep, &TScadaGauge::ScaleStep, -5, 1, "ScaleStep -5"},
      {&TScadaGauge::SetScaleStep, &TScadaGauge::ScaleStep, 7, 7, "ScaleStep 7"},
      {&TScadaGauge::SetBorderWidth, &TScadaGauge::BorderWidth, -3, 0, "BorderWidth -3"},
      {&TScadaGauge::SetBorderWidth, &TScadaGauge::BorderWidth, 4, 4, "BorderWidth 4"},
      {&TScadaGauge::SetPenWidth, &TScadaGauge::PenWidth, -2, 1, "PenWidth -2 ignored"},
      {&TScadaGauge::SetPenWidth, &TScadaGauge::PenWidth, 0, 0, "PenWidth 0"},
      {&TScadaGauge::SetPenWidth, &TScadaGauge::PenWidth, 3, 3, "PenWidth 3"},
  };
  for (const IntCase &c : ints) {
    TScadaGauge g;
    (g.*c.set)(c.in);
    // The streamed label names the failing case, because every case runs through the same
    // expectation.
    EXPECT_EQ((g.*c.get)(), c.out) << c.what;
  }
}

TEST(GaugeDefaults, ConstructorValuesAndDeclaredDefaults) {
  TScadaGauge g;
  EXPECT_EQ(g.Kind(), gkVerticalBar);
  EXPECT_EQ(g.width(), 100);
  EXPECT_EQ(g.height(), 25);
  // The default format prints the value three wide with no decimals, then a literal percent sign,
  // so 50 shows as " 50%".
  EXPECT_EQ(g.TextFormat(), "%3.0f%%");
  EXPECT_EQ(g.ForeColor(), clBlue);
  EXPECT_EQ(g.BackColor(), clWhite);
  EXPECT_TRUE(g.Transparent());
  EXPECT_TRUE(g.IsCachedBuffer());
  // The raw value starts at 1.0, not at the bottom of the range.
  EXPECT_DOUBLE_EQ(g.RawValue(), 1.0);
  // IsCachedBuffer's declared default is the starting value, so a stored
  // False is written and survives.
  const QMetaObject *mo = g.metaObject();
  // The declared default sits in the class info under "default:IsCachedBuffer". Its value "1"
  // matches the constructor's true, so a stored False differs from the default and gets written.
  const int at = mo->indexOfClassInfo("default:IsCachedBuffer");
  ASSERT_GE(at, 0);
  EXPECT_STREQ(mo->classInfo(at).value(), "1");
  // Tag names are never stored, their IDs are.
  for (const char *name : {"TagName", "TagNameMin", "TagNameMax", "TagNameSetPoint"}) {
    const int p = mo->indexOfProperty(name);
    ASSERT_GE(p, 0) << name;
    EXPECT_FALSE(mo->property(p).isStored()) << name;
  }
  EXPECT_GE(mo->indexOfProperty("TagIDSetPoint"), 0);
}

TEST(GaugeLegacy, OldNamesAreReadAndDiscarded) {
  TScadaGauge g;
  // ReadLegacyProperty returns true for each old name it accepts and discards, and false for a
  // name it does not know, such as "Colour".
  for (const char *name : {"BorderStyle", "TransparentMode", "TransparentColor", "Progress"})
    EXPECT_TRUE(g.ReadLegacyProperty(name, QVariant(1))) << name;
  EXPECT_FALSE(g.ReadLegacyProperty("Colour", QVariant(1)));
  const QMetaObject *mo = g.metaObject();
  // None of the old names is a property any longer, so a saved form can read them but never writes
  // them back.
  for (const char *name : {"BorderStyle", "TransparentMode", "TransparentColor", "Progress"})
    EXPECT_LT(mo->indexOfProperty(name), 0) << name << " is never written";
}

TEST(GaugeValue, ClampRangeAndRawValue) {
  TScadaGauge g;
  // Value is clamped to the default 0..100 range while RawValue keeps the input, so 150 shows 100
  // and a percentage of 100.
  g.SetValue(150);
  EXPECT_DOUBLE_EQ(g.Value(), 100);
  EXPECT_DOUBLE_EQ(g.RawValue(), 150);
  EXPECT_DOUBLE_EQ(g.GetPercent(), 100);
  // With AsPercent off the text formats the raw value, so 151 prints as "151%" and not as the
  // clamped 100.
  g.SetAsPercent(false);
  g.SetValue(151);
  EXPECT_EQ(g.Text(), "151%") << "the raw value, before clamping";
  g.SetValue(-4);
  EXPECT_DOUBLE_EQ(g.Value(), 0);

  // An empty range with min and max both 5 is widened to 5..6, so 5.5 sits halfway: 50 percent,
  // printed " 50%".
  TScadaGauge e; // lo == hi widens to lo + 1
  e.SetMinValue(5);
  e.SetMaxValue(5);
  e.SetValue(5.5);
  EXPECT_DOUBLE_EQ(e.GetPercent(), 50);
  EXPECT_EQ(e.Text(), " 50%");

  // A reversed range is not swapped; the test only requires that the percentage for 50 comes out
  // at zero or below.
  TScadaGauge r; // lo > hi: negative percentages
  r.SetMinValue(100);
  r.SetMaxValue(0);
  r.SetValue(50);
  EXPECT_LE(r.GetPercent(), 0);
}

// The OnScale result is kept per input. A second SetValue(10) shows the first result, 10, even
// though factor is now 2, and only a new input, 20, runs the handler again and gives 40.
TEST(GaugeValue, OnScaleResultForTheSameInputIsNotShown) {
  TScadaGauge g;
  double factor = 1;
  g.OnScale = [&](QObject *, const TVariant &v) { return TVariant(v.AsDouble() * factor); };
  g.SetValue(10);
  EXPECT_DOUBLE_EQ(g.Value(), 10);
  factor = 2;
  g.SetValue(10);
  EXPECT_DOUBLE_EQ(g.Value(), 10);
  g.SetValue(20);
  EXPECT_DOUBLE_EQ(g.Value(), 40);
}

TEST(GaugeText, FallbacksShowTheFormatItself) {
  struct Case {
    const char *format;
    double value;
    const char *text;
  };
  // A format without a value run is shown as written. So is a pattern that cannot take a real,
  // such as "%d". A fitting "%5.1f" formats 40 as " 40.0".
  const Case cases[] = {
      {"text", 40, "text"},                           // no value run
      {"%d items", 40, "%d items"},                   // a pattern that does not fit a real
      {"%5.1f", 40, " 40.0"},                         // a fitting one
      {"50%% of <<b> %%2F", 40, "50%% of <<b> %%2F"}, // made safe: no value run
  };
  for (const Case &c : cases) {
    TScadaGauge g;
    g.SetTextFormat(c.format);
    g.SetValue(c.value);
    EXPECT_EQ(g.Text(), c.text) << c.format;
  }
  TScadaGauge h;
  // When the OnTextFormat handler throws EConvertError, the shown text falls back to the format
  // string itself.
  h.OnTextFormat = [](QObject *, std::string &t, const TVariant &) {
    throw EConvertError("no");
    t = "x";
  };
  h.SetValue(3);
  EXPECT_EQ(h.Text(), h.TextFormat());
}

TEST(GaugeText, SafeHelperTextRoundTrips) {
  // PlainTextToFormat turns plain text into a format whose items join back to the original,
  // percent signs and angle brackets included, whatever the value.
  const std::string safe = PlainTextToFormat("50% of <b> %2F");
  TScadaGauge g;
  g.SetTextFormat(safe);
  g.SetValue(37);
  const TTextFormater &f = g.Formater();
  std::string shown;
  // Joining every item's Text gives the text as it would be shown.
  for (int i = 0; i < f.Count(); ++i)
    shown += f.Items(i)->Text;
  EXPECT_EQ(shown, "50% of <b> %2F");
}

} // namespace
