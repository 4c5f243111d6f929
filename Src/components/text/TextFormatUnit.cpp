/*
 * Turns the caption markup into a list of draw runs, writes a tag value into the run that holds
 * the value pattern, and measures and paints those runs on a QPainter. Parse splits the format at
 * tags and carriage returns. Each tag becomes a run whose Kind changes the canvas font or pen when
 * it is drawn, and those changes carry over to the runs after it. TTextFormater::Draw with
 * DT_CALCRECT stores each run's rectangle, line, x within the line and line width; the painting
 * pass reads only those stored values, so a measure must follow any change of text before a paint.
 * The superscript and subscript size and offsets are program-wide globals that StartTextFormatUnit
 * resets.
 */
#include "text/TextFormatUnit.h"

#include "rtl/SysUtils.h"

#include <QFont>
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>
#include <QString>
#include <algorithm>

namespace {

// Program-wide: every TTextFormatProperties reads and writes these.
constexpr int kDefaultSupSubSize = 82;
constexpr int kDefaultSupXoffset = -1;
constexpr int kDefaultSubXoffset = -1;
constexpr int kDefaultSupYoffset = -2;
constexpr int kDefaultSubYoffset = 3;

// StartTextFormatUnit resets these, and TDrawItem::Draw reads them on every sup or sub run, so a
// change made through any TTextFormatProperties reaches every label at its next measure.
int gSupSubSize = kDefaultSupSubSize;
int gSupXoffset = kDefaultSupXoffset;
int gSubXoffset = kDefaultSubXoffset;
int gSupYoffset = kDefaultSupYoffset;
int gSubYoffset = kDefaultSubYoffset;

// Created by StartTextFormatUnit and deleted by StopTextFormatUnit; null before the start and
// after the stop.
TTextFormatProperties *gTextFormatProperties = nullptr;

// Point sizes a run may give its font. Qt refuses sizes below 1, and a
// caption's size steps or a form's font tag must not ask the rasteriser for
// glyphs of absurd size.
constexpr int kMinPointSize = 1;
constexpr int kMaxPointSize = 1000;

// The clamp works in 64 bits, so a saved size plus a large step cannot overflow first: 0 becomes 1
// and 5000 becomes 1000.
int ClampPointSize(int64_t size) {
  return static_cast<int>(std::clamp<int64_t>(size, kMinPointSize, kMaxPointSize));
}

// Falls back to 96 when the painter has no device or the device reports no dpi, so the MulDiv
// calls below never get a zero divisor from here.
int DeviceDpiY(const QPainter &canvas) {
  const QPaintDevice *dev = canvas.device();
  int dpi = dev ? dev->logicalDpiY() : 0;
  return dpi > 0 ? dpi : 96;
}

// Rounded a * b / c, as the platform's MulDiv.
int MulDiv(int64_t a, int64_t b, int64_t c) {
  // A zero divisor yields 0.
  if (c == 0)
    return 0;
  int64_t n = a * b;
  // Halves round away from zero: 720 / 96 = 7.5 becomes (720 + 48) / 96 = 8, and -720 gives (-720
  // - 48) / 96 = -8.
  int64_t q = (n >= 0 ? n + c / 2 : n - c / 2) / c;
  return static_cast<int>(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

// The absolute point size of the canvas font.
int FontSize(const QFont &f, int dpi) {
  // A font set in pixels has no point size, so its pixels are converted: 16 px at 96 dpi gives
  // MulDiv(16, 72, 96) = 12 pt. A font with neither size gives 0.
  if (f.pointSize() > 0)
    return f.pointSize();
  return f.pixelSize() > 0 ? MulDiv(f.pixelSize(), 72, dpi) : 0;
}

// The absolute height in pixels of the font's em.
int FontHeight(const QFont &f, int dpi) {
  // The inverse conversion: 12 pt at 96 dpi gives 16 px.
  if (f.pixelSize() > 0)
    return f.pixelSize();
  return MulDiv(f.pointSize() > 0 ? f.pointSize() : 0, dpi, 72);
}

void SetFontSize(QFont &f, int64_t size) {
  f.setPointSize(ClampPointSize(size));
}

// gSupSubSize is a percentage of the current size, truncated: 12 pt at 82 gives 984 / 100 = 9 pt.
int ScaledSupSubSize(int size) {
  return static_cast<int>(
      std::clamp<int64_t>(static_cast<int64_t>(size) * gSupSubSize / 100, INT32_MIN, INT32_MAX));
}

// Maps DrawText-style DT_ flags onto Qt flags. Centre wins over right, with left as the fallback,
// and vertical centre wins over bottom, with top as the fallback. Without DT_NOPREFIX, Qt treats
// '&' as a mnemonic marker.
int QtTextFlags(uint32_t flags) {
  int f = Qt::TextDontClip;
  if (flags & DT_CENTER)
    f |= Qt::AlignHCenter;
  else if (flags & DT_RIGHT)
    f |= Qt::AlignRight;
  else
    f |= Qt::AlignLeft;
  if (flags & DT_VCENTER)
    f |= Qt::AlignVCenter;
  else if (flags & DT_BOTTOM)
    f |= Qt::AlignBottom;
  else
    f |= Qt::AlignTop;
  if (flags & DT_SINGLELINE)
    f |= Qt::TextSingleLine;
  if (flags & DT_WORDBREAK)
    f |= Qt::TextWordWrap;
  if (flags & DT_EXPANDTABS)
    f |= Qt::TextExpandTabs;
  if (!(flags & DT_NOPREFIX))
    f |= Qt::TextShowMnemonic;
  return f;
}

// The canvas's text call: measures (right and bottom follow the text) or
// draws text in the rectangle. An empty line's lone carriage return is one
// line high and draws nothing.
void CanvasText(QPainter &canvas, int &left, int &top, int &right, int &bottom,
                const std::string &text, uint32_t flags) {
  // Parse stores an empty line as a lone "\r".
  const bool lineBreak = text == "\r";
  if (flags & DT_CALCRECT) {
    QFontMetrics fm = canvas.fontMetrics();
    if (lineBreak) {
      right = left;
      // Measures a blank so that an empty line keeps one line's height but has zero width.
      bottom = top + fm.size(QtTextFlags(flags), QStringLiteral(" ")).height();
    } else {
      QSize s = fm.size(QtTextFlags(flags), QString::fromStdString(text));
      right = left + s.width();
      bottom = top + s.height();
    }
    return;
  }
  if (!lineBreak)
    canvas.drawText(QRect(left, top, right - left, bottom - top), QtTextFlags(flags),
                    QString::fromStdString(text));
}

// The integer a value becomes: the nearest one, halves to even; integer
// variants as they are.
int64_t ValueToInteger(const TVariant &value) {
  // Integer and boolean variants are read through AsInt64, so 64-bit values beyond double
  // precision keep all their digits; every other type goes through AsDouble.
  switch (value.VarType()) {
  case varSmallint:
  case varInteger:
  case varShortInt:
  case varByte:
  case varWord:
  case varLongWord:
  case varInt64:
  case varUInt64:
  case varBoolean:
    return value.AsInt64();
  default:
    return Round(value.AsDouble());
  }
}

// A closing tag's run for on/off pairs.
uint8_t PairKind(bool closing, uint8_t on) {
  // The closing kind is taken as the one numbered right after the opening kind.
  return closing ? static_cast<uint8_t>(on + 1) : on;
}

// The attributes of a font tag: name=value pairs after "font"; a value in
// double quotes runs to the next quote, any other to the next blank.
void ReadFontAttributes(TDrawItem &item, std::string_view s) {
  // Example: ` size=10 face="Sans Serif"` yields "size" with "10" (the value ends at the blank)
  // and then "face" with "Sans Serif" (the value ends at the quote). Names are trimmed and
  // lowercased, unknown names are skipped, and a missing '=' ends the loop.
  size_t pos = 0;
  while (pos < s.size()) {
    size_t eq = s.find('=', pos);
    if (eq == std::string_view::npos)
      break;
    std::string name = LowerCase(Trim(s.substr(pos, eq - pos)));
    size_t v = eq + 1;
    std::string_view value;
    if (v < s.size() && s[v] == '"') {
      size_t close = s.find('"', v + 1);
      if (close == std::string_view::npos)
        close = s.size();
      value = s.substr(v + 1, close - v - 1);
      pos = close + 1;
    } else {
      size_t blank = s.find(' ', v);
      if (blank == std::string_view::npos)
        blank = s.size();
      value = s.substr(v, blank - v);
      pos = blank + 1;
    }
    if (name == "color") {
      // Replaces '#' with '$' before StrToIntDef reads the number. Text that fails to parse gives
      // colour 0, and ColorSet is still set.
      item.Color = StrToIntDef(StringReplaceAll(value, "#", "$"), 0);
      item.ColorSet = true;
    } else if (name == "size") {
      item.Size = StrToIntDef(value, 0);
      item.SizeSet = true;
    } else if (name == "face") {
      item.Face = std::string(value);
      item.FaceSet = true;
    }
  }
}

// The first "%" marks a value pattern unless it ends the text or doubles.
bool HoldsValuePattern(const std::string &text) {
  // "%d" holds a pattern. "50%" does not, because the '%' ends the text, and "%%x" does not,
  // because it doubles. Only the first '%' is checked, so "a%%b%d" is false as well.
  size_t p = text.find('%');
  return p != std::string::npos && p + 1 < text.size() && text[p + 1] != '%';
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

} // namespace

// ------------------------------------------------------------------ TDrawItem

void TDrawItem::Draw(QRect &rect, QPainter &canvas, uint32_t flags) {
  // Applies the run's Kind to the canvas font or pen first, then measures or draws its Text.
  // TTextFormater::Draw undoes these canvas changes only after the last run.
  const bool measuring = (flags & DT_CALCRECT) != 0;
  const int dpi = DeviceDpiY(canvas);
  int left = rect.left(), top = rect.top();
  int right = left + rect.width(), bottom = top + rect.height();
  QFont font = canvas.font();

  switch (Kind) {
  case dkSupOn:
    // Superscript offsets are reloaded from the globals each time.
    XOffset = gSupXoffset;
    YOffset = gSupYoffset;
    SetFontSize(font, ScaledSupSubSize(FontSize(font, dpi)));
    break;
  case dkSupOff:
  case dkSubOff:
    XOffset = 0;
    YOffset = 0;
    // Returns to the size saved at the start of the formater's Draw or at the latest font tag.
    SetFontSize(font, Formater->SavedFontSize);
    break;
  // Subscript offsets are set after measuring, at the end of this method.
  case dkSubOn:
    SetFontSize(font, ScaledSupSubSize(FontSize(font, dpi)));
    break;
  case dkBoldOn:
    font.setBold(true);
    break;
  case dkBoldOff:
    font.setBold(false);
    break;
  case dkItalicOn:
    font.setItalic(true);
    break;
  case dkItalicOff:
    font.setItalic(false);
    break;
  case dkUnderlineOn:
    font.setUnderline(true);
    break;
  case dkUnderlineOff:
    font.setUnderline(false);
    break;
  case dkThinSpace:
    // Half a blank's width in the current font, computed once and cached; it is not recomputed
    // while HalfSpace is positive, even after a later font change.
    if (HalfSpace <= 0)
      HalfSpace = QFontMetrics(font, canvas.device()).horizontalAdvance(QLatin1Char(' ')) / 2;
    // When measuring, the run is HalfSpace wide from 0; when painting, its text starts HalfSpace
    // further right.
    if (measuring) {
      left = 0;
      right = HalfSpace;
    } else {
      left += HalfSpace;
    }
    break;
  case dkFontOn: {
    // Saves the current font state for a closing font tag and for size steps. A later opening tag
    // overwrites it, so a closing tag returns to the state before the most recent opening tag.
    Formater->SavedFontSize = std::abs(FontSize(font, dpi));
    Formater->SavedFontHeight = std::abs(FontHeight(font, dpi));
    Formater->SavedFontColor = QColorToColor(canvas.pen().color());
    Formater->SavedFontName = font.family().toStdString();
    if (SizeSet) {
      SetFontSize(font, Size);
      // When painting, a smaller font is moved down by the height difference: 16 px saved and 12
      // px new gives top += 4.
      if (!measuring)
        top += Formater->SavedFontHeight - FontHeight(font, dpi);
    }
    if (ColorSet) {
      QPen pen = canvas.pen();
      pen.setColor(ColorToQColor(ColorToRGB(Color)));
      canvas.setPen(pen);
    }
    if (FaceSet)
      font.setFamily(SubstituteFontFamily(QString::fromStdString(Face)));
    break;
  }
  case dkFontOff: {
    SetFontSize(font, Formater->SavedFontSize);
    QPen pen = canvas.pen();
    pen.setColor(ColorToQColor(ColorToRGB(Formater->SavedFontColor)));
    canvas.setPen(pen);
    font.setFamily(QString::fromStdString(Formater->SavedFontName));
    break;
  }
  // The step is relative to the saved size, not the current font: "f3" on a 12 pt saved size gives
  // 15 pt.
  case dkSizeStep:
    if (NotBold)
      font.setBold(false);
    SetFontSize(font, static_cast<int64_t>(Formater->SavedFontSize) + Size);
    if (!measuring) {
      // Moving both edges shifts a smaller run down without changing its height.
      int d = Formater->SavedFontHeight - FontHeight(font, dpi);
      top += d;
      bottom += d;
    }
    break;
  default:
    break;
  }
  // Stays on the canvas, so the runs after this one inherit the font.
  canvas.setFont(font);

  // A run without text collapses to zero width, except a thin space.
  if (Text.empty() && Kind != dkThinSpace)
    right = left;
  // Offsets are applied only when painting; the measure pass adds them to width and height itself.
  if (!measuring) {
    left += XOffset;
    right += XOffset;
    top += YOffset;
    bottom += YOffset;
  }
  if (!Text.empty())
    CanvasText(canvas, left, top, right, bottom, Text, flags);
  if (measuring) {
    // Places a subscript's bottom gSubYoffset below the surrounding em. With the saved height at
    // 16 px, subscript text 13 px high and the default 3, YOffset = 16 + 0 + 3 - 13 = 6.
    if (Kind == dkSubOn) {
      XOffset = gSubXoffset;
      YOffset = Formater->SavedFontHeight + top + gSubYoffset - bottom;
    }
    // A thin-space run that carries text adds its half blank to the width.
    if (Kind == dkThinSpace && !Text.empty())
      right += HalfSpace;
    // An empty line is measured at half of a line's height.
    if (Text == "\r")
      bottom = top + (bottom - top) / 2;
    // The painting pass starts from this stored rectangle.
    Rect = QRect(left, top, right - left, bottom - top);
  }
  rect = QRect(left, top, right - left, bottom - top);
}

// -------------------------------------------------------------- TTextFormater

TTextFormater::TTextFormater(QObject *control) : FControl(control) {
  // Starts with one run, so the list is not empty before a format is set.
  AddItem();
}

TTextFormater::~TTextFormater() = default;

TDrawItem *TTextFormater::AddItem() {
  FItems.push_back(std::make_unique<TDrawItem>(this));
  return FItems.back().get();
}

void TTextFormater::SetFormat(const std::string &text) {
  // An unchanged format skips parsing, so the runs keep their measured rectangles and value text.
  if (text == FFormat)
    return;
  FFormat = text;
  Parse();
}

void TTextFormater::Parse() {
  // Resets the value run to the first run and clears the unit run.
  FItems.clear();
  FValueIndex = 0;
  FDimIndex = -1;
  const std::string &s = FFormat;
  const size_t n = s.size();
  size_t i = 0;
  TDrawItem *current = nullptr;
  // At least one pass, so that even an empty format leaves one run.
  do {
    // Text up to the next "<" that does not double.
    std::string text;
    while (i < n) {
      if (s[i] == '<') {
        // "<<" becomes a literal '<': "a<<b" gives the text "a<b".
        if (i + 1 < n && s[i + 1] == '<') {
          text.push_back('<');
          i += 2;
          continue;
        }
        break;
      }
      text.push_back(s[i++]);
    }
    size_t start = 0;
    bool first = true;
    TDrawItem *lastLine = nullptr;
    for (;;) {
      size_t cr = text.find('\r', start);
      std::string line =
          text.substr(start, cr == std::string::npos ? std::string::npos : cr - start);
      TDrawItem *item;
      if (first) {
        // A segment's first line continues the run that the preceding tag created, so text after
        // <b> lives in the bold run. Each further line gets a new NewLine run.
        item = current ? current : AddItem();
        item->Text = line;
      } else {
        item = AddItem();
        item->NewLine = true;
        item->Text = line.empty() ? std::string("\r") : line;
      }
      // Pattern keeps the line as written; FormatValue rebuilds the value run's Text from it.
      item->Pattern = line;
      if (HoldsValuePattern(item->Text))
        item->HasValuePattern = true;
      current = item;
      lastLine = item;
      first = false;
      if (cr == std::string::npos)
        break;
      start = cr + 1;
    }
    // Only a segment's last line is checked, and a later match replaces an earlier one. With no
    // match, the value run stays the first run.
    if (lastLine->HasValuePattern)
      FValueIndex = Count() - 1;
    if (i >= n)
      break;

    // A tag up to the next ">".
    ++i;
    // An unclosed tag runs to the end of the format.
    size_t close = s.find('>', i);
    if (close == std::string::npos)
      close = n;
    std::string tag = s.substr(i, close - i);
    i = close < n ? close + 1 : n;
    bool closing = false;
    // A '/' anywhere in the tag marks it closing and is removed, so "/b" and "b/" both close bold.
    size_t slash = tag.find('/');
    if (slash != std::string::npos) {
      tag.erase(slash, 1);
      closing = true;
    }
    // Tags are compared in lowercase, except the dim variants, which compare the tag as written.
    const std::string lower = LowerCase(tag);
    TDrawItem *item = AddItem();
    current = item;
    item->TagName = lower;
    const bool more = i < n;
    if (lower == "sup") {
      item->Kind = PairKind(closing, dkSupOn);
    } else if (lower == "sub") {
      item->Kind = PairKind(closing, dkSubOn);
    } else if (lower == "b") {
      item->Kind = PairKind(closing, dkBoldOn);
    } else if (lower == "i") {
      item->Kind = PairKind(closing, dkItalicOn);
    } else if (lower == "u") {
      item->Kind = PairKind(closing, dkUnderlineOn);
    } else if (lower == "sp") {
      item->Kind = dkThinSpace;
    } else if (StartsWith(lower, "font")) {
      item->Kind = closing ? dkFontOff : dkFontOn;
      // Attributes are read from the tag as written, after its first four characters.
      ReadFontAttributes(*item, std::string_view(tag).substr(std::min<size_t>(4, tag.size())));
    } else if (tag == "dim") {
      // The unit two points smaller and not bold; what follows it goes back
      // up by two points from the saved size.
      item->Kind = dkSizeStep;
      item->Size = -2;
      item->NotBold = true;
      // The unit run shows the literal tag until SetValue puts a dimension in.
      item->Text = item->Pattern = "<dim>";
      FDimIndex = Count() - 1;
      // True only when the format goes on after this tag.
      if (more) {
        current = AddItem();
        current->Kind = dkSizeStep;
        current->Size = 2;
      }
    } else if (tag == "DIM") {
      item->Text = item->Pattern = "<DIM>";
      FDimIndex = Count() - 1;
      if (more)
        current = AddItem();
    } else if (tag == "Dim") {
      item->Kind = dkSizeStep;
      item->Size = 0;
      item->NotBold = true;
      item->Text = item->Pattern = "<Dim>";
      FDimIndex = Count() - 1;
      if (more)
        current = AddItem();
    } else if (lower == "dm") {
      item->Kind = dkSizeStep;
      item->Size = -2;
      item->NotBold = true;
    } else if (!lower.empty() && lower[0] == 'f') {
      item->Kind = dkSizeStep;
      item->Size = StrToIntDef(std::string_view(lower).substr(1), 0);
    } else if (lower == "m3" || lower == "м3") {
      // The letter, then a superscript "3"; the text after the tag follows
      // the closing superscript.
      item->Text = item->Pattern = lower.substr(0, lower.size() - 1);
      // "m3" becomes the run "m", a superscript-on run, "3", and a superscript-off run that takes
      // the text after the tag.
      AddItem()->Kind = dkSupOn;
      TDrawItem *three = AddItem();
      three->Text = three->Pattern = "3";
      current = AddItem();
      current->Kind = dkSupOff;
    }
    // Closing tags keep a '/' in TagName, for example "/b". An unknown tag still gets a run, with
    // its Kind left as constructed.
    if (closing)
      item->TagName = "/" + item->TagName;
  } while (i < n);
}

TDrawItem *TTextFormater::SetValue(const std::string *dimension, const TVariant &value,
                                   TDataTypes type) {
  // A null dimension or a missing unit run leaves the unit text unchanged.
  if (dimension && FDimIndex >= 0 && FDimIndex < Count())
    FItems[static_cast<size_t>(FDimIndex)]->Text = *dimension;
  return FormatValue(value, type);
}

TDrawItem *TTextFormater::FormatValue(const TVariant &value, TDataTypes type) {
  // An out-of-range value run returns null and changes nothing.
  if (FValueIndex < 0 || FValueIndex >= Count())
    return nullptr;
  TDrawItem *item = FItems[static_cast<size_t>(FValueIndex)].get();
  const std::string &pattern = item->Pattern;
  std::string text;
  switch (type) {
  case DtBit:
  case DtByte:
    // Values wrap to the type's width: a DtByte of 300 gives 44, and a DtSmallInt of 40000 gives
    // -25536.
    text = Format(pattern, ValueToInteger(value) & 0xFF);
    break;
  case DtSmallInt:
    text = Format(pattern, static_cast<int16_t>(static_cast<uint16_t>(ValueToInteger(value))));
    break;
  case DtWord:
    text = Format(pattern, static_cast<uint16_t>(ValueToInteger(value)));
    break;
  case DtLongInt:
  case DtDWord:
    // DtDWord is formatted as signed: 3000000000 gives -1294967296.
    text = Format(pattern, static_cast<int32_t>(static_cast<uint32_t>(ValueToInteger(value))));
    break;
  case DtFloat:
  case DtDouble:
    text = Format(pattern, value.AsDouble());
    break;
  case DtString:
    text = Format(pattern, value.AsString());
    break;
  case DtDateTime:
    text = FormatDateTime(pattern, value.AsDouble());
    break;
  // An unlisted type leaves the value run empty.
  default:
    break;
  }
  item->Text = std::move(text);
  return item;
}

void TTextFormater::SetValueText(const std::string &text) {
  if (FItems.empty())
    SetFormat(" ");
  if (FValueIndex >= 0 && FValueIndex < Count())
    FItems[static_cast<size_t>(FValueIndex)]->Text = text;
}

std::string TTextFormater::GetValueText() const {
  if (FValueIndex < 0 || FValueIndex >= Count())
    return {};
  return FItems[static_cast<size_t>(FValueIndex)]->Text;
}

void TTextFormater::Draw(QRect &rect, QPainter &canvas, uint32_t flags) {
  const QFont startFont = canvas.font();
  const QPen startPen = canvas.pen();
  const int dpi = DeviceDpiY(canvas);
  SavedFontSize = std::abs(FontSize(startFont, dpi));
  SavedFontHeight = std::abs(FontHeight(startFont, dpi));
  // A closing font tag without an opening one returns to the start font.
  SavedFontColor = QColorToColor(startPen.color());
  SavedFontName = startFont.family().toStdString();

  if (flags & DT_CALCRECT) {
    int right = 0, top = 0, bottom = 0;
    int x = 0, y = 0;
    int16_t line = 0;
    size_t lineStart = 0;
    // Measures each run at the origin and adds widths, including XOffset, along x. A NewLine run
    // closes the previous line, so runs of 8 and 16 px give those runs a LineWidth of 24.
    for (size_t k = 0; k < FItems.size(); ++k) {
      TDrawItem &item = *FItems[k];
      QRect r(0, 0, 0, 0);
      item.Draw(r, canvas, flags);
      const int w = r.width() + item.XOffset;
      const int h = r.height() + item.YOffset;
      if (item.NewLine) {
        for (size_t j = lineStart; j < k; ++j)
          FItems[j]->LineWidth = x;
        lineStart = k;
        x = 0;
        ++line;
        // y advances by the new line's first run's height, not by the tallest run of the previous
        // line.
        y += h;
      }
      item.LineNumber = line;
      item.XInLine = x;
      right = std::max(right, x + w);
      // A run without text has no height of its own (the superscript step
      // of "m3" only moves the "3" left).
      if (!item.Text.empty() || item.Kind == dkThinSpace) {
        bottom = std::max(bottom, y + r.top() + h);
        // Superscripts have a negative YOffset, so top can fall below 0 and the returned rectangle
        // can start above the origin.
        top = std::min(top, y + r.top() + item.YOffset);
      }
      x += w;
    }
    for (size_t j = lineStart; j < FItems.size(); ++j)
      FItems[j]->LineWidth = x;
    rect = QRect(0, top, right, bottom - top);
  } else {
    int y = rect.top();
    for (auto &p : FItems) {
      TDrawItem &item = *p;
      QRect r = item.Rect;
      // Each new line moves down by the stored height of its first run.
      if (item.NewLine)
        y += r.height() + item.YOffset;
      int x = rect.left() + item.XInLine;
      if (flags & DT_CENTER)
        x += (rect.width() - item.LineWidth) / 2;
      else if (flags & DT_RIGHT)
        x += rect.width() - item.LineWidth;
      r.moveLeft(x);
      r.translate(0, y);
      item.Draw(r, canvas, flags);
    }
  }
  // Restores the caller's font and pen, so the runs' changes do not leak out.
  canvas.setFont(startFont);
  canvas.setPen(startPen);
}

// ------------------------------------------------------ TTextFormatProperties

void TTextFormatProperties::Assign(const TTextFormatProperties *source) {
  // Only the size is copied; the offsets are globals and are shared already.
  if (source)
    SetSupSubSize(source->SupSubSize());
}

int TTextFormatProperties::SupSubSize() const {
  // Every getter and setter here uses the globals, so all instances read and write the same
  // values.
  return gSupSubSize;
}
void TTextFormatProperties::SetSupSubSize(int value) {
  gSupSubSize = value;
}
int TTextFormatProperties::SupXoffset() const {
  return gSupXoffset;
}
void TTextFormatProperties::SetSupXoffset(int value) {
  gSupXoffset = value;
}
int TTextFormatProperties::SubXoffset() const {
  return gSubXoffset;
}
void TTextFormatProperties::SetSubXoffset(int value) {
  gSubXoffset = value;
}
int TTextFormatProperties::SupYoffset() const {
  return gSupYoffset;
}
void TTextFormatProperties::SetSupYoffset(int value) {
  gSupYoffset = value;
}
int TTextFormatProperties::SubYoffset() const {
  return gSubYoffset;
}
void TTextFormatProperties::SetSubYoffset(int value) {
  gSubYoffset = value;
}

TTextFormatProperties *GetTextFormatProperties() {
  return gTextFormatProperties;
}

// Each start resets the values to their defaults, but creates the instance only once.
void StartTextFormatUnit() {
  gSupSubSize = kDefaultSupSubSize;
  gSupXoffset = kDefaultSupXoffset;
  gSubXoffset = kDefaultSubXoffset;
  gSupYoffset = kDefaultSupYoffset;
  gSubYoffset = kDefaultSubYoffset;
  if (!gTextFormatProperties)
    gTextFormatProperties = new TTextFormatProperties();
}

void StopTextFormatUnit() {
  // Nulling the pointer lets a later start create a new instance; GetTextFormatProperties returns
  // null until then.
  delete gTextFormatProperties;
  gTextFormatProperties = nullptr;
}

// --------------------------------------------------------------- safe texts

std::string PlainTextToFormat(std::string_view text) {
  // Escapes plain text for use as a format: '%' and '<' are doubled, so "50%<x" becomes "50%%<<x".
  // Parse then reads '<' literally, and HoldsValuePattern finds no pattern.
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' || c == '<') {
      out.push_back(c);
      out.push_back(c);
    } else if (c == '\r' || c == '\n') {
      // A CR LF pair, a lone CR and a lone LF each become one blank, so "a\r\nb" gives "a b" on a
      // single line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}
