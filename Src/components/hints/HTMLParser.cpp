/*
 * Turns hint text written in a small tag markup into styled runs, then measures or paints those
 * runs line by line, and keeps the process-wide hint settings. Parse first applies the global
 * macro list, then walks the text and starts a new THTMLItem at every tag, so each run carries the
 * style in force from its Start. Tags are erased and entities replaced in place, which leaves
 * plain text. Draw splits each run at '\r', tracks a pen position and a line height, and grows the
 * extent as it goes; Measure calls it without a painter. The global THinterProperties in gGlobal
 * and its ini file in gIni are created by StartHTMLParserUnit and written back and freed by
 * StopHTMLParserUnit; other settings objects forward their changes to the global one.
 */
#include "hints/HTMLParser.h"

#include "HWCoreSeams.h"
#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "MessagesU.h"
#include "engine/HWSystemDevice.h"
#include "hints/HintManager.h"
#include "net/HWUtilsDownload.h"
#include "rtl/CodePage.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>

namespace {

// One entity and the UTF-8 bytes that replace it in the parsed text.
struct TSpecSymbol {
  const char *Entity;
  const char *Char; // UTF-8
};

// Searched in this order, with letter case.
const TSpecSymbol kSpecSymbols[] = {
    {"&lt;", "<"},           {"&gt;", ">"},           {"&plusmn;", "\xC2\xB1"},
    {"&minus;", "\xC2\xAD"}, {"&deg;", "\xC2\xB0"},   {"&copy;", "\xC2\xA9"},
    {"&reg;", "\xC2\xAE"},   {"&trade;", "\xE2\x84\xA2"}, {"&hellip;", "\xE2\x80\xA6"},
};

// Appended after the unknown tag's text in each debug report.
const char kUndefinedTag[] = ">' - неопределенный тег";
const char kReinstallURL[] =
    "Переустановите свойство MainForm.HinterProperties.MacrosListURL для корректного "
    "заполнения списка MainForm.HinterProperties.MacrosList";

// Section and keys in the settings file. They are read at start, written at stop, and the list is
// also written after each download.
const char kSection[] = "IDE";
const char kKeyURL[] = "GlobalHinterProperties.MacrosListURL";
const char kKeyList[] = "GlobalHinterProperties.MacrosList.Text";
const char kKeySize[] = "GlobalHinterProperties.Font.Size";
const char kKeyName[] = "GlobalHinterProperties.Font.Name";

// One ApplyMacros call ends here, so a list whose replacements create their
// own names again cannot hang the GUI thread.
constexpr int kMaxMacroReplacements = 1000;
// Text length at which macro replacement stops, checked after each replacement.
constexpr size_t kMaxMacroText = 65536;

// Process-wide settings owned here: made by GlobalHinterProperties and deleted by
// StopHTMLParserUnit.
THinterProperties *gGlobal = nullptr;
std::unique_ptr<TIniFile> gIni;

// Values starting with "0x", "$" or "cl" pass as given. A bare name becomes a colour constant
// name, so "red" becomes "clRed". A "#FF0000" value already arrives as "$FF0000" from Parse.
TColor ParseColor(const std::string &value) {
  std::string v = value;
  const std::string low = LowerCase(v);
  if (low.rfind("0x", 0) != 0 && v.rfind("$", 0) != 0 && v.rfind("cl", 0) != 0) {
    v = low;
    if (!v.empty())
      v[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])));
    v = "cl" + v;
  }
  return StringToColor(v); // EConvertError ends the parse
}

// Strips one leading '+' so "+2" converts as 2, while "-2" keeps its sign. Text that does not
// convert throws from StrToInt.
int ParseInt(const std::string &value) {
  std::string v = value;
  if (!v.empty() && v[0] == '+')
    v.erase(0, 1);
  return StrToInt(v);
}

