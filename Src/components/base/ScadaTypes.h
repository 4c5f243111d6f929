// Shared types and routines of the tag-bound components: the error and link
// marks every component paints last, help addresses, the cursors 100-104,
// the constant tables other subsystems use (genitive month names, the trend
// time grid), TBoolList, FindClientSocket, the legacy-property hook of the
// form reader and the registry of component classes by name. The widget
// base and the binding routines are in ScadaComponent.h.
#pragma once

#include "gui/Graphics.h"
#include "rtl/SysUtils.h"
#include "rtl/Variant.h"

#include <QCursor>
#include <QString>
#include <QVariant>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QMetaObject;
class QObject;
class QWidget;
class THWItem;
class TScadaCanvas;
class TTag;

namespace ScadaComponentEnums {
Q_NAMESPACE
enum TShowErrorType { seNone, seFillRectangle, seCrossLines, seCrossLines2 };
Q_ENUM_NS(TShowErrorType)
// dmAutomatic: a press moved past the drag distance drags the bound tag (to
// a trend, for example). Forms and the drag switch store 0 and 1.
enum TDragMode { dmManual, dmAutomatic };
Q_ENUM_NS(TDragMode)
} // namespace ScadaComponentEnums
using TShowErrorType = ScadaComponentEnums::TShowErrorType;
using enum ScadaComponentEnums::TShowErrorType;
using TDragMode = ScadaComponentEnums::TDragMode;
using enum ScadaComponentEnums::TDragMode;

using TFlashBits = int32_t;
using TTextFormat = QString;
using THintFormat = QString;
using THistoryFormat = QString;
using TOnTextFormat =
    std::function<void(QObject *Sender, std::string &Text, const TVariant &Value)>;
using TScaleProc = std::function<TVariant(QObject *Sender, const TVariant &Value)>;

// ------------------------------------------------------------ TBoolList
// Booleans kept as 0 and 1 entries (column visibility of the device monitor
// and the tag viewer).
class TBoolList {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  bool Items(int index) const; // EListError outside
  // Any non-zero value stores 1.
  void SetItems(int index, intptr_t value);
  int Add(intptr_t value);
  void Delete(int index);
  void Clear() { FItems.clear(); }
  int CountOf(bool b) const;

private:
  std::vector<uint8_t> FItems;
};

// -------------------------------------------------------------- cursors
constexpr int crInputCursor = 100;   // opens the value-entry dialog on click
constexpr int crManualCursor = 101;  // registered only
constexpr int crManualCursor2 = 102; // registered only
constexpr int crManualCursor3 = 103; // registered only
constexpr int crSpareCursor = 104;   // the splash window's web link
// The platform's own numbers that forms store.
constexpr int crDefault = 0;
constexpr int crNone = -1;
constexpr int crArrow = -2;
constexpr int crCross = -3;
constexpr int crIBeam = -4;
constexpr int crSizeNESW = -6;
constexpr int crSizeNS = -7;
constexpr int crSizeNWSE = -8;
constexpr int crSizeWE = -9;
constexpr int crUpArrow = -10;
constexpr int crHourGlass = -11;
constexpr int crDrag = -12;
constexpr int crNoDrop = -13;
constexpr int crHSplit = -14;
constexpr int crVSplit = -15;
constexpr int crMultiDrag = -16;
constexpr int crSQLWait = -17;
constexpr int crNo = -18;
constexpr int crAppStart = -19;
constexpr int crHelp = -20;
constexpr int crHandPoint = -21;
constexpr int crSizeAll = -22;
// The screen cursor of that index: 100 to 104 from our resources once the
// unit started, the platform's numbers 0 to -22 as the nearest Qt shape;
// the arrow for any other index.
QCursor ScadaCursor(int index);
bool ScadaCursorLoaded(int index);

// -------------------------------------------------------- constant tables
// Indexed 1 to 12; entry 0 is empty.
extern const std::array<std::string, 13> MonthNamesGenitive;

