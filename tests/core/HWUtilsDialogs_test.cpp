// The computations behind the dialogs and window utilities: colours, screen
// placement, the remote-session test and the fixed tables.
#include "HWUtilsDialogs.h"

#include <QObject>
#include <gtest/gtest.h>
#include <map>

// HSLToColor takes hue, saturation and lightness on a 0..255 scale, and each channel is checked on
// its own so a failure prints the input triple. Hue 85 and 170 are a third and two thirds of 255.
TEST(HSL, ColourTable) {
  struct Case {
    int h, s, l;
    int r, g, b;
  } cases[] = {
      {0, 0, 255, 255, 255, 255}, // white
      {0, 255, 128, 255, 1, 1},   // pure red of full saturation, after rounding
      {0, 0, 0, 0, 0, 0},         {85, 255, 128, 1, 255, 1}, // green: hue 1/3
      {170, 255, 128, 1, 1, 255},                            // blue: hue 2/3
  };
  for (const Case &c : cases) {
    const TColor col = HSLToColor(c.h, c.s, c.l);
    EXPECT_EQ(GetRValue(col), c.r) << c.h << "," << c.s << "," << c.l;
    EXPECT_EQ(GetGValue(col), c.g) << c.h << "," << c.s << "," << c.l;
    EXPECT_EQ(GetBValue(col), c.b) << c.h << "," << c.s << "," << c.l;
  }
  // HSLToRGB takes fractions instead. Lightness 0.5 gives 127.5 per channel, which rounds to the
  // even 128.
  EXPECT_EQ(HSLToRGB(0, 0, 0.5), RGBToColor(128, 128, 128));
}

TEST(HSL, ComponentRoundsHalvesToEven) {
  struct Case {
    double v255;
    int expected;
  } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {126.5, 126}, {254.5, 254}, {2.4, 2}, {2.6, 3}};
  for (const Case &c : cases) {
    // With both ends equal, h = 0.3 falls in the 2h < 1 piece and returns the second end, so the
    // result is just v255 rounded. Halves go to the even neighbour: 1.5 and 2.5 both give 2, and
    // 0.5 gives 0.
    const double m = c.v255 / 255;
    EXPECT_EQ(HueToRGBComponent(m, m, 0.3), c.expected) << c.v255;
  }
  // The four pieces of the hue curve, and h brought into 0..1 once.
  EXPECT_EQ(HueToRGBComponent(0, 1, 1.0 / 12), 128); // 6h < 1: half way up
  EXPECT_EQ(HueToRGBComponent(0, 1, 0.4), 255);      // 2h < 1
  // (2/3 - 0.6) × 6 = 0.4, and 0.4 of 255 is 102.
  EXPECT_EQ(HueToRGBComponent(0, 1, 0.6), 102);      // 3h < 2: (2/3 - h) * 6
  EXPECT_EQ(HueToRGBComponent(0, 1, 0.9), 0);
  // 1.4 loses 1 and -0.6 gains 1, so both land on 0.4 in the 2h < 1 piece and give the second end.
  EXPECT_EQ(HueToRGBComponent(0, 1, 1.4), 255);
  EXPECT_EQ(HueToRGBComponent(0, 1, -0.6), 255);
}

namespace {

// One 1920×1080 monitor whose work area stops 40 pixels short of the bottom.
TScreenLayout OneMonitor() {
  TScreenLayout s;
  s.Desktop = QRect(0, 0, 1920, 1080);
  s.Monitors = {QRect(0, 0, 1920, 1080)};
  s.Primary = 0;
  s.PrimaryWorkArea = QRect(0, 0, 1920, 1040);
  return s;
}

} // namespace

TEST(PlaceOnScreen, CaseTable) {
  TScreenLayout right = OneMonitor(); // a second monitor right of the primary
  right.Desktop = QRect(0, 0, 3200, 1080);
  right.Monitors.push_back(QRect(1920, 0, 1280, 1024));
  TScreenLayout left = OneMonitor(); // a second monitor left of the primary
  left.Desktop = QRect(-1280, 0, 3200, 1080);
  left.Monitors.push_back(QRect(-1280, 0, 1280, 1024));
  TScreenLayout secondPrimary = right; // the right monitor is the primary one
  secondPrimary.Primary = 1;
  secondPrimary.PrimaryWorkArea = QRect(1920, 0, 1280, 984);

  // The desktop keeps the window 8 pixels inside its right and bottom edges, so 1920 - 300 - 8 =
  // 1612 and 1080 - 200 - 8 = 872. A reference point on a monitor also keeps it 1 pixel inside
  // that monitor, so 1920 - 300 - 1 = 1619 and 1024 - 200 - 1 = 823. On the primary monitor the
  // work area applies, so 1040 - 200 - 1 = 839. Left edges are raised to the desktop's, as -1500
  // becomes -1280.
  struct Case {
    const char *what;
    const TScreenLayout *screens;
    QSize size;
    QPoint p, ref, expected;
  } cases[] = {
      {"right edge of a 1920 desktop", nullptr, {300, 100}, {1800, 100}, {1800, 100}, {1612, 100}},
      {"fits: unchanged", nullptr, {300, 100}, {200, 300}, {200, 300}, {200, 300}},
      {"above and left of the desktop", nullptr, {300, 100}, {-50, -20}, {10, 10}, {0, 0}},
      {"bottom: desktop, then the task bar",
       nullptr,
       {300, 200},
       {100, 950},
       {100, 950},
       {100, 839}},
      {"reference on no monitor: desktop only",
       nullptr,
       {300, 200},
       {100, 950},
       {-10, -10},
       {100, 872}},
      {"second monitor right edge", &right, {300, 200}, {3100, 100}, {3100, 100}, {2892, 100}},
      {"second monitor bottom", &right, {300, 200}, {2000, 900}, {2000, 900}, {2000, 823}},
      {"pulled back onto the reference's monitor",
       &right,
       {300, 200},
       {1800, 100},
       {1850, 100},
       {1619, 100}},
      {"monitor left of the primary", &left, {300, 200}, {-100, 900}, {-100, 900}, {-301, 823}},
      {"desktop left edge raised", &left, {300, 200}, {-1500, 10}, {-1200, 10}, {-1280, 10}},
      {"primary's work area on the right",
       &secondPrimary,
       {300, 200},
       {2000, 900},
       {2000, 900},
       {2000, 783}},
  };
  const TScreenLayout one = OneMonitor();
  for (const Case &c : cases) {
    const TScreenLayout &s = c.screens ? *c.screens : one;
    EXPECT_EQ(PlaceOnScreen(s, c.size, c.p, c.ref), c.expected) << c.what;
  }
}