// Text with tabs expanded at stops every 4 average character widths; returns
// the width. Paints at (x, y) with the painter when one is given.
int TabbedText(QPainter *painter, const QFont &font, const QString &text, int x, int y) {
  const QFontMetrics fm(font);
  // Kept at least 1 so the division below never divides by zero.
  const int tab = std::max(1, 4 * fm.averageCharWidth());
  int w = 0;
  qsizetype from = 0;
  while (true) {
    const qsizetype t = text.indexOf(QLatin1Char('\t'), from);
    const QString part = text.mid(from, t < 0 ? -1 : t - from);
    if (!part.isEmpty()) {
      if (painter)
        painter->drawText(x + w, y + fm.ascent(), part);
      w += fm.horizontalAdvance(part);
    }
    if (t < 0)
      break;
    // Always moves to the next stop, even from a stop: with tab 28, w 14 becomes 28 and w 28
    // becomes 56.
    w = (w / tab + 1) * tab;
    from = t + 1;
  }
  return w;
}

QString DisplayText(const std::string &text) {
  QString s = QString::fromStdString(text);
  // Qt hides the soft hyphen; "&minus;" stands for a value's minus sign.
  s.replace(QChar(0x00AD), QLatin1Char('-'));
  return s;
}

void ReportUnknownTag(const std::string &tag, const QObject *component, const std::string &name) {
  const QObject *parent = component ? component->parent() : nullptr;
  if (component && parent) {
    IDEDebugOutput("HTMLParser: '<" + tag + kUndefinedTag + " " +
                   parent->objectName().toStdString() + "." +
                   component->objectName().toStdString() + ", " + name);
    return;
  }
  IDEDebugOutput("HTMLParser: '<" + tag + kUndefinedTag + ", " + name);
  IDEDebugOutput(kReinstallURL);
}

// Gives 0 when there is no primary screen, so no screen-size step applies in ScaledHintFontSize.
int ScreenWidth() {
  const QScreen *s = QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 0;
}

} // namespace

// ------------------------------------------------------------ THTMLItem

void THTMLItem::AssignStyle(const THTMLItem &source) {
  Font = source.Font;
  FontColor = source.FontColor;
  BgColor = source.BgColor;
  Hr = source.Hr;
  Sup = source.Sup;
  Sub = source.Sub;
  HrHeight = source.HrHeight;
}

int THTMLItem::Draw(QPainter *painter, const std::string &text, QRect &R, bool measureOnly) const {
  QFont f = Font;
  int dx = 0;
  if (Sup || Sub) {
    // Superscript and subscript use 82% of the size, at least 1, so size 10 becomes 8. dx shifts
    // the text and widens the measured box by one pixel.
    f.setPointSize(std::max(1, std::abs(f.pointSize()) * 82 / 100));
    dx = 1;
  }
  const QFontMetrics fm(f);
  const QString s = DisplayText(text);
  if (s == QLatin1String("\r")) {
    // A lone line end measures two lines of its font, as the platform's
    // text measuring does.
    if (measureOnly)
      R = QRect(R.left(), R.top(), 0, 2 * fm.height());
    return 2 * fm.height();
  }
  const int h = fm.height();
  if (measureOnly) {
    const int w = TabbedText(nullptr, f, s, 0, 0);
    R = QRect(R.left(), R.top(), w + dx, h);
    return h;
  }
  if (!painter)
    return h;
  // The width is measured first so the background fill covers exactly the tabbed text before it is
  // painted.
  const int w = TabbedText(nullptr, f, s, 0, 0);
  painter->setFont(f);
  painter->fillRect(QRect(R.left() + dx, R.top(), w, h), ColorToQColor(ColorToRGB(BgColor)));
  painter->setPen(ColorToQColor(ColorToRGB(FontColor)));
  TabbedText(painter, f, s, R.left() + dx, R.top());
  return h;
}

// ------------------------------------------------------------ THTMLParser

THTMLWindowStyle THTMLParser::WindowStyle() const {
  // A style set by SetStyle wins over both the window's style and the global settings.
  if (FStyle)
    return *FStyle;
  THTMLWindowStyle st;
  if (FWindow) {
    st.Font = FWindow->font();
    st.Color = FWindow->Color();
  } else {
    st.Font = GlobalHinterProperties()->EffectiveFont();
    st.Color = GlobalHinterProperties()->Color();
  }
  return st;
}

