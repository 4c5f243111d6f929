// Caption markup of the mimic components: TTextFormater parses a TextFormat
// text into runs (TDrawItem), formats a component's value into the value run,
// measures the runs and draws them line by line on a QPainter. The global
// TTextFormatProperties holds the size and offsets of superscript and
// subscript for the whole program. Used by the label, the gauge, the check box
// and the histogram trend; GUI thread only.
//
// Markup: plain text; "<<" is a literal "<"; a carriage return starts a new
// line. Tags: <sup> </sup> <sub> </sub> <b> </b> <i> </i> <u> </u>, <sp>
// (thin space), <font color=#BBGGRR size=N face="Name"> </font>, <fN> (size
// step of N points from the saved size), <dm>, <dim> / <DIM> / <Dim> (the
// tag's unit), <m3> and <м3>. Unknown tags are dropped. The first "%" of a
// run that is not its last character nor followed by "%" marks a value
// pattern; the last marked run receives the value.
//
// The value pattern goes through the checking Format: a pattern that does
// not fit its argument raises EConvertError, which the component turns into
// its fallback. Measuring and drawing are two passes over the same runs:
// callers measure (DT_CALCRECT) before they draw.
#pragma once

#include "engine/HWDevMemory.h"
#include "gui/Graphics.h"
#include "rtl/Variant.h"

#include <QObject>
#include <QRect>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QPainter;
class TTextFormater;

// The platform's text-drawing flags, as the components pass them.
constexpr uint32_t DT_TOP = 0x0000;
constexpr uint32_t DT_LEFT = 0x0000;
constexpr uint32_t DT_CENTER = 0x0001;
constexpr uint32_t DT_RIGHT = 0x0002;
constexpr uint32_t DT_VCENTER = 0x0004;
constexpr uint32_t DT_BOTTOM = 0x0008;
constexpr uint32_t DT_WORDBREAK = 0x0010;
constexpr uint32_t DT_SINGLELINE = 0x0020;
constexpr uint32_t DT_EXPANDTABS = 0x0040;
constexpr uint32_t DT_NOCLIP = 0x0100;
constexpr uint32_t DT_CALCRECT = 0x0400;
constexpr uint32_t DT_NOPREFIX = 0x0800;

// The formatting step of a run (stored as a byte).
enum TDrawItemKind : uint8_t {
  dkPlain = 0,
  dkSupOn = 1,
  dkSupOff = 2,
  dkSubOn = 3,
  dkSubOff = 4,
  dkBoldOn = 5,
  dkBoldOff = 6,
  dkItalicOn = 7,
  dkItalicOff = 8,
  dkUnderlineOn = 9,
  dkUnderlineOff = 10,
  dkThinSpace = 11,
  dkFontOn = 13,
  dkFontOff = 14,
  dkSizeStep = 15,
};

// One run: a formatting step followed by the text that comes after it.
class TDrawItem {
public:
  explicit TDrawItem(TTextFormater *formater) : Formater(formater) {}

  // Applies the run's kind to the canvas font and draws (or, with
  // DT_CALCRECT in flags, measures) the run's text in rect.
  void Draw(QRect &rect, QPainter &canvas, uint32_t flags);

  std::string Text;    // drawn: the value for the value run, the unit for the dimension run
  std::string Pattern; // as written; the format pattern of the value run
  uint8_t Kind = dkPlain;
  std::string TagName; // lower case, "/" in front for a closing tag
  QRect Rect;          // from the measuring pass
  bool HasValuePattern = false;
  TTextFormater *Formater;
  int Size = 0; // font tag size, or the step of a size-step run
  TColor Color = clBlack;
  std::string Face;
  bool SizeSet = false;
  bool ColorSet = false;
  bool FaceSet = false;
  bool NotBold = false;
  int HalfSpace = 0; // half a space in the run's font, measured once
  bool NewLine = false;
  int LineWidth = 0; // from the measuring pass
  int XInLine = 0;   // from the measuring pass
  int XOffset = 0;
  int YOffset = 0;
  int16_t LineNumber = 0; // from the measuring pass
};

