// The mini-HTML parser's runs, the global macros and the global hint
// settings with their settings file.
#include "../core/tags/TagTestPlant.h"

#include "HWUtilsFiles.h"
#include "hints/HTMLParser.h"
#include "hints/HintManager.h"
#include "rtl/IniFiles.h"

#include <QObject>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace tagtest;

namespace {

struct Run {
  std::string Text;
  bool Bold = false;
};

// A parser on a fixed window style (9-point font, black on the hint colour).
struct Parsed {
  // Parse rewrites Text in place to the plain text and leaves the styled runs in the parser's
  // items. The optional component and name appear only in the report of an unknown tag.
  explicit Parsed(const std::string &text, const QObject *component = nullptr,
                  const std::string &name = {}) {
    THTMLWindowStyle st;
    st.Font = QFont("DejaVu Sans", 9);
    st.FontColor = clBlack;
    st.Color = clInfoBk;
    parser.SetStyle(st);
    Text = text;
    parser.Parse(Text, component, name);
  }
  // at() throws std::out_of_range on a bad index, so a run count lower than a test expects fails
  // the test instead of reading past the items.
  const THTMLItem &operator[](size_t i) const { return *parser.Items().at(i); }
  size_t Count() const { return parser.Items().size(); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto &item : parser.Items())
      out.push_back(item->Text);
    return out;
  }
  THTMLParser parser;
  std::string Text;
};

using Texts = std::vector<std::string>;

// Markup is read only under a runtime main window. With none, or with one built with true, the
// text stays one plain run with its tags and entities untouched.
TEST(HTMLParser, WithoutAPlantMainWindowTheTextStaysAsWritten) {
  for (bool configurator : {false, true}) {
    std::unique_ptr<TMainFormDouble> main;
    if (configurator)
      main = std::make_unique<TMainFormDouble>(true);
    Parsed p("x<b>word</b> &lt;");
    EXPECT_EQ(p.Count(), 1u);
    EXPECT_EQ(p.Text, "x<b>word</b> &lt;");
    EXPECT_EQ(p[0].Text, "x<b>word</b> &lt;");
    EXPECT_FALSE(p[0].Font.bold());
  }
}

TEST(HTMLParser, RunsAndStyles) {
  TMainFormDouble main;
  {
    Parsed p("x<b>word</b> rest");
    // Each tag starts a new run, so a text that opens with a tag gets an empty first run.
    EXPECT_EQ(p.Texts(), (Texts{"x", "word", " rest"}));
    EXPECT_FALSE(p[0].Font.bold());
    EXPECT_TRUE(p[1].Font.bold());
    EXPECT_FALSE(p[2].Font.bold());
    EXPECT_EQ(p.Text, "xword rest");
  }
  {
    Parsed p("<b>word</b> rest");
    EXPECT_EQ(p.Texts(), (Texts{"", "word", " rest"}));
  }
  {
    // Styles are not a stack: a closing tag goes back to the window font.
    Parsed p("<size=14>a<size=+2>b<size=-4>c</size>d");
    EXPECT_EQ(p.Texts(), (Texts{"", "a", "b", "c", "d"}));
    EXPECT_EQ(p[1].Font.pointSize(), 14);
    EXPECT_EQ(p[2].Font.pointSize(), 16);
    EXPECT_EQ(p[3].Font.pointSize(), 12);
    EXPECT_EQ(p[4].Font.pointSize(), 9);
  }
  {
    // Spaces around the tag name and the '=' are allowed and case is ignored. "#0000ff" reads as
    // clRed, and "0x" numbers and cl names are accepted too. Closing bgcolor restores clInfoBk,
    // and closing color restores clBlack.
    Parsed p("< COLOR = #0000ff >r<color=blue>b<color=0x00ff00>g<bgcolor=clYellow>y</bgcolor>"
             "</color>n");
    EXPECT_EQ(p[1].FontColor, clRed);
    EXPECT_EQ(p[2].FontColor, clBlue);
    EXPECT_EQ(p[3].FontColor, static_cast<TColor>(0x00ff00));
    EXPECT_EQ(p[4].BgColor, clYellow);
    EXPECT_EQ(p[5].BgColor, clInfoBk);
    EXPECT_EQ(p[6].FontColor, clBlack);
  }
  {
    // Every opening and closing tag starts a run, so the styled runs fall on odd indices. The font
    // name passes through SubstituteFontFamily, and after </font> the run is back on the window
    // family.
    Parsed p("<i>i</i><u>u</u><sup>2</sup><sub>3</sub><font=Times New Roman>t</font>.");
    EXPECT_TRUE(p[1].Font.italic());
    EXPECT_TRUE(p[3].Font.underline());
    EXPECT_TRUE(p[5].Sup);
    EXPECT_TRUE(p[7].Sub);
    EXPECT_EQ(p[9].Font.family(), SubstituteFontFamily("Times New Roman"));
    EXPECT_EQ(p[10].Font.family(), QFont("DejaVu Sans", 9).family());
    EXPECT_EQ(p.Text, "iu23t.");
  }
}

