/*
 * Holds the unit-wide state of the components: a cursor map filled from linked resources, and two
 * name-to-factory maps through which forms create components by class name. StartScadaTypesUnit
 * must run before RegisterScadaComponentClass, which refuses while its map is absent;
 * RegisterDesignedClass creates its own map on first use. StopScadaTypesUnit drops all three maps,
 * after which cursors come from Qt shapes and creation returns nullptr. The rest are stateless
 * helpers: a bounds-checked boolean list, the trend time grid, the design-time marks, help
 * addresses and the legacy colour reader.
 */
#include "base/ScadaTypes.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "ShellOpen.h"
#include "base/ScadaCanvas.h"
#include "base/ScadaComponent.h"
#include "items/HWDevices.h"
#include "rtl/TypInfo.h"
#include "system/Process.h"
#include "tags/HWTags.h"

#include <QBitmap>
#include <QMetaObject>
#include <QUrl>
#include <QWidget>
#include <map>
#include <memory>

// Resources of a static library are registered by hand, at global scope.
static void InitCursorResources() {
  Q_INIT_RESOURCE(components_cursors);
}

namespace {

// Time constants in days, the unit of TDateTime; Sec is one 86400th of a day.
constexpr TDateTime Sec = 1.0 / 86400;
constexpr TDateTime Min = 60 * Sec;
constexpr TDateTime Hour = 60 * Min;

struct TCursorEntry {
  int Index;
  const char *Resource;
};
// Each Resource name is looked up under :/cursors/, with a bitmap of the same name plus _MASK
// beside it.
constexpr TCursorEntry CursorTable[] = {{crInputCursor, "INPUTCUR"},
                                        {crManualCursor, "MANUALCUR"},
                                        {crManualCursor2, "MANUALCUR2"},
                                        {crManualCursor3, "MANUALCUR3"},
                                        {crSpareCursor, "SPARECUR"}};

std::unique_ptr<std::map<int, QCursor>> gCursors;
std::unique_ptr<std::map<std::string, TComponentFactory>> gComponentClasses;
std::unique_ptr<std::map<std::string, TComponentFactory>> gDesignedClasses;

// The help pages live under this folder of the local web server.
constexpr const char *HelpBase = "/Common/Mervella/Help/Brelmont/";

void LoadCursors() {
  InitCursorResources();
  // Each call builds a fresh map, dropping the cursors of an earlier start.
  gCursors = std::make_unique<std::map<int, QCursor>>();
  for (const TCursorEntry &e : CursorTable) {
    const QString name = QStringLiteral(":/cursors/") + QLatin1String(e.Resource);
    QBitmap picture(name), mask(name + QStringLiteral("_MASK"));
    // A cursor lacking either bitmap is logged and left out of the map, so ScadaCursor falls
    // through to its switch, where 100 to 104 give the arrow.
    if (picture.isNull() || mask.isNull()) {
      WriteLog(std::string("cursor resource missing: ") + e.Resource);
      continue;
    }
    (*gCursors)[e.Index] = QCursor(picture, mask, 1, 1);
  }
}

} // namespace

// ------------------------------------------------------------ TBoolList

bool TBoolList::Items(int index) const {
  // The index is checked against Count() first, and the exception text carries the bad index.
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<size_t>(index)] != 0;
}

void TBoolList::SetItems(int index, intptr_t value) {
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  // Stored as 1 or 0, so Items and CountOf only ever see two values.
  FItems[static_cast<size_t>(index)] = value != 0 ? 1 : 0;
}

int TBoolList::Add(intptr_t value) {
  FItems.push_back(value != 0 ? 1 : 0);
  // Returns the new entry's index, which equals the old Count().
  return Count() - 1;
}

void TBoolList::Delete(int index) {
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  // Later entries move down by one index.
  FItems.erase(FItems.begin() + index);
}

int TBoolList::CountOf(bool b) const {
  int n = 0;
  // Counts entries equal to b, so CountOf(true) plus CountOf(false) equals Count().
  for (uint8_t v : FItems)
    n += (v != 0) == b ? 1 : 0;
  return n;
}