void THTMLParser::Parse(std::string &Text, const QObject *component, const std::string &name) {
  FItems.clear();
  const THTMLWindowStyle ws = WindowStyle();
  THTMLItem cur;
  cur.Font = ws.Font;
  cur.FontColor = ws.FontColor;
  cur.BgColor = ws.Color;
  // Starts a run at byte offset start in the working copy, styled like cur at that moment. Its
  // Text is filled in when the next tag or the end is reached.
  auto newRun = [&](size_t start) {
    auto item = std::make_unique<THTMLItem>();
    item->AssignStyle(cur);
    item->Start = static_cast<int>(start);
    FItems.push_back(std::move(item));
  };
  // Without markup the whole text is one run in the window style, and no macros, tags or entities
  // are handled.
  if (!HintMarkupEnabled()) {
    newRun(0);
    FItems.back()->Text = Text;
    return;
  }
  ApplyMacros(Text);
  // The scan works on a copy because tags are erased from s and inserts are made. Text receives
  // the result only at the end.
  std::string s = Text;
  size_t i = 0;
  try {
    while (i < s.size()) {
      const char c = s[i];
      if (c == '<') {
        const size_t j = s.find('>', i);
        // A '<' with no later '>' ends the scan, and the remainder, tags included, stays in the
        // last run.
        if (j == std::string::npos)
          break;
        const bool closing = i + 1 < s.size() && s[i + 1] == '/';
        const std::string body = s.substr(i + 1, j - i - 1);
        const std::string inner = closing ? body.substr(1) : body;
        if (FItems.empty())
          newRun(0);
        // The run in progress ends at the tag. The tag is then erased, so i already points at the
        // text after it, which is why this branch continues without advancing i.
        THTMLItem *prev = FItems.back().get();
        prev->Text = s.substr(static_cast<size_t>(prev->Start), i - static_cast<size_t>(prev->Start));
        s.erase(i, j - i + 1);
        const size_t eq = inner.find('=');
        const std::string tag = LowerCase(Trim(inner.substr(0, eq)));
        std::string value = eq == std::string::npos ? std::string() : Trim(inner.substr(eq + 1));
        // A '#' prefix becomes '$' so "#RRGGBB" values convert through StringToColor.
        if (!value.empty() && value[0] == '#')
          value[0] = '$';
        // A value that does not convert throws here: the runs so far stay,
        // and the rest is not shown.
        if (tag == "b") {
          // Closing tags restore the window style, not the style before the opening tag, so nested
          // tags of the same kind do not stack.
          cur.Font.setBold(closing ? ws.Font.bold() : true);
        } else if (tag == "i") {
          cur.Font.setItalic(closing ? ws.Font.italic() : true);
        } else if (tag == "u") {
          cur.Font.setUnderline(closing ? ws.Font.underline() : true);
        } else if (tag == "color") {
          cur.FontColor = closing ? ws.FontColor : ParseColor(value);
        } else if (tag == "bgcolor") {
          cur.BgColor = closing ? ws.Color : ParseColor(value);
        } else if (tag == "size") {
          if (closing)
            cur.Font.setPointSize(ws.Font.pointSize());
          else if (!value.empty() && (value[0] == '+' || value[0] == '-'))
            cur.Font.setPointSize(std::max(1, cur.Font.pointSize() + ParseInt(value)));
          else
            cur.Font.setPointSize(std::max(1, ParseInt(value)));
        } else if (tag == "font") {
          cur.Font.setFamily(closing ? ws.Font.family()
                                     : SubstituteFontFamily(QString::fromStdString(value)));
        } else if (tag == "sup") {
          cur.Sup = !closing;
        } else if (tag == "sub") {
          cur.Sub = !closing;
        } else if (tag == "hr") {
          if (closing) {
            cur.Hr = false;
          } else {
            // The rule becomes its own run. After the insert, the run from i holds "\r", the
            // inserted "</hr>" ends that run on a later pass, and the following "\r" breaks the
            // line after it. The height defaults to 3.
            cur.Hr = true;
            cur.HrHeight = value.empty() ? 3 : ParseInt(value);
            s.insert(i, "\r</hr>\r");
          }
        } else if (tag == "br") {
          // A line break is a "\r" in the text, and Draw splits runs there.
          s.insert(i, "\r");
        } else {
          // Unknown tags are still removed from the text; they are only reported.
          ReportUnknownTag(body, component, name);
        }
        // Each tag, known or not, begins a new run at its former position.
        newRun(i);
        continue;
      }
      if (c == '&') {
        bool hit = false;
        for (const auto &e : kSpecSymbols) {
          const size_t len = std::char_traits<char>::length(e.Entity);
          if (s.compare(i, len, e.Entity) == 0) {
            s.replace(i, len, e.Char);
            // i skips past the replacement, so a produced "<" or "&" is not read again as markup.
            i += std::char_traits<char>::length(e.Char);
            hit = true;
            break;
          }
        }
        if (hit)
          continue;
      }
      ++i;
    }
  } catch (const std::exception &) {
    // What was parsed so far is shown; the rest is dropped.
    if (FItems.empty())
      newRun(0);
    // Text keeps only the part before the failing tag, the same part the runs already made show.
    Text = s.substr(0, std::min(i, s.size()));
    return;
  }
  if (FItems.empty())
    newRun(0);
  THTMLItem *last = FItems.back().get();
  // min guards against a Start past the end of s.
  last->Text = s.substr(std::min(static_cast<size_t>(last->Start), s.size()));
  Text = s;
}