TEST(HTMLParser, LineBreaksRulesAndEntities) {
  TMainFormDouble main;
  {
    // Both <br> and </br> turn into a single "\r".
    Parsed p("a<br>b</br>c");
    EXPECT_EQ(p.Text, "a\rb\rc");
  }
  {
    // A rule is a run of its own holding "\r", with the line break before it that gives "a\r\rb".
    // <hr=2> is two pixels high and a bare <hr> three.
    Parsed p("a<hr=2>b<hr>c");
    EXPECT_EQ(p.Text, "a\r\rb\r\rc");
    EXPECT_TRUE(p[1].Hr);
    EXPECT_EQ(p[1].Text, "\r");
    EXPECT_EQ(p[1].HrHeight, 2);
    EXPECT_FALSE(p[2].Hr);
    EXPECT_EQ(p[4].HrHeight, 3);
  }
  {
    // The known entities decode within a single run; &minus; becomes the soft hyphen U+00AD. &amp;
    // and the upper-case &LT; are left as written.
    Parsed p("&lt;b&gt;|&plusmn;&minus;&deg;&copy;&reg;&trade;&hellip;|&amp;&LT;");
    EXPECT_EQ(p.Count(), 1u);
    EXPECT_EQ(p.Text, "<b>|±\u00AD°©®™…|&amp;&LT;");
  }
}

// A value that does not parse ends the scan, and everything after the bad tag is dropped. A '<'
// that never closes ends the scan too, but its text is kept literally.
TEST(HTMLParser, BadValuesAndOpenTagsEndTheScan) {
  TMainFormDouble main;
  const struct {
    const char *Text;
    const char *Plain;
    Texts Runs;
  } cases[] = {
      {"a<size=x>b", "a", {"a"}},
      {"a<b>c<hr=q>d", "ac", {"a", "c"}},
      {"a<color=nocolour>b", "a", {"a"}},
      {"a<b>c<bgcolor=$zz>d", "ac", {"a", "c"}},
      {"a<b>b<c", "ab<c", {"a", "b<c"}},
  };
  for (const auto &c : cases) {
    Parsed p(c.Text);
    EXPECT_EQ(p.Text, c.Plain) << c.Text;
    EXPECT_EQ(p.Texts(), c.Runs) << c.Text;
  }
}

TEST(HTMLParser, UnknownTagsAreReported) {
  TMainFormDouble main;
  // An unknown tag is removed from the text and reported on stderr. Without a component the report
  // also asks for MacrosListURL to be set again.
  testing::internal::CaptureStderr();
  Parsed p("a<blink>b");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.Text, "ab");
  EXPECT_NE(err.find("HTMLParser: '<blink>' - неопределенный тег, \n"), std::string::npos) << err;
  EXPECT_NE(err.find("Переустановите свойство MainForm.HinterProperties.MacrosListURL для "
                     "корректного заполнения списка MainForm.HinterProperties.MacrosList"),
            std::string::npos)
      << err;

  QWidget form;
  form.setObjectName("Form1");
  QWidget comp(&form);
  comp.setObjectName("Gauge1");
  testing::internal::CaptureStderr();
  // With a component, the report names the form and component path and the given name, and leaves
  // out the advice.
  Parsed q("<Blink=3>b", &comp, "Цех\\T");
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("HTMLParser: '<Blink=3>' - неопределенный тег Form1.Gauge1, Цех\\T\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("Переустановите"), std::string::npos) << err;
}

// Lines builds a string list from literal lines, in order.
TStringList Lines(std::initializer_list<const char *> lines) {
  TStringList list;
  for (const char *l : lines)
    list.Add(l);
  return list;
}

// A line's first <...> token is the macro name and the trimmed rest is its replacement; lines
// without a token are skipped. Lines are tried from the last to the first, starting again from the
// last after each replacement. So "<B>" becomes "<A>-beta" and then "alpha-beta". In the last case
// "<M>" matches only the second line, and the line that repeats its own name never runs.
TEST(HTMLParser, MacroLists) {
  const struct {
    TStringList List;
    const char *Text;
    const char *Expected;
  } cases[] = {
      {Lines({"<OK> <color=green>OK</color>"}), "a <OK> b <OK>", "a <color=green>OK</color> b <color=green>OK</color>"},
      // From the last line to the first, again from the last after each replacement.
      {Lines({"<A>alpha", "<B> <A>-beta"}), "<B>", "alpha-beta"},
      {Lines({"<B>b<C>", "<C>c"}), "<B>", "bc"},
      {Lines({"  <A>  x y  ", "no macro here", ""}), "[<A>]", "[x y]"},
      // The own name in the replacement is replaced once.
      {Lines({"<N>(<N>)", "<M>m"}), "<M>", "m"},
  };
  for (const auto &c : cases) {
    std::string text = c.Text;
    ApplyMacroList(c.List, text);
    EXPECT_EQ(text, c.Expected) << c.Text;
  }
  // A list whose replacement brings its own name back ends all the same.
  std::string text = "<N>";
  testing::internal::CaptureStderr();
  ApplyMacroList(Lines({"<N>(<N>)"}), text);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_LE(text.size(), 200000u);
  EXPECT_NE(err.find("<N>"), std::string::npos) << err;
}

