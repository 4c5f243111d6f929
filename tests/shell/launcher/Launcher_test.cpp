// The launcher's computed pieces: portal and help addresses, the version
// marker, the status-bar layout, the failover's next server and how a page
// load ended, progress steps, plant-list version dates, node hints and the
// ping address rule.
#include "launcher/Browser.h"
#include "launcher/IPListForm.h"
#include "launcher/LauncherMainForm.h"
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

namespace {

// Builds one plant with `count` servers. Each server is owned by `Plant.Servers`, and `Servers`
// keeps the raw pointers that `Add` returns. Each server's `Factory` points at this object's own
// `Plant`, so a copied or moved `TPlant` would leave its servers pointing at the old plant.
struct TPlant {
  TFactoryItem Plant;
  std::vector<TServerItem *> Servers;
  explicit TPlant(int count) {
    Plant.name = "P";
    Plant.language = "UK";
    // Every row of the address table resets this field, so this is only the starting value.
    Plant.InternetIPfix = "0";
    for (int i = 0; i < count; ++i) {
      auto s = std::make_unique<TServerItem>();
      s->name = QString("S%1").arg(i + 1);
      s->ip_pc = QString("10.0.0.%1").arg(i + 1);
      s->port_http = "8080";
      s->port_http_ext = "8443";
      // The mixed case shows up in the mode-2 rows: `Plant.Example.COM` becomes
      // `plant.example.com`.
      s->website = "Plant.Example.COM";
      s->Factory = &Plant;
      Servers.push_back(Plant.Servers.Add(std::move(s)));
    }
  }
};

} // namespace

TEST(LauncherAddress, PortalAndNavigationTable) {
  TPlant p(1);
  TServerItem *s = p.Servers[0];
  struct {
    const TServerItem *server;
    int mode;
    const char *redefine, *fix;
    const char *address, *navigation;
  } cases[] = {
      {s, 0, "", "0", "http://10.0.0.1:8080", "http://10.0.0.1:8080?Torvasso=2.1"},
      {s, 1, "", "0", "http://10.0.0.1:8080", "http://10.0.0.1:8080?Torvasso=2.1&RemoteAddr=0"},
      {s, 2, "", "0", "http://plant.example.com:8443",
       "http://plant.example.com:8443?Torvasso=2.1&RemoteAddr=1"},
      {s, 2, "", "1", "http://plant.example.com",
       "http://plant.example.com?Torvasso=2.1&RemoteAddr=1"},
      {s, 1, "  HTTP://gw.local/portal ", "0", "HTTP://gw.local/portal",
       "HTTP://gw.local/portal?Torvasso=2.1&RemoteAddr=0"},
      {s, 1, "gw.local:81", "0", "http://gw.local:81",
       "http://gw.local:81?Torvasso=2.1&RemoteAddr=0"},
      {s, 1, "gw/p?x=1", "0", "http://gw/p?x=1", "http://gw/p?x=1&Torvasso=2.1&RemoteAddr=0"},
      {s, 1, "gw/p#top", "0", "http://gw/p#top", "http://gw/p?Torvasso=2.1&RemoteAddr=0#top"},
      {nullptr, 1, " gw ", "0", "http://gw", "http://gw?Torvasso=2.1&RemoteAddr=0"},
      {nullptr, 1, "", "0", "", ""},
  };
  // The plant field is set before each row because rows 3 and 4 differ only in it.
  for (const auto &t : cases) {
    p.Plant.InternetIPfix = t.fix;
    std::string a = PortalAddress(t.server, t.mode, t.redefine);
    EXPECT_EQ(a, t.address) << t.redefine << " mode " << t.mode;
    // The navigation address is only checked for a non-empty portal address; the last row, with no
    // server and no redefine, gives an empty one.
    if (!a.empty()) {
      // From the table, mode 0 adds no `RemoteAddr`, mode 1 adds `RemoteAddr=0` and mode 2 adds
      // `RemoteAddr=1`.
      EXPECT_EQ(NavigationAddress(a, RemoteAddrQuery(t.mode)), t.navigation) << t.redefine;
    }
  }
  EXPECT_EQ(RemoteAddrQuery(0), "");
  EXPECT_EQ(RemoteAddrQuery(-1), "");
  // A non-numeric fix makes mode 2 throw `EConvertError` instead of falling back to a default.
  p.Plant.InternetIPfix = "x";
  EXPECT_THROW(PortalAddress(s, 2, ""), EConvertError);
  EXPECT_EQ(AddressWithoutQuery("http://gw/p?x=1"), "http://gw/p");
}