void THTMLParser::Draw(QPainter *painter, bool measureOnly, QRect &Rect) {
  // Edges as the platform keeps them: right and bottom exclusive.
  int rl = Rect.left() + 6, rt = Rect.top() + 2;
  int rr = Rect.left() + Rect.width(), rb = Rect.top() + Rect.height();
  // pl and pt are the pen position; pr and pb grow to the extent of everything laid out.
  int pl = rl, pt = rt, pr = rr, pb = rb;
  const THTMLWindowStyle ws = WindowStyle();
  // The line height starts at the window font's point size and grows with the tallest piece of
  // each line.
  int H = ws.Font.pointSize();
  int h = 0;
  bool lastCR = false;
  for (const auto &item : FItems) {
    const std::string &t = item->Text;
    size_t pos = 0;
    while (pos < t.size()) {
      std::string piece;
      if (t[pos] == '\r') {
        piece = "\r";
        ++pos;
      } else {
        const size_t e = t.find('\r', pos);
        piece = t.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        pos = e == std::string::npos ? t.size() : e;
      }
      // When painting, every piece of a rule run is handled as a line break.
      if (!measureOnly && item->Hr)
        piece = "\r";
      const bool isCR = piece == "\r";
      int w = 0;
      // A rule moves the pen down by the current line height and has no width.
      if (item->Hr) {
        pt += H;
        h = 0;
      } else {
        QRect m(0, 0, 0, 0);
        h = item->Draw(nullptr, piece, m, true);
        w = m.width();
      }
      // With a known extent, the box runs from the pen to that extent. In Measure, pb is 0 until
      // the first break, so until then the box comes from the measured piece.
      QRect R = pb > 0 ? QRect(QPoint(pl, pt), QPoint(pr - 1, pb - 1))
                       : QRect(pl, pt, std::max(0, w - pl), std::max(0, h - pt));
      if (!measureOnly && painter) {
        if (item->Hr) {
          // From the line's left edge; the right margin equals the left one.
          const int top = pt + (H - item->HrHeight) / 2;
          const int left = rl;
          const int right = (R.left() + R.width()) - left;
          // An etched edge: a shadow line over a light one.
          QRect edge(left, top, std::max(0, right - left), std::max(0, item->HrHeight));
          painter->fillRect(edge, ColorToQColor(ColorToRGB(item->BgColor)));
          if (item->HrHeight > 0) {
            // A height of 3 gives 1 pixel of shadow over 2 of highlight; a height of 1 gives
            // shadow only.
            const int half = std::max(1, item->HrHeight / 2);
            painter->fillRect(QRect(left, top, edge.width(), half),
                              ColorToQColor(ColorToRGB(clBtnShadow)));
            if (item->HrHeight > half)
              painter->fillRect(QRect(left, top + half, edge.width(), item->HrHeight - half),
                                ColorToQColor(ColorToRGB(clBtnHighlight)));
          }
          h = H;
        } else if (!isCR) {
          QRect d = R;
          // Pieces lower than the line are moved down to its bottom, except superscript, which
          // stays at the top.
          if (!item->Sup && h < H)
            d.translate(0, H - h);
          item->Draw(painter, piece, d, false);
        }
      }
      if (isCR) {
        pl = rl;
        // A lone "\r" measures two lines, so h/2 is one line of its font, and the next line starts
        // with that height.
        pt += std::max(H, h / 2);
        pb = std::max(pb, pt);
        H = h / 2;
      } else {
        H = std::max(H, h);
        pl += w;
        pr = std::max(pr, pl);
      }
      lastCR = isCR;
    }
  }
  int bottom = pb;
  // A text that does not end in a break still needs its last line's height.
  if (!lastCR)
    bottom += std::max(H, h);
  // Converts back to QRect's inclusive right and bottom edges.
  Rect = QRect(QPoint(Rect.left(), Rect.top()), QPoint(pr - 1, bottom - 1));
}