// -------------------------------------------------------------- cursors

QCursor ScadaCursor(int index) {
  // A loaded resource cursor wins over the switch; only the indices of CursorTable are ever put in
  // the map.
  if (gCursors) {
    auto it = gCursors->find(index);
    if (it != gCursors->end())
      return it->second;
  }
  switch (index) {
  case crNone:
    return QCursor(Qt::BlankCursor);
  case crCross:
    return QCursor(Qt::CrossCursor);
  case crIBeam:
    return QCursor(Qt::IBeamCursor);
  case crSizeNESW:
    return QCursor(Qt::SizeBDiagCursor);
  case crSizeNS:
  case crVSplit:
    // crSizeNS and crVSplit share a case; the test picks the split shape for crVSplit and the
    // vertical resize shape for crSizeNS.
    return QCursor(index == crVSplit ? Qt::SplitVCursor : Qt::SizeVerCursor);
  case crSizeNWSE:
    return QCursor(Qt::SizeFDiagCursor);
  case crSizeWE:
    return QCursor(Qt::SizeHorCursor);
  case crHSplit:
    return QCursor(Qt::SplitHCursor);
  case crUpArrow:
    return QCursor(Qt::UpArrowCursor);
  case crHourGlass:
  case crSQLWait:
    return QCursor(Qt::WaitCursor);
  case crDrag:
  case crMultiDrag:
    return QCursor(Qt::DragCopyCursor);
  case crNoDrop:
  case crNo:
    return QCursor(Qt::ForbiddenCursor);
  case crAppStart:
    return QCursor(Qt::BusyCursor);
  case crHelp:
    return QCursor(Qt::WhatsThisCursor);
  case crHandPoint:
    return QCursor(Qt::PointingHandCursor);
  case crSizeAll:
    return QCursor(Qt::SizeAllCursor);
  // crDefault, crArrow, a resource cursor that did not load and any unknown index get the arrow.
  default:
    return QCursor(Qt::ArrowCursor);
  }
}

bool ScadaCursorLoaded(int index) {
  // True only for a resource cursor that loaded; the platform's numbers give false.
  return gCursors && gCursors->count(index) != 0;
}

// -------------------------------------------------------- constant tables

const std::array<std::string, 13> MonthNamesGenitive = {
    "",      "січня",  "лютого",  "березня", "квітня",    "травня", "червня",
    "липня", "серпня", "вересня", "жовтня",  "листопада", "грудня"};

const std::array<TTimeGridItem, 14> TimeGridItems = {{
    {1 * Sec, 60 * Sec, 10 * Sec, "hh:nn:ss.zzz"},
    {72 * Sec, 10 * Min, 30 * Sec, "hh:nn:ss"},
    {5 * Min, 10 * Min, 1 * Min, "hh:nn"},
    {10 * Min, 20 * Min, 2 * Min, "hh:nn"},
    {20 * Min, 45 * Min, 5 * Min, "hh:nn"},
    {45 * Min, 2 * Hour, 15 * Min, "hh:nn"},
    {2 * Hour, 6 * Hour, 30 * Min, "hh:nn"},
    {6 * Hour, 12 * Hour, 1 * Hour, "hh:nn"},
    {12 * Hour, 1.0, 2 * Hour, "hh:nn"},
    {1.0, 2.0, 4 * Hour, "hh:nn"},
    {2.0, 4.0, 8 * Hour, "hh:nn"},
    {4.0, 6.0, 12 * Hour, "hh:nn"},
    {6.0, 10.0, 1.0, " "},
    {10.0, 30.0, 1.0, " "},
}};

// Example: an interval of 0.5 day fails records 0 to 7 and matches record 8 (12 hours to 1 day),
// with a 2-hour step. Records 1 and 2 overlap, so 6 minutes picks record 1.
int FindTimeGridItem(TDateTime interval) {
  for (size_t i = 0; i < TimeGridItems.size(); ++i)
    if (TimeGridItems[i].From <= interval && interval < TimeGridItems[i].To)
      return static_cast<int>(i);
  // Intervals of 30 days and above, and those below one second, fall back to record 0.
  return 0;
}