TEST(LauncherAddress, VersionMarkerAndHelp) {
  EXPECT_EQ(WithVersionMarker("http://h/a"), "http://h/a?Torvasso=2.1");
  EXPECT_EQ(WithVersionMarker("http://h/a?b=1#f"), "http://h/a?b=1&Torvasso=2.1#f");
  // The marker is not added again when the address already contains it, even inside another
  // parameter's value.
  EXPECT_EQ(WithVersionMarker("http://h/a?x=Torvasso=2.1"), "http://h/a?x=Torvasso=2.1");
  TPlant p(1);
  // The plant language is lower-cased into both `lang` and the anchor. With no server, both the
  // query and the anchor's language are left out.
  EXPECT_EQ(HelpAddress("http://h:1", p.Servers[0]),
            "http://h:1/Common/Doc/Scada/Torvasso/Torvasso.html?lang=uk#runed_uk");
  EXPECT_EQ(HelpAddress("http://gw", nullptr),
            "http://gw/Common/Doc/Scada/Torvasso/Torvasso.html#runed_");
}

// The five panels fill the width: 75+190+262+303+170 = 1000. Buttons are 4 pixels shorter than the
// bar (19 → 15) and follow each other with 2-pixel gaps, e.g. 269+60+2 = 331. The gauge is 4
// narrower than the fourth panel in both rows (303 → 299, 150 → 146).
TEST(LauncherStatusBar, LayoutTable) {
  const std::array<int, 4> buttons{60, 90, 70, 30};
  TStatusBarLayout l = LayoutStatusBar(1000, 19, buttons);
  EXPECT_EQ(l.PanelWidths, (std::array<int, 5>{75, 190, 262, 303, 170}));
  EXPECT_EQ(l.Buttons[0], QRect(269, 3, 60, 15));
  EXPECT_EQ(l.Buttons[1], QRect(331, 3, 90, 15));
  EXPECT_EQ(l.Buttons[2], QRect(423, 3, 70, 15));
  EXPECT_EQ(l.Buttons[3], QRect(495, 3, 30, 15));
  EXPECT_EQ(l.Gauge, QRect(530, 3, 299, 15));
  TStatusBarLayout narrow = LayoutStatusBar(500, 23, buttons);
  EXPECT_EQ(narrow.PanelWidths[3], 150);
  EXPECT_EQ(narrow.Gauge, QRect(530, 3, 146, 19));
}

// The next server is the one after the given one in the plant's list, wrapping to the first. A
// step of zero or less, a plant with a single server, or no server gives null.
TEST(LauncherFailover, NextServerTable) {
  TPlant three(3), one(1);
  EXPECT_EQ(FailoverServer(three.Servers[0], 1), three.Servers[1]);
  EXPECT_EQ(FailoverServer(three.Servers[2], 1), three.Servers[0]); // cyclic
  EXPECT_EQ(FailoverServer(three.Servers[0], 0), nullptr);
  EXPECT_EQ(FailoverServer(three.Servers[0], -1), nullptr);
  EXPECT_EQ(FailoverServer(one.Servers[0], 1), nullptr);
  EXPECT_EQ(FailoverServer(nullptr, 1), nullptr);
}

// Stopped loads and internal-domain failures count as `Stopped`. Connection and DNS failures count
// as `ErrorPage`. An HTTP status counts as `Page` unless the engine drew the page itself.
TEST(LauncherFailover, LoadEndTable) {
  using I = QWebEngineLoadingInfo;
  struct {
    I::LoadStatus Status;
    I::ErrorDomain Domain;
    int Code;
    bool EnginePage;
    TLoadEnd End;
  } cases[] = {
      // Esc, a refused program link, a download, a replacing navigation.
      {I::LoadStoppedStatus, I::InternalErrorDomain, -3, false, TLoadEnd::Stopped},
      {I::LoadFailedStatus, I::InternalErrorDomain, -3, false, TLoadEnd::Stopped},
      // No answer, a refused connection, an unknown host.
      {I::LoadFailedStatus, I::ConnectionErrorDomain, -102, true, TLoadEnd::ErrorPage},
      {I::LoadFailedStatus, I::DnsErrorDomain, -105, true, TLoadEnd::ErrorPage},
      // An error status: the server's own page, or the engine's for an empty body.
      {I::LoadFailedStatus, I::HttpStatusCodeDomain, 404, false, TLoadEnd::Page},
      {I::LoadFailedStatus, I::HttpStatusCodeDomain, 503, true, TLoadEnd::ErrorPage},
      {I::LoadSucceededStatus, I::HttpStatusCodeDomain, 200, false, TLoadEnd::Page},
  };
  for (const auto &c : cases)
    EXPECT_EQ(LoadEndOf(c.Status, c.Domain, c.Code, c.EnginePage), c.End)
        << c.Status << " " << c.Code;
}