TEST(IsRemoteSession, EnvironmentTable) {
  struct Case {
    std::map<std::string, std::string> env;
    bool remote;
  } cases[] = {
      {{}, false},
      {{{"DISPLAY", ":0"}}, false},
      {{{"DISPLAY", "unix:0.0"}}, false},
      {{{"DISPLAY", "myhost:0"}}, false}, // this computer by name
      {{{"DISPLAY", "localhost:0"}}, false},
      {{{"DISPLAY", "other.example:0"}}, true},
      {{{"DISPLAY", ":0"}, {"SSH_CONNECTION", "10.0.0.1 5000 10.0.0.2 22"}}, true},
      {{{"SSH_CONNECTION", ""}}, false},
      {{{"XRDP_SESSION", "1"}}, true},
      {{{"SESSIONNAME", "RDP-Tcp#3"}}, true},
      {{{"SESSIONNAME", "Console"}}, false},
  };
  for (const Case &c : cases) {
    // get answers from the row's map and gives nullptr for a name the map lacks, as an unset
    // variable reads.
    auto get = [&c](const char *name) -> const char * {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    std::string shown;
    for (auto &[k, v] : c.env)
      shown += k + "=" + v + " ";
    // The computer's name is passed as MyHost, so myhost:0 counts as local and the host part is
    // matched without regard to case. An empty SSH_CONNECTION counts as absent, but a set one
    // makes the session remote even with a local DISPLAY.
    EXPECT_EQ(IsRemoteSessionEnv(get, "MyHost"), c.remote) << shown;
  }
}

TEST(MessageBoxTable, TranslatedCaptions) {
  const std::map<int, std::string> expected = {{IDOK, "OK"},
                                               {IDYES, "Так"},
                                               {IDNO, "Ні"},
                                               {IDCANCEL, "Відміна"},
                                               {IDRETRY, "Повторити"},
                                               {IDABORT, "Перервати"},
                                               {IDIGNORE, "Iгнорувати"},
                                               {IDCLOSE, "Закрити"},
                                               {IDHELP, "Допомога"}};
  for (auto &[id, caption] : expected)
    EXPECT_EQ(TranslatedButtonCaption(id), caption) << id;
  EXPECT_EQ(TranslatedButtonCaption(IDIGNORE)[0], 'I'); // a Latin capital I
  // An id outside the table, such as IDTRYAGAIN, gives an empty caption.
  EXPECT_EQ(TranslatedButtonCaption(IDTRYAGAIN), "");
  EXPECT_EQ(IDOK, 1);
  EXPECT_EQ(IDHELP, 9);
}

// The names are matched by exact spelling: TFidnRefForm is in the list and TFindRefForm is not, so
// each entry must be kept letter for letter.
TEST(RuntimeWindows, ThirtyClassNamesAsWritten) {
  const auto &names = RuntimeWindowClassNames();
  EXPECT_EQ(names.size(), 30u);
  EXPECT_NE(std::find(names.begin(), names.end(), "TFidnRefForm"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "TFindRefForm"), names.end());
  EXPECT_EQ(names.front(), "TMemoryViewForm");
  EXPECT_EQ(names.back(), "TChatForm");
}

// Each channel drops by 24 and stops at 0: 240 gives 216, 30 gives 6, and 20 or 10 give 0.
TEST(MenuColours, IconColumnIsMenuColourLess24PerChannel) {
  struct Case {
    TColor menu, column;
  } cases[] = {
      {RGBToColor(240, 240, 240), RGBToColor(216, 216, 216)},
      // One channel below 24 stays at 0 and borrows nothing from the next.
      {RGBToColor(10, 240, 240), RGBToColor(0, 216, 216)},
      {RGBToColor(240, 20, 30), RGBToColor(216, 0, 6)},
      {RGBToColor(0, 0, 0), RGBToColor(0, 0, 0)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(MenuIconColumnColor(c.menu), c.column) << std::hex << c.menu;
  EXPECT_EQ(MenuHighlightColor, RGBToColor(145, 201, 247));
  EXPECT_EQ(MenuBarHighlightColor, RGBToColor(204, 232, 255));
  EXPECT_EQ(MenuBorderColor, RGBToColor(113, 169, 215));
}