// maxWidth, text and data are not read; the runs from the last Parse are what gets measured.
void THTMLParser::Measure(int, const std::string &, QRect &Rect, void *) {
  // All zeros, so Draw takes the measured-box branch and the extent starts at the origin.
  Rect = QRect(0, 0, 0, 0);
  Draw(nullptr, true, Rect);
  Rect.setRight(Rect.right() + 10);
  Rect.setBottom(Rect.bottom() + 4);
}

// ------------------------------------------------------------ macros

bool HintMarkupEnabled() {
  // No design environment exists here: only a plant application's runtime
  // main window reads markup.
  TCustomMainFormSeam *main = GetCustomMainFormSeam();
  return main && !main->IsConfigurator();
}

void ApplyMacroList(const TStringList &list, std::string &Text) {
  int replacements = 0;
  // Walks from the last line up and restarts from the last line after each replacement. Later
  // lines therefore win, and a replacement's text can contain names from other lines.
  int i = list.Count() - 1;
  while (i >= 0) {
    const std::string &line = list[i];
    const size_t gt = line.find('>');
    if (gt == std::string::npos) {
      --i;
      continue;
    }
    // The name runs up to and including the first '>', so "<Tmax> 25" gives the name "<Tmax>" and
    // the replacement "25". Lines without '>' or with a blank name are skipped.
    const std::string name = Trim(line.substr(0, gt + 1));
    std::string repl = Trim(line.substr(gt + 1));
    if (name.empty()) {
      --i;
      continue;
    }
    // The first occurrence of the name inside the replacement is replaced by the whole
    // replacement: name "<a>" with replacement "x<a>y" becomes "xx<a>yy".
    if (const size_t p = repl.find(name); p != std::string::npos) {
      const std::string own = repl;
      repl.replace(p, name.size(), own);
    }
    if (Text.find(name) == std::string::npos) {
      --i;
      continue;
    }
    Text = StringReplaceAll(Text, name, repl);
    if (++replacements >= kMaxMacroReplacements || Text.size() >= kMaxMacroText) {
      IDEDebugOutput("HTMLParser: macro " + name + " stopped after " + IntToStr(replacements) +
                     " replacements, " + IntToStr(static_cast<int64_t>(Text.size())) +
                     " characters");
      // The text is left as it stands at the moment of the stop.
      return;
    }
    i = list.Count() - 1;
  }
}

void ApplyMacros(std::string &Text) {
  // Nothing happens before the global settings exist.
  if (!gGlobal)
    return;
  ApplyMacroList(gGlobal->MacrosList(), Text);
}