// Value is p*100/max, e.g. 1/4 → 25. A zero or negative p or max hides the progress with value 0.
// Values above 100 are still shown, but only 111 asks to stop the browser, not 110.
TEST(LauncherProgress, StepTable) {
  struct {
    int p, max;
    bool show;
    double value;
    bool stop;
  } cases[] = {{50, 100, true, 50, false}, {1, 4, true, 25, false}, {0, 100, false, 0, false},
               {-1, 100, false, 0, false}, {5, 0, false, 0, false}, {110, 100, true, 110, false},
               {111, 100, true, 111, true}};
  for (const auto &t : cases) {
    TProgressStep s = ProgressStep(t.p, t.max);
    EXPECT_EQ(s.ShowProgress, t.show) << t.p << "/" << t.max;
    EXPECT_DOUBLE_EQ(s.Value, t.value) << t.p << "/" << t.max;
    EXPECT_EQ(s.StopBrowser, t.stop) << t.p << "/" << t.max;
  }
}

// Dates are accepted as day.month.year or year.month.day, with an optional time and surrounding
// spaces. Dashes, an impossible day or hour, words and empty text all give 0.
TEST(PlantListVersion, DatesAndVersionLines) {
  struct {
    const char *text;
    TDateTime want;
  } cases[] = {
      {"01.06.2024 12:00:00", EncodeDateTime(2024, 6, 1, 12, 0, 0, 0)},
      {"1.6.2024", EncodeDate(2024, 6, 1)},
      {"2024.06.01", EncodeDate(2024, 6, 1)},
      {"2024.06.01 08:30:15", EncodeDateTime(2024, 6, 1, 8, 30, 15, 0)},
      {" 31.12.2025 23:59:59 ", EncodeDateTime(2025, 12, 31, 23, 59, 59, 0)},
      {"2024-06-01", 0},
      {"32.01.2024", 0},
      {"01.06.2024 25:00:00", 0},
      {"latest", 0},
      {"", 0},
  };
  for (const auto &t : cases)
    EXPECT_DOUBLE_EQ(ParseListDate(t.text), t.want) << t.text;

  // The first line starting exactly `Version=` wins: 2024.01.02 beats the later 2025.01.01, and
  // `Version 2` is skipped for lacking `=`. CRLF line ends are handled.
  EXPECT_DOUBLE_EQ(TextListVersion("a=1\r\nVersion 2\r\nVersion=2024.01.02\r\nVersion=2025.01.01"),
                   EncodeDate(2024, 1, 2));
  EXPECT_DOUBLE_EQ(TextListVersion("version=2024.01.02\n"), 0); // exact case
  EXPECT_DOUBLE_EQ(TextListVersion("ActiveFactory=P\n"), 0);
  // An unreadable file gives 0, the same as a list without a version line.
  EXPECT_DOUBLE_EQ(FileListVersion("/nonexistent/GlobalFactory.php"), 0);
}

TEST(PlantListHint, OneLinePerPublishedProperty) {
  TPlant p(1);
  p.Servers[0]->caption = "Main";
  std::vector<std::string> lines = DescribeNodeObject(p.Servers[0]);
  // Each line pads the property name to 15 characters before `= value`, e.g. `caption` plus 8
  // spaces.
  ASSERT_EQ(lines.size(), 10u); // caption, name, then the eight server properties
  EXPECT_EQ(lines[0], "caption        = Main");
  EXPECT_EQ(lines[1], "name           = S1");
  EXPECT_EQ(lines[3], "ip_pc          = 10.0.0.1");
  // The server's own `InternetIPfix` is empty; the plant's "0" is not shown here.
  EXPECT_EQ(lines[9], "InternetIPfix  = ");
  EXPECT_TRUE(DescribeNodeObject(nullptr).empty());
}

// ASCII host names, IPv4 and IPv6 addresses pass. A leading hyphen, shell characters, spaces,
// empty text and non-ASCII letters are refused.
TEST(PlantListPing, AddressRuleAndArguments) {
  struct {
    const char *address;
    bool ok;
  } cases[] = {{"127.0.0.1", true}, {"plant.example.com", true},
               {"fe80::1", true},   {"srv-2", true},
               {"-f", false},       {"a;b", false},
               {"a b", false},      {"$(x)", false},
               {"", false},         {"сервер", false}};
  for (const auto &t : cases)
    EXPECT_EQ(PingAddressAllowed(t.address), t.ok) << t.address;
  // The `--` ends option parsing for `ping`, so the address that follows is taken as an operand.
  EXPECT_EQ(PingArguments("10.0.0.1"), (std::vector<std::string>{"-e", "ping", "--", "10.0.0.1"}));
}
