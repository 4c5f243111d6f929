// The mini-HTML of hints: a hint text becomes styled runs (bold, italic,
// underline, colours, sizes, fonts, superscript, subscript, rules, line
// breaks and nine entities) that are measured and painted in the hint
// window; the global macros are applied first. Also the application's
// global hint settings (font, colour, scaling on large screens, the macro
// list from the station's web server) kept in "BrelmontIDE.ini".
// GUI thread only.
#pragma once

#include "gui/Graphics.h"
#include "rtl/Classes.h"

#include <QFont>
#include <QObject>
#include <QRect>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class QWidget;
class TScadaHintWindow;

class THTMLItem {
public:
  std::string Text;
  QFont Font;
  TColor FontColor = clInfoText;
  TColor BgColor = clInfoBk;
  bool Hr = false;
  bool Sup = false;
  bool Sub = false;
  int HrHeight = 3;
  int Start = 0;

  // Font, colours, Hr, Sup, Sub and HrHeight; not Text or Start.
  void AssignStyle(const THTMLItem &source);
  // Measures (measureOnly: R becomes the extent from its top left) or paints
  // one piece; returns the text height.
  int Draw(QPainter *painter, const std::string &text, QRect &R, bool measureOnly) const;
};

using THTMLItemList = std::vector<std::unique_ptr<THTMLItem>>;

// What a parser takes from its window: its font, font colour and colour.
struct THTMLWindowStyle {
  QFont Font;
  TColor FontColor = clInfoText;
  TColor Color = clInfoBk;
};

class THTMLParser {
public:
  explicit THTMLParser(TScadaHintWindow *window = nullptr) : FWindow(window) {}

  // Builds the runs and leaves the plain text in Text. component and name
  // serve only the reports of unknown tags.
  void Parse(std::string &Text, const QObject *component = nullptr, const std::string &name = {});
  // Paints the runs into Rect, or (measureOnly) computes their extent.
  void Draw(QPainter *painter, bool measureOnly, QRect &Rect);
  // Rect from (0, 0): the extent plus 10 and 4. Lines never wrap.
  void Measure(int maxWidth, const std::string &text, QRect &Rect, void *data);

  const THTMLItemList &Items() const { return FItems; }
  // The window's style; without a window the global hint settings'.
  THTMLWindowStyle WindowStyle() const;
  void SetStyle(const THTMLWindowStyle &style) { FStyle = std::make_unique<THTMLWindowStyle>(style); }

private:
  TScadaHintWindow *FWindow;
  std::unique_ptr<THTMLWindowStyle> FStyle;
  THTMLItemList FItems;
};

// Markup is read only in a plant application's runtime main window.
bool HintMarkupEnabled();

// Applies the global macro list to the text.
void ApplyMacros(std::string &Text);
// The same over a given list (from the last line to the first, restarting
// after every replacement); stops after 1000 replacements or at 65,536
// characters.
void ApplyMacroList(const TStringList &list, std::string &Text);

// The smallest size a hint font gets on a screen of that width.
int ScaledHintFontSize(int size, bool scale, int size1280, int size1600, int screenWidth);

class THinterProperties : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_PROPERTY(QFont Font READ Font WRITE SetFont)
  Q_PROPERTY(int Color READ ColorProp WRITE SetColorProp)
  Q_PROPERTY(bool ScaleFontToScreenResolution READ ScaleFontToScreenResolution WRITE
                 SetScaleFontToScreenResolution)
  Q_PROPERTY(QString MacrosListURL READ MacrosListURLProp WRITE SetMacrosListURLProp)
  Q_PROPERTY(int FontSizeOn_1280_ScreenWidth READ FontSizeOn_1280_ScreenWidth WRITE
                 SetFontSizeOn_1280_ScreenWidth)
  Q_PROPERTY(int FontSizeOn_1600_ScreenWidth READ FontSizeOn_1600_ScreenWidth WRITE
                 SetFontSizeOn_1600_ScreenWidth)

public:
  explicit THinterProperties(QObject *mainWindow = nullptr);
  ~THinterProperties() override;

  // From another object, under the guard.
  void Assign(const THinterProperties *source);
  // Re-derives the effective font; another object passes its settings on to
  // the global one.
  void ApplyFont();
  // Downloads and applies the macro list when a load is pending.
  void LoadMacrosList();
  // The address the list is fetched from.
  std::string MacrosURL() const;

  const QFont &EffectiveFont() const { return FEffectiveFont; }
  const QFont &Font() const { return FFont; }
  void SetFont(const QFont &font);
  TColor Color() const { return FColor; }
  void SetColor(TColor c) { FColor = c; }
  bool ScaleFontToScreenResolution() const { return FScale; }
  void SetScaleFontToScreenResolution(bool v);
  const TStringList &MacrosList() const { return FMacrosList; }
  void SetMacrosList(const TStringList &list);
  const std::string &MacrosListURL() const { return FMacrosListURL; }
  void SetMacrosListURL(const std::string &url);
  int FontSizeOn_1280_ScreenWidth() const { return FSize1280; }
  void SetFontSizeOn_1280_ScreenWidth(int v);
  int FontSizeOn_1600_ScreenWidth() const { return FSize1600; }
  void SetFontSizeOn_1600_ScreenWidth(int v);
  bool LoadPending() const { return FLoadPending; }

private:
  int ColorProp() const { return static_cast<int>(FColor); }
  void SetColorProp(int v) { FColor = static_cast<TColor>(v); }
  QString MacrosListURLProp() const { return QString::fromStdString(FMacrosListURL); }
  void SetMacrosListURLProp(const QString &v) { SetMacrosListURL(v.toStdString()); }
  bool IsGlobal() const;

  QFont FEffectiveFont;
  QFont FFont;
  TColor FColor = clInfoBk;
  bool FScale = true;
  TStringList FMacrosList;
  std::string FMacrosListURL;
  int FSize1280 = 10;
  int FSize1600 = 12;
  QObject *FMainWindow;
  bool FAssigning = false;
  bool FLoadPending = false;
};

// Where a macro list address is fetched from: "http..." as it stands, "/x"
// after the station's web address, anything else below the plant's folder
// there; every "\\" becomes "/".
std::string MacrosListURLFor(const std::string &address);

// The global settings, made on first use; a pending list load runs here.
THinterProperties *GlobalHinterProperties();
// The settings file's path ("BrelmontIDE.ini" in the data folder).
std::string HinterSettingsFileName();

void StartHTMLParserUnit();
void StopHTMLParserUnit();