int ScaledHintFontSize(int size, bool scale, int size1280, int size1600, int screenWidth) {
  if (!scale)
    return size;
  // Only ever raises a size. With 9, 10 and 12, a width of 1280 or 1600 gives 10 and 1920 gives
  // 12, because 1600 itself is not above the second step.
  if (size < size1280 && screenWidth >= 1280)
    size = size1280;
  if (size < size1600 && screenWidth > 1600)
    size = size1600;
  return size;
}

// ------------------------------------------------------------ THinterProperties

THinterProperties::THinterProperties(QObject *mainWindow) : FMainWindow(mainWindow) {
  // The tooltip font is the default for both the chosen font and the effective font.
  FEffectiveFont = QToolTip::font();
  FFont = FEffectiveFont;
  FColor = clInfoBk;
}

THinterProperties::~THinterProperties() = default;

bool THinterProperties::IsGlobal() const {
  return this == gGlobal;
}

void THinterProperties::ApplyFont() {
  // The effective font is the chosen one with its size raised for the screen.
  FEffectiveFont = FFont;
  FEffectiveFont.setPointSize(
      ScaledHintFontSize(FFont.pointSize(), FScale, FSize1280, FSize1600, ScreenWidth()));
  // Only another object passes its settings on: the global one assigning
  // itself would download the list again on every hint.
  if (gGlobal && !IsGlobal())
    gGlobal->Assign(this);
}

void THinterProperties::SetFont(const QFont &font) {
  FFont = font;
  FreeDesignHintWindow();
  ApplyFont();
}

void THinterProperties::SetScaleFontToScreenResolution(bool v) {
  FScale = v;
  ApplyFont();
}

void THinterProperties::SetFontSizeOn_1280_ScreenWidth(int v) {
  FSize1280 = v;
  ApplyFont();
}

void THinterProperties::SetFontSizeOn_1600_ScreenWidth(int v) {
  FSize1600 = v;
  ApplyFont();
}

void THinterProperties::SetMacrosList(const TStringList &list) {
  FMacrosList = list;
  if (gGlobal && !IsGlobal())
    gGlobal->SetMacrosList(list);
}

void THinterProperties::SetMacrosListURL(const std::string &url) {
  FMacrosListURL = url;
  // A new address always marks a load pending, and LoadMacrosList clears the flag.
  FLoadPending = true;
  LoadMacrosList();
  // An empty address is not passed on, so another object never clears the global one's address.
  if (gGlobal && !IsGlobal() && !url.empty()) {
    gGlobal->SetMacrosListURL(FMacrosListURL);
    gGlobal->SetMacrosList(FMacrosList);
  }
}

void THinterProperties::Assign(const THinterProperties *source) {
  // The guard returns at once if Assign is entered again on this object while the setters below
  // run.
  if (FAssigning || !source || source == this)
    return;
  FAssigning = true;
  try {
    FColor = source->FColor;
    FEffectiveFont = source->FEffectiveFont;
    FFont = source->FFont;
    FMacrosList = source->FMacrosList;
    FSize1280 = source->FSize1280;
    FSize1600 = source->FSize1600;
    // Goes through the setters so that a list load is marked pending and the effective font is
    // derived again.
    SetMacrosListURL(source->FMacrosListURL);
    SetScaleFontToScreenResolution(source->FScale);
    ApplyFont();
  } catch (const std::exception &e) {
    WriteLog(std::string("THinterProperties.Assign except: ") + e.what());
  }
  // Also reset after a failure, since the exception is caught above.
  FAssigning = false;
}

std::string MacrosListURLFor(const std::string &address) {
  std::string url = address;
  if (url.rfind("http", 0) != 0) {
    auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
    const std::string base = sys ? sys->GetDataBaseURL() : std::string();
    if (!url.empty() && url[0] == '/')
      url = base + url;
    else
      url = base + "/" + GetFactoryName() + "/" + url;
  }
  std::replace(url.begin(), url.end(), '\\', '/');
  return url;
}