// ---------------------------------------------------------------- marks

bool ComponentDesigning(const QWidget *control) {
  // dynamic_cast gives null for any widget that is not a TScadaComponent, so the result is false.
  auto *c = dynamic_cast<const TScadaComponent *>(control);
  return c && c->Designing();
}

void DrawTagLinkMark(QWidget *control, TScadaCanvas &canvas, TTag *tag, bool showAlways) {
  // Drawn in design mode; at run time only for an unbound tag with showAlways set.
  if (!ComponentDesigning(control) && !(tag == nullptr && showAlways))
    return;
  canvas.SetPen(tag ? clGreen : clMaroon);
  canvas.SetBrush(tag ? clLime : clRed);
  canvas.Rectangle(0, 0, 4, 4);
}

void DrawErrorCross(QWidget *control, TScadaCanvas &canvas, TColor color, TShowErrorType kind) {
  if (!control)
    return;
  canvas.SetPen(color);
  const int w = control->width(), h = control->height();
  auto line = [&](int x0, int y0, int x1, int y1) {
    canvas.MoveTo(x0, y0);
    canvas.LineTo(x1, y1);
  };
  switch (kind) {
  case seCrossLines:
    line(0, 0, w - 1, h - 1);
    line(w - 1, 0, 0, h - 1);
    break;
  case seCrossLines2:
    // Crosses the centred square of side min(w, h): for w 100 and h 40 the lines run from (30,0)
    // to (69,39) and from (70,0) to (29,39).
    if (w >= h) {
      line((w - h) / 2, 0, (w + h) / 2 - 1, h - 1);
      line((w + h) / 2, 0, (w - h) / 2 - 1, h - 1);
    } else {
      line(0, (h - w) / 2, w - 1, (w + h) / 2 - 1);
      line(0, (w + h) / 2 - 1, w - 1, (h - w) / 2);
    }
    break;
  // seNone and seFillRectangle draw nothing here.
  default:
    break;
  }
}

// ----------------------------------------------------------------- help

std::string ClassHelpAddress(const QMetaObject *cls, const std::string &propertyName) {
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(QStringLiteral("localhost"));
  // A class without a superclass is the root object class, which has no page of its own.
  if (!cls || !cls->superClass()) {
    url.setPath(QString::fromUtf8(HelpBase) + QStringLiteral("index.html"));
  } else {
    // Builds Classes/ plus ClassNameOf(cls) plus .html under HelpBase, with the property name as
    // the fragment, for example Classes/TScadaLabel.html#Text.
    url.setPath(QString::fromUtf8(HelpBase) + QStringLiteral("Classes/") +
                QString::fromStdString(ClassNameOf(cls)) + QStringLiteral(".html"));
    if (!propertyName.empty())
      url.setFragment(QString::fromStdString(propertyName));
  }
  // FullyEncoded percent-encodes the path and the fragment.
  return url.toString(QUrl::FullyEncoded).toStdString();
}

bool OpenClassHelp(const QMetaObject *cls, const std::string &propertyName, bool open,
                   std::string &address) {
  address = "?";
  address = ClassHelpAddress(cls, propertyName);
  // Without open, only the address is produced and the result is true.
  if (!open)
    return true;
  // The result is ShellOpenDocument's.
  return ShellOpenDocument(address, "Помощь");
}

void OpenPropEditorHelp(QObject *sender, bool open, std::string &address) {
  address = "?";
  // A cross-cast: it succeeds only when the sender's dynamic type also derives from
  // TPropEditorGridSeam; otherwise address stays ?.
  auto *grid = dynamic_cast<TPropEditorGridSeam *>(sender);
  if (!grid)
    return;
  QObject *object = grid->EditedObject();
  if (!object)
    return;
  OpenClassHelp(object->metaObject(), grid->CurrentPropertyName(), open, address);
}

bool IsTagValueProperty(QObject *object, const std::string &propertyName) {
  // The property name comparison is case-sensitive.
  return dynamic_cast<TTag *>(object) != nullptr &&
         (propertyName == "Value" || propertyName == "ValueSrc");
}

