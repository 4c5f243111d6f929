// The global macro list from a loopback web server: fetched once, by the
// first hint after a system device exists, in the code page, applied and
// stored; a failed fetch keeps the list; the address forms.
#include "../core/tags/TagTestPlant.h"

#include "HWUtilsFiles.h"
#include "HttpTestServer.h"
#include "TestEnv.h"
#include "engine/HWSystemDevice.h"
#include "hints/HTMLParser.h"
#include "hints/HintManager.h"
#include "net/HWUtilsDownload.h"
#include "rtl/CodePage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace tagtest;

namespace {

// The macro file is written in the ANSI code page. The URL is set while no system device exists,
// so the load stays pending and the server sees no request.
TEST(MacroListDownload, FirstHintFetchesOnceAppliesAndStores) {
  scada_test::ClearProxyVariables();
  const std::string root = scada_test::MakeTempDir("macros");
  scada_test::WriteFileBytes(root + "macros.txt",
                             Utf8ToAnsi("<OK> <b>Добре</b>\r\n<BAD> Погано\r\n"));
  scada_test::THttpTestServer server(root);
  const std::string url = server.Url("/macros.txt");

  THinterProperties *g = GlobalHinterProperties();
  g->SetMacrosList(TStringList());
  g->SetMacrosListURL(url); // no system device yet: the load waits
  EXPECT_TRUE(g->LoadPending());
  EXPECT_EQ(server.CountRequests("GET", "/macros.txt"), 0);

  // Creating the plant supplies the system device. The first hint layout then runs the pending
  // load, which makes exactly one request and keeps both lines of the list.
  auto plant = std::make_unique<TTagPlant>();
  TMainFormDouble main;
  TScadaHintWindow window;
  window.CalcHintRect(1000, "<OK>", nullptr);
  EXPECT_EQ(server.CountRequests("GET", "/macros.txt"), 1);
  ASSERT_EQ(g->MacrosList().Count(), 2);
  EXPECT_EQ(g->MacrosList()[0], "<OK> <b>Добре</b>");
  // The fetched file is kept as Photo/macros.txt under the data directory, and the list is written
  // into the hinter settings file, Cyrillic text included.
  EXPECT_TRUE(scada_test::ReadFileBytes(GetScadaDataDir() + "Photo/macros.txt").size() > 0);
  const std::string ini = scada_test::ReadFileBytes(HinterSettingsFileName());
  EXPECT_NE(ini.find("GlobalHinterProperties.MacrosList.Text="), std::string::npos) << ini;
  EXPECT_NE(ini.find("Добре"), std::string::npos) << ini;
  std::string text = "<OK>!";
  // The stored macro is applied by the window's parser: "<OK>" expands to bold markup, and the
  // markup is then stripped to plain text.
  window.Parser().Parse(text);
  EXPECT_EQ(text, "Добре!");

  // Ten more layouts and activations make no further request, because the list is fetched only
  // once.
  for (int i = 0; i < 10; ++i) {
    window.CalcHintRect(1000, "<OK>", nullptr);
    window.ActivateHint(QRect(0, 0, 50, 20), "<OK>");
  }
  window.hide();
  EXPECT_EQ(server.CountRequests("GET", "/macros.txt"), 1);

  // A failed fetch keeps the list.
  scada_test::THttpBehaviour missing;
  missing.Status = 404;
  server.SetBehaviour("/macros.txt", missing);
  std::remove((GetScadaDataDir() + "Photo/macros.txt").c_str());
  g->SetMacrosListURL(url);
  EXPECT_FALSE(g->LoadPending());
  EXPECT_GE(server.CountRequests("GET", "/macros.txt") + server.CountRequests("HEAD", "/macros.txt"), 2);
  ASSERT_EQ(g->MacrosList().Count(), 2);
  EXPECT_EQ(g->MacrosList()[1], "<BAD> Погано");

  // The global URL and list are cleared so that later tests start from an empty global state.
  g->SetMacrosListURL("");
  g->SetMacrosList(TStringList());
  plant.reset();
}

TEST(MacroListDownload, AddressForms) {
  TTagPlant plant;
  const std::string factory = GetFactoryName();
  const struct {
    const char *Address;
    std::string Url;
  } cases[] = {
      {"http://host:81/m\\list.txt", "http://host:81/m/list.txt"},
      {"https://host/list.txt", "https://host/list.txt"},
      {"/hints\\list.txt", "http://localhost/hints/list.txt"},
      {"hints\\list.txt", "http://localhost/" + factory + "/hints/list.txt"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(MacrosListURLFor(c.Address), c.Url) << c.Address;
}

} // namespace