class TTextFormater {
public:
  // control: the owning component, kept for the owner's use.
  explicit TTextFormater(QObject *control = nullptr);
  ~TTextFormater();
  TTextFormater(const TTextFormater &) = delete;
  TTextFormater &operator=(const TTextFormater &) = delete;

  const std::string &GetFormat() const { return FFormat; }
  // Parses text into runs when it differs from the current format.
  void SetFormat(const std::string &text);

  // Puts the tag's unit into the dimension run (dimension nullptr: no tag
  // bound, the run keeps its literal text), then FormatValue.
  TDrawItem *SetValue(const std::string *dimension, const TVariant &value, TDataTypes type);
  // Formats value into the value run with the run's pattern and returns the
  // run; nullptr (and nothing changed) when there is no value run. Raises
  // EConvertError when the pattern does not fit the value (the run keeps its
  // text).
  TDrawItem *FormatValue(const TVariant &value, TDataTypes type);
  // Replaces the value run's text with one the component formatted itself.
  void SetValueText(const std::string &text);
  std::string GetValueText() const;

  // Measures (flags with DT_CALCRECT: rect becomes the runs' bounding box
  // from (0, 0)) or draws the runs in rect; DT_CENTER and DT_RIGHT align
  // each line on its own width. The canvas's font and pen are left as they
  // were, so the drawing pass starts from the font the measuring pass had.
  void Draw(QRect &rect, QPainter &canvas, uint32_t flags);

  int Count() const { return static_cast<int>(FItems.size()); }
  TDrawItem *Items(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  int ValueIndex() const { return FValueIndex; }
  int DimensionIndex() const { return FDimIndex; }
  QObject *Control() const { return FControl; }

  // The font state that size steps and closing tags return to: set when
  // drawing starts and when a font tag opens.
  int SavedFontSize = 0;
  int SavedFontHeight = 0;
  TColor SavedFontColor = clBlack;
  std::string SavedFontName;

private:
  void Parse();
  TDrawItem *AddItem();

  std::string FFormat;
  std::vector<std::unique_ptr<TDrawItem>> FItems;
  int FValueIndex = 0;
  int FDimIndex = -1;
  QObject *FControl;
};

// The program-wide superscript and subscript settings. Every instance reads
// and writes the same values; one global instance exists while the unit runs.
class TTextFormatProperties : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:SupSubSize", "82")
  Q_PROPERTY(int SupSubSize READ SupSubSize WRITE SetSupSubSize)
  Q_PROPERTY(int SupXoffset READ SupXoffset WRITE SetSupXoffset)
  Q_PROPERTY(int SubXoffset READ SubXoffset WRITE SetSubXoffset)
  Q_PROPERTY(int SupYoffset READ SupYoffset WRITE SetSupYoffset)
  Q_PROPERTY(int SubYoffset READ SubYoffset WRITE SetSubYoffset)

public:
  explicit TTextFormatProperties(QObject *parent = nullptr) : QObject(parent) {}

  // Copies SupSubSize only.
  void Assign(const TTextFormatProperties *source);

  int SupSubSize() const;
  void SetSupSubSize(int value);
  int SupXoffset() const;
  void SetSupXoffset(int value);
  int SubXoffset() const;
  void SetSubXoffset(int value);
  int SupYoffset() const;
  void SetSupYoffset(int value);
  int SubYoffset() const;
  void SetSubYoffset(int value);
};

// The global instance (nullptr outside StartTextFormatUnit..StopTextFormatUnit).
TTextFormatProperties *GetTextFormatProperties();
// Creates the global instance with the settings at their defaults; frees it.
void StartTextFormatUnit();
void StopTextFormatUnit();

// A one-line plain text (a server's status, an address) as markup that shows
// exactly that text when formatted as a value: "%" becomes "%%", "<" becomes
// "<<", and line breaks (CR, LF) become blanks.
std::string PlainTextToFormat(std::string_view text);