// The global macros are applied before the markup, so "<WARN>" becomes "<b>!</b>" and the second
// run is bold.
TEST(HTMLParser, MarkupAppliesTheGlobalMacros) {
  TMainFormDouble main;
  THinterProperties *g = GlobalHinterProperties();
  const TStringList saved = g->MacrosList();
  g->SetMacrosList(Lines({"<WARN> <b>!</b>"}));
  // The saved global list is put back afterwards, because GlobalHinterProperties is shared by
  // every test.
  Parsed p("<WARN>x");
  EXPECT_EQ(p.Text, "!x");
  EXPECT_TRUE(p[1].Font.bold());
  g->SetMacrosList(saved);
}

// With scaling on and a base of 9, widths up to 1600 from 1280 give 10, wider ones give 12, and
// 1024 keeps 9. With scaling off the base stays, and a base of 14, already above both sizes, is
// kept.
TEST(HinterProperties, FontScalesOnLargeScreens) {
  const struct {
    int Width, Size;
  } cases[] = {{1024, 9}, {1280, 10}, {1366, 10}, {1600, 10}, {1601, 12}, {1920, 12}};
  for (const auto &c : cases)
    EXPECT_EQ(ScaledHintFontSize(9, true, 10, 12, c.Width), c.Size) << c.Width;
  EXPECT_EQ(ScaledHintFontSize(9, false, 10, 12, 1920), 9);
  EXPECT_EQ(ScaledHintFontSize(14, true, 10, 12, 1920), 14);
}

// A THinterProperties owned by another object passes each change on to the global one, so the
// global list and font follow, and so does the effective font.
TEST(HinterProperties, AnotherObjectPassesItsSettingsOn) {
  THinterProperties *g = GlobalHinterProperties();
  const TStringList saved = g->MacrosList();
  QObject mainWindow;
  THinterProperties own(&mainWindow);
  own.SetMacrosList(Lines({"<X>y"}));
  EXPECT_EQ(g->MacrosList().Text(), "<X>y\r\n");
  QFont f("DejaVu Sans", 17);
  own.SetFont(f);
  EXPECT_EQ(g->Font().pointSize(), 17);
  EXPECT_EQ(g->EffectiveFont().pointSize(), 17);
  g->SetMacrosList(saved);
}

// ReadAll reads the whole file as bytes and returns an empty string when the file cannot be
// opened.
std::string ReadAll(const std::string &path) {
  std::string out;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// StopHTMLParserUnit writes the global settings into the [IDE] section of the settings file.
// StartHTMLParserUnit reads them back, and the quotes and commas inside list lines survive the
// trip.
TEST(HinterProperties, SettingsRoundTrip) {
  const std::string file = HinterSettingsFileName();
  EXPECT_EQ(file, GetScadaDataDir() + "BrelmontIDE.ini");
  THinterProperties *g = GlobalHinterProperties();
  g->SetMacrosListURL("macros.txt");
  g->SetMacrosList(Lines({"\"<Q>quoted\"", "<A>a, b", "<B>say \"hi\""}));
  QFont f("Liberation Sans", 11);
  g->SetFont(f);
  StopHTMLParserUnit();
  const std::string text = ReadAll(file);
  EXPECT_NE(text.find("[IDE]"), std::string::npos) << text;
  EXPECT_NE(text.find("GlobalHinterProperties.MacrosListURL=macros.txt"), std::string::npos) << text;
  EXPECT_NE(text.find("GlobalHinterProperties.Font.Size=11"), std::string::npos) << text;
  EXPECT_NE(text.find("GlobalHinterProperties.Font.Name=Liberation Sans"), std::string::npos) << text;
  EXPECT_NE(text.find("GlobalHinterProperties.MacrosList.Text="), std::string::npos) << text;

  StartHTMLParserUnit();
  g = GlobalHinterProperties();
  EXPECT_EQ(g->MacrosListURL(), "macros.txt");
  ASSERT_EQ(g->MacrosList().Count(), 3);
  EXPECT_EQ(g->MacrosList()[0], "\"<Q>quoted\"");
  EXPECT_EQ(g->MacrosList()[1], "<A>a, b");
  EXPECT_EQ(g->MacrosList()[2], "<B>say \"hi\"");
  EXPECT_EQ(g->Font().pointSize(), 11);
  EXPECT_EQ(g->Font().family(), "Liberation Sans");

  // An empty list is not written.
  g->SetMacrosList(TStringList());
  // With the list and URL empty and the old file removed, the next stop writes no MacrosList.Text
  // key, and the restart reads back an empty list.
  g->SetMacrosListURL("");
  std::remove(file.c_str());
  StopHTMLParserUnit();
  EXPECT_EQ(ReadAll(file).find("MacrosList.Text"), std::string::npos) << ReadAll(file);
  StartHTMLParserUnit();
  EXPECT_EQ(GlobalHinterProperties()->MacrosList().Count(), 0);
}

} // namespace