THWItem *FindClientSocket() {
  THWItem *sys = GetCurrentSysRoot();
  if (!sys)
    return nullptr;
  THWItem *soft = sys->GetSoftwareRoot();
  if (!soft)
    return nullptr;
  // Only direct children are searched, by class name string, and the first match is returned.
  for (int i = 0; i < soft->GetChildCount(); ++i) {
    THWItem *child = soft->GetChild(i);
    if (child && child->ClassName() == "THWClientSocket")
      return child;
  }
  return nullptr;
}

// --------------------------------------------------- legacy form names

TColor ReadLegacyColor(const QVariant &value) {
  switch (value.typeId()) {
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::Char:
  case QMetaType::SChar:
  case QMetaType::UChar:
    // Integer kinds keep only their low 32 bits as the colour value.
    return static_cast<TColor>(static_cast<int32_t>(value.toLongLong()));
  case QMetaType::QString:
  case QMetaType::QByteArray:
    // Strings and byte arrays go through StringToColor.
    return StringToColor(value.toString().toStdString());
  default:
    throw EReadError("Invalid property value");
  }
}

// ------------------------------------------------- component class registry

const std::vector<std::string> &ScadaComponentClassNames() {
  static const std::vector<std::string> names = {
      "TScadaLabel",       "TScadaGauge",    "TScadaShape",
      "TScadaLight2",      "TScadaImage",    "TScadaCheckBox",
      "TScadaSpeedButton", "TScadaTrackBar", "TScadaEdit",
      "TScadaLines",       "TScadaComboBox", "TTimer",
      "TSimpleTrand",      "THystoTrand",    "TBevel"};
  return names;
}

bool RegisterScadaComponentClass(const std::string &className, TComponentFactory factory) {
  const auto &names = ScadaComponentClassNames();
  // Refused when the unit has not started, the factory is empty, the name is outside the fixed
  // set, or the name is registered already.
  if (!gComponentClasses || !factory ||
      std::find(names.begin(), names.end(), className) == names.end() ||
      gComponentClasses->count(className)) {
    WriteLog("RegisterScadaComponentClass refused: " + className);
    return false;
  }
  (*gComponentClasses)[className] = std::move(factory);
  return true;
}

bool IsScadaComponentClassRegistered(const std::string &className) {
  return gComponentClasses && gComponentClasses->count(className) != 0;
}

QObject *CreateScadaComponent(const std::string &className, QWidget *parent) {
  // Before StartScadaTypesUnit this returns nullptr, even for designed classes.
  if (!gComponentClasses)
    return nullptr;
  auto it = gComponentClasses->find(className);
  // The fixed set is searched first, so a designed class registered under the same name is never
  // reached.
  if (it != gComponentClasses->end())
    return it->second(parent);
  if (gDesignedClasses) {
    auto other = gDesignedClasses->find(className);
    if (other != gDesignedClasses->end())
      return other->second(parent);
  }
  return nullptr;
}

bool RegisterDesignedClass(const std::string &className, TComponentFactory factory) {
  // Created on first use, so designed classes can register before the unit starts.
  if (!gDesignedClasses)
    gDesignedClasses = std::make_unique<std::map<std::string, TComponentFactory>>();
  if (!factory || gDesignedClasses->count(className)) {
    WriteLog("RegisterDesignedClass refused: " + className);
    return false;
  }
  (*gDesignedClasses)[className] = std::move(factory);
  return true;
}

bool IsDesignedClassRegistered(const std::string &className) {
  return gDesignedClasses && gDesignedClasses->count(className) != 0;
}

void StartScadaTypesUnit() {
  LoadCursors();
  // Kept across repeated starts, so earlier registrations survive; only the cursors are rebuilt.
  if (!gComponentClasses)
    gComponentClasses = std::make_unique<std::map<std::string, TComponentFactory>>();
}

void StopScadaTypesUnit() {
  // After the reset, component class registration is refused and CreateScadaComponent returns
  // nullptr until the next start.
  gComponentClasses.reset();
  gDesignedClasses.reset();
  gCursors.reset();
}