std::string THinterProperties::MacrosURL() const {
  return MacrosListURLFor(FMacrosListURL);
}

void THinterProperties::LoadMacrosList() {
  // Needs a pending load, an address, and a current root that is a system device. When the address
  // or device is missing, the flag stays set and a later call retries.
  if (!FLoadPending || FMacrosListURL.empty() || !dynamic_cast<TSystemDevice *>(GetCurrentSysRoot()))
    return;
  // Cleared before the download so a failure is not retried on every GlobalHinterProperties call.
  FLoadPending = false;
  try {
    std::string local;
    if (!DownloadAnyFile(MacrosURL(), local, "Photo", false, 2048))
      return;
    std::ifstream in(local, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read failure other than reaching the end leaves the list unchanged.
    if (!in.good() && !in.eof())
      return;
    // A UTF-8 byte order mark is stripped; any other file is read as ANSI and converted.
    const std::string text = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : AnsiToUtf8(bytes);
    TStringList list;
    list.SetText(text);
    FMacrosList = list;
    if (gGlobal && !IsGlobal())
      gGlobal->SetMacrosList(list);
    // The ini class strips one pair of surrounding quotes on reading; the
    // extra pair keeps a list quoted at both ends intact.
    if (gIni && FMacrosList.Count() > 0)
      gIni->WriteString(kSection, kKeyList, "\"" + FMacrosList.CommaText() + "\"");
  } catch (const std::exception &e) {
    WriteLog(std::string("THinterProperties.LoadMacrosList except: ") + e.what());
  }
}

THinterProperties *GlobalHinterProperties() {
  if (!gGlobal) {
    // Made with no main window. Because this is the global object, ApplyFont derives its effective
    // font without forwarding it.
    gGlobal = new THinterProperties(nullptr);
    gGlobal->ApplyFont();
  }
  // Runs on every call but returns at once unless a load is pending.
  gGlobal->LoadMacrosList();
  return gGlobal;
}

std::string HinterSettingsFileName() {
  return GetScadaDataDir() + "BrelmontIDE.ini";
}

void StartHTMLParserUnit() {
  // Runs only once; a second call while the settings exist does nothing.
  if (gGlobal)
    return;
  try {
    THinterProperties *g = GlobalHinterProperties();
    gIni = std::make_unique<TIniFile>(HinterSettingsFileName());
    // Setting the address marks a load pending and tries the load at once.
    g->SetMacrosListURL(gIni->ReadString(kSection, kKeyURL, ""));
    TStringList list;
    list.SetCommaText(gIni->ReadString(kSection, kKeyList, ""));
    // An empty stored list reads as one empty entry, which is dropped so the list stays empty.
    if (list.Count() == 1 && list[0].empty())
      list.Clear();
    g->SetMacrosList(list);
    QFont f = g->Font();
    // Stored size and family override the current font, which serves as the default when the keys
    // are missing.
    f.setPointSize(gIni->ReadInteger(kSection, kKeySize, f.pointSize()));
    f.setFamily(QString::fromStdString(gIni->ReadString(kSection, kKeyName, f.family().toStdString())));
    g->SetFont(f);
  } catch (const std::exception &e) {
    WriteLog(std::string("HTMLParser start except: ") + e.what());
  }
}

void StopHTMLParserUnit() {
  try {
    if (gGlobal && gIni) {
      gIni->WriteString(kSection, kKeyURL, gGlobal->MacrosListURL());
      // An empty list is not written, so the previously stored list stays.
      if (gGlobal->MacrosList().Count() > 0)
        gIni->WriteString(kSection, kKeyList, "\"" + gGlobal->MacrosList().CommaText() + "\"");
      gIni->WriteInteger(kSection, kKeySize, gGlobal->Font().pointSize());
      gIni->WriteString(kSection, kKeyName, gGlobal->Font().family().toStdString());
    }
  } catch (...) {
    ShowInfoBox("HTMLParser except");
  }
  // Freed even when writing failed. The ini object is released last, after the writes.
  delete gGlobal;
  gGlobal = nullptr;
  gIni.reset();
}