struct TTimeGridItem {
  TDateTime From; // visible interval, days
  TDateTime To;
  TDateTime Step; // grid step, days
  const char *LabelFormat;
};
extern const std::array<TTimeGridItem, 14> TimeGridItems;
// The first record with From <= interval < To; record 0 when none matches.
int FindTimeGridItem(TDateTime interval);

// ---------------------------------------------------------------- marks
// The design-mode flag of a tag-bound component (false for any other widget).
bool ComponentDesigning(const QWidget *control);
// A 4 x 4 square at the top-left corner: always in design mode, at run time
// only when tag is nil and showAlways is set. Green on lime when bound,
// maroon on red when not.
void DrawTagLinkMark(QWidget *control, TScadaCanvas &canvas, TTag *tag, bool showAlways);
// The bad-quality cross over the control's Width x Height.
void DrawErrorCross(QWidget *control, TScadaCanvas &canvas, TColor color, TShowErrorType kind);

// ----------------------------------------------------------------- help
// The class help page on the local web server; cls nil or the root object
// class gives the index page. Parts are percent-encoded.
std::string ClassHelpAddress(const QMetaObject *cls, const std::string &propertyName);
// address := "?" first, then the page's address; with open the page is
// opened with the desktop opener (ShellOpenDocument), and a failed start or
// a failing opener shows the warning box "Помощь". False when the start failed.
bool OpenClassHelp(const QMetaObject *cls, const std::string &propertyName, bool open,
                   std::string &address);
// What the property editor's grid tells the help routine.
class TPropEditorGridSeam {
public:
  virtual QObject *EditedObject() const = 0;
  virtual std::string CurrentPropertyName() const = 0;

protected:
  ~TPropEditorGridSeam() = default;
};
// "?" unless sender is the property editor's grid (a TPropEditorGridSeam);
// otherwise the help of its edited object's class and current property.
void OpenPropEditorHelp(QObject *sender, bool open, std::string &address);

// A TTag and exactly "Value" or "ValueSrc".
bool IsTagValueProperty(QObject *object, const std::string &propertyName);
// The first direct child of class THWClientSocket of the software root;
// nil without a system device, a software root or such a child.
THWItem *FindClientSocket();

// --------------------------------------------------- legacy form names
// Objects that read property names they no longer publish implement this;
// the form reader calls it for a stored name that is not published. True
// when the name was taken (read or deliberately skipped); a value of a kind
// the name cannot take raises EReadError("Invalid property value").
class TLegacyPropertyReader {
public:
  virtual bool ReadLegacyProperty(const std::string &name, const QVariant &value) = 0;

protected:
  ~TLegacyPropertyReader() = default;
};
// A stored colour: an integer as it is, a name through the colour table;
// any other kind raises EReadError("Invalid property value").
TColor ReadLegacyColor(const QVariant &value);

// ------------------------------------------------- component class registry
// Forms name components by class; each component unit registers its class
// under one of the names of the final set.
using TComponentFactory = std::function<QObject *(QWidget *parent)>;
const std::vector<std::string> &ScadaComponentClassNames();
// False (and logged) for a name outside the set or registered already.
bool RegisterScadaComponentClass(const std::string &className, TComponentFactory factory);
bool IsScadaComponentClassRegistered(const std::string &className);
// Registers T under className unless that name is taken; its factory makes a
// T on the given parent.
template <class T> void RegisterScadaComponentClassOf(const std::string &className) {
  if (!IsScadaComponentClassRegistered(className))
    RegisterScadaComponentClass(className,
                                [](QWidget *parent) -> QObject * { return new T(parent); });
}
// nil when the class is not registered (in the set or among the other
// designed classes).
QObject *CreateScadaComponent(const std::string &className, QWidget *parent);
// Other classes that designed forms create by name (the control bar): an
// open table beside the set. False (and logged) when registered already.
bool RegisterDesignedClass(const std::string &className, TComponentFactory factory);
bool IsDesignedClassRegistered(const std::string &className);

// Cursors and the registry (the components' start sequence).
void StartScadaTypesUnit();
void StopScadaTypesUnit();
