/*
 * Copies the owned controls of one designed form onto another, or rebinds them in place, and keeps
 * each form's list of the components it owns. For a copy, CloneFormControls takes each owned
 * widget that passes the filter and has TSWriter write it into a cleared memory stream as a
 * signature plus a nested record. TSReader then reads that record back under the target, creating,
 * naming and registering every widget it meets. Made components that pass the filter get the
 * callback, join a process-wide copied list, and have their Loaded step run once all reading is
 * done. Every component in the work list then has its tag names renamed, its hint template
 * rewritten and its after-copy step run, each failure logged and skipped. The copied list and the
 * name counter are process-wide state shared by all calls.
 */
#include "forms/ScadaFormCopy.h"

#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "base/ScadaComponent.h"
#include "base/ScadaLimits.h"
#include "base/ScadaTypes.h"
#include "base/ScadaUtils.h"
#include "entry/HexEdits.h"
#include "entry/SComboBox.h"
#include "entry/ScadaEnums.h"
#include "hints/HintManager.h"
#include "items/HWDevices.h"
#include "rtl/SysUtils.h"

#include <QByteArray>
#include <QDataStream>
#include <QFrame>
#include <QGroupBox>
#include <QIODevice>
#include <QLabel>
#include <QMetaProperty>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// The form's list, kept by a small object the form owns.
class TOwnedComponents : public QObject {
  Q_OBJECT
public:
  // Parented to the form, so Qt deletes the list object together with the form; OwnedList finds it
  // again by type.
  explicit TOwnedComponents(QWidget *form) : QObject(form) {
    setObjectName("scada_owned_components");
  }
  // QPointer entries turn null when a component is deleted, so the list never holds a dangling
  // pointer; entries keep the order in which they were first added.
  std::vector<QPointer<QObject>> List;
};

// Looks only at the form's direct children; yields null for a null form and for a form that has
// had nothing added yet.
TOwnedComponents *OwnedList(const QWidget *form) {
  return form ? form->findChild<TOwnedComponents *>(QString(), Qt::FindDirectChildrenOnly)
              : nullptr;
}

// One function-local list shared by every call, built on first use.
std::vector<QPointer<QObject>> &CopiedList() {
  static std::vector<QPointer<QObject>> list;
  return list;
}

// Compares by pointer identity, so an entry whose object was deleted matches a null c.
bool InList(const std::vector<QPointer<QObject>> &list, const QObject *c) {
  return std::any_of(list.begin(), list.end(), [c](const QPointer<QObject> &p) { return p == c; });
}

// Only ever incremented and never reset, so fallback name suffixes keep growing across all copies
// in the process.
std::atomic<int> gNameCounter{0};

// Leading bytes of every record; ReadSignature rejects a stream whose first four bytes differ.
const char kSignature[4] = {'T', 'P', 'F', '0'};

} // namespace

void RunLoaded(QObject *c) {
  // Only the first matching cast runs, so a component gets at most one Loaded call.
  if (auto *component = qobject_cast<TScadaComponent *>(c))
    component->Loaded();
  else if (auto *edit = qobject_cast<THexEdit *>(c))
    edit->Loaded();
  else if (auto *combo = qobject_cast<TScadaComboBox *>(c))
    combo->Loaded();
  else if (auto *track = qobject_cast<TScadaTrackBar *>(c))
    track->Loaded();
}

namespace {

void RenameTagNamesOf(QObject *c, const std::string &oldText, const std::string &newText) {
  // A tag-bound component renames through its interface, a limits container without that interface
  // goes through RenameObjectTagNames, and anything else is left as it is.
  if (auto *bound = dynamic_cast<TTagBoundInterface *>(c))
    bound->RenameTagNames(oldText, newText);
  else if (qobject_cast<TLimitsContainer *>(c))
    RenameObjectTagNames(c, oldText, newText);
}

void AfterCopyStepOf(QObject *c, bool keepLoaded) {
  if (auto *bound = dynamic_cast<TTagBoundInterface *>(c))
    bound->AfterCopyStep(keepLoaded);
}

// Rewritten only when it names oldText followed by the path separator.
void RewriteHintTemplate(QObject *c, const std::string &oldText, const std::string &newText) {
  // An empty oldText returns early; otherwise the search text would be the separator alone and
  // every separator in the format would be replaced. With a separator of '.', oldText "P1" and
  // newText "P2", "P1.Level" becomes "P2.Level" while "P1Level" is kept; replace changes every
  // occurrence, not only the first.
  THinter *hinter = GetComponentHinter(c);
  if (!hinter || oldText.empty())
    return;
  // The char goes through unsigned char first, so a separator byte above 127 becomes its Latin-1
  // code point instead of a sign-extended value.
  const QString sep(QChar(static_cast<char16_t>(static_cast<unsigned char>(GetPathSeparator()))));
  const QString from = QString::fromStdString(oldText) + sep;
  QString format = hinter->HintFormat();
  if (!format.contains(from, Qt::CaseSensitive))
    return;
  format.replace(from, QString::fromStdString(newText) + sep, Qt::CaseSensitive);
  hinter->SetHintFormat(format);
}

std::string NameOf(const QObject *c) {
  return c ? c->objectName().toStdString() : std::string();
}

// The widget's own state that no published property carries.
QByteArray WidgetState(QWidget *w) {
  // Writes geometry, shown flag, enabled flag and control tag, then font, palette and text, each
  // behind a flag; ApplyWidgetState reads them back in exactly this order. Font and palette go
  // only when explicitly set on the widget, so inherited ones stay inherited in the copy.
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  // Writer and reader fix the same stream version, so the encoding does not depend on the library
  // default.
  out.setVersion(QDataStream::Qt_6_0);
  const int textIndex = w->metaObject()->indexOfProperty("text");
  // Text is stored only for widgets with a writable "text" property, since ApplyWidgetState writes
  // it back through setProperty.
  const bool hasText = textIndex >= 0 && w->metaObject()->property(textIndex).isWritable();
  // isHidden records whether the widget itself was hidden, so a control on a form that is not
  // shown yet still records as visible.
  out << w->geometry() << !w->isHidden() << w->isEnabled() << GetControlTag(w);
  out << w->testAttribute(Qt::WA_SetFont);
  if (w->testAttribute(Qt::WA_SetFont))
    out << w->font();
  out << w->testAttribute(Qt::WA_SetPalette);
  if (w->testAttribute(Qt::WA_SetPalette))
    out << w->palette();
  out << hasText;
  if (hasText)
    out << w->property("text").toString();
  return bytes;
}

// Font, palette and text are applied as they are read; geometry, enabled state and visibility wait
// until the stream status shows that the whole record was read.
void ApplyWidgetState(QWidget *w, const QByteArray &bytes) {
  QDataStream in(bytes);
  in.setVersion(QDataStream::Qt_6_0);
  QRect geometry;
  bool visible = true, enabled = true, hasFont = false, hasPalette = false, hasText = false;
  int tag = 0;
  in >> geometry >> visible >> enabled >> tag >> hasFont;
  if (hasFont) {
    QFont font;
    in >> font;
    w->setFont(font);
  }
  in >> hasPalette;
  if (hasPalette) {
    QPalette palette;
    in >> palette;
    w->setPalette(palette);
  }
  in >> hasText;
  if (hasText) {
    QString text;
    in >> text;
    w->setProperty("text", text);
  }
  // A truncated or corrupt record raises here, after any font, palette or text has already been
  // applied.
  if (in.status() != QDataStream::Ok)
    throw EReadError("Invalid component record");
  w->setGeometry(geometry);
  w->setEnabled(enabled);
  w->setHidden(!visible);
  // Skips the call when both the recorded and the current tags are zero.
  if (tag != 0 || GetControlTag(w) != 0)
    SetControlTag(w, tag);
}

} // namespace

// ------------------------------------------------------- owned components

void AddOwnedComponent(QWidget *form, QObject *component) {
  // A null form or component does nothing; the list object is made on the first add, and a
  // component added twice keeps its first place.
  if (!form || !component)
    return;
  TOwnedComponents *owned = OwnedList(form);
  if (!owned)
    owned = new TOwnedComponents(form);
  if (!InList(owned->List, component))
    owned->List.emplace_back(component);
}

// Dead entries are skipped here but stay in the stored list.
std::vector<QObject *> OwnedComponents(const QWidget *form) {
  std::vector<QObject *> out;
  if (TOwnedComponents *owned = OwnedList(form))
    for (const QPointer<QObject> &p : owned->List)
      if (p)
        out.push_back(p);
  return out;
}

// Empty names never match, so unnamed objects are never returned.
QObject *FindFormComponent(const QWidget *form, const QString &name) {
  if (!form || name.isEmpty())
    return nullptr;
  // The owned list is searched first, in creation order, then every descendant of the form at any
  // depth.
  for (QObject *c : OwnedComponents(form))
    if (c->objectName().compare(name, Qt::CaseInsensitive) == 0)
      return c;
  for (QObject *c : form->findChildren<QObject *>())
    if (c->objectName().compare(name, Qt::CaseInsensitive) == 0)
      return c;
  return nullptr;
}

// ------------------------------------------------------- records

void TSWriter::WriteSignature() {
  // Four bytes with no length prefix, matched byte for byte by ReadSignature.
  StreamWrite(FStream, kSignature, 4);
}

void TSWriter::WriteComponent(QWidget *component) {
  // A class found in neither registry raises before anything is written, so the stream holds no
  // partial record for it.
  const std::string className = component->metaObject()->className();
  if (!IsScadaComponentClassRegistered(className) && !IsDesignedClassRegistered(className))
    throw EWriteError("Class " + className + " is not registered");
  WriteString(FStream, className);
  WriteString(FStream, NameOf(component));
  const QByteArray state = WidgetState(component);
  // State and properties go as separate byte strings, so the reader can take each one whole and
  // parse it from its own buffer.
  WriteStringBytes(FStream, std::string(state.constData(), static_cast<size_t>(state.size())));
  TMemoryStream props;
  // Without a property list the properties string stays empty, and ReadOne then skips property
  // reading.
  if (GetPropList(component))
    WriteProperties(&props, component);
  WriteStringBytes(FStream, props.Bytes());
  // Children that belong to the form's design, not a widget's own parts.
  std::vector<QWidget *> children;
  // Only direct child widgets that are also in the root form's owned list are written; other child
  // widgets are not part of the record.
  const std::vector<QObject *> owned = OwnedComponents(FRoot);
  for (QWidget *child : component->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
    if (std::find(owned.begin(), owned.end(), child) != owned.end())
      children.push_back(child);
  // The count precedes the child records, which follow depth-first, each with the same layout.
  WriteInteger(FStream, static_cast<int32_t>(children.size()));
  for (QWidget *child : children)
    WriteComponent(child);
}

void TSReader::ReadSignature() {
  char sig[4] = {};
  // A short read and a mismatch both raise the same error.
  if (StreamRead(FStream, sig, 4) != 4 || std::memcmp(sig, kSignature, 4) != 0)
    throw EReadError("Invalid stream format");
}

QWidget *TSReader::ReadComponent(QWidget *parent) {
  return ReadOne(parent);
}

QWidget *TSReader::ReadOne(QWidget *parent) {
  // All four fields are read before anything is created, so a stream that ends early fails without
  // leaving a widget behind.
  const std::string className = ReadString(FStream);
  const std::string name = ReadString(FStream);
  const std::string state = ReadStringBytes(FStream);
  const std::string props = ReadStringBytes(FStream);
  QObject *made = CreateScadaComponent(className, parent);
  auto *widget = qobject_cast<QWidget *>(made);
  if (!widget) {
    // A created object that is not a widget is deleted before raising.
    delete made;
    throw EReadError("Class " + className + " not found");
  }
  try {
    // Recorded in Collected and in the owner's list before naming, so SetName's lookup meets the
    // widget itself, which it does not count as taken. A later failure leaves only QPointers,
    // which turn null on deletion.
    FCollected.emplace_back(widget);
    AddOwnedComponent(FOwner, widget);
    SetName(widget, name);
    ApplyWidgetState(widget, QByteArray(state.data(), static_cast<qsizetype>(state.size())));
    if (!props.empty()) {
      TMemoryStream ps(props);
      ReadProperties(&ps, widget);
    }
    const int32_t children = ReadInteger(FStream);
    // A child count outside 0..100000 is treated as a corrupt record.
    if (children < 0 || children > 100000)
      throw EReadError("Invalid component record");
    for (int32_t i = 0; i < children; ++i)
      ReadOne(widget);
  } catch (...) {
    // The rethrow lets each enclosing ReadOne delete its own widget too, so a failure anywhere
    // removes the whole top-level component just read.
    delete widget; // its children go with it
    throw;
  }
  return widget;
}

void TSReader::SetName(QObject *component, const std::string &name) {
  // Name "Valve" with copy number 3 gives "Valve_3". If another component of the form already has
  // that name, ignoring case, the next counter value is tried, and so on until a free one is
  // found, so the suffix then has no relation to the copy number.
  QString candidate = QString::fromStdString(name + "_" + std::to_string(FCopyNumber));
  auto taken = [&](const QString &n) {
    QObject *other = FindFormComponent(FOwner, n);
    return other && other != component;
  };
  while (taken(candidate))
    candidate = QString::fromStdString(name + "_" + std::to_string(++gNameCounter));
  component->setObjectName(candidate);
}

// ------------------------------------------------------- the copy routine

const std::vector<QPointer<QObject>> &CopiedComponents() {
  return CopiedList();
}

void ClearCopiedComponents() {
  CopiedList().clear();
}

void CloneFormControls(QWidget *source, QWidget *target, const std::string &oldText,
                       const std::string &newText, bool copy, int dx, int dy, int copyNumber,
                       const TCloneFilter &filter, const TCloneCallback &afterCopy,
                       bool keepLoaded) {
  if (!source)
    return;
  // Without a filter, a component qualifies when IsTagBoundComponent says so; the copy number
  // reaches only a custom filter.
  auto passes = [&](QObject *c) { return filter ? filter(c, copyNumber) : IsTagBoundComponent(c); };
  // Work list with no duplicates; these components are rebound after the copying.
  std::vector<QPointer<QObject>> work;
  auto addWork = [&](QObject *c) {
    if (!InList(work, c))
      work.emplace_back(c);
  };
  // A copy with no target does nothing at all, not even the rebinding, because the work list stays
  // empty.
  if (copy && target) {
    std::vector<QPointer<QObject>> &copied = CopiedList();
    // The copied list describes only this call's copy.
    copied.clear();
    std::vector<QPointer<QObject>> loading;
    TMemoryStream stream;
    TSWriter writer(&stream, source);
    TSReader reader(&stream, target, copyNumber);
    for (QObject *c : OwnedComponents(source)) {
      auto *control = qobject_cast<QWidget *>(c);
      // Skips non-widgets, components failing the filter, and controls already covered as
      // descendants of an earlier copied control.
      if (!control || InList(copied, c) || !passes(c))
        continue;
      // The stream is reused and emptied, so each record stands alone.
      stream.Clear();
      try {
        writer.WriteSignature();
        writer.WriteComponent(control);
      } catch (const std::exception &e) {
        // A component that cannot be written is logged and skipped; nothing has been created for
        // it yet.
        WriteLog("CloneFormControls: " + NameOf(c) + " not written: " + e.what());
        continue;
      }
      // Marks every descendant of the source control, at any depth, so the outer loop does not
      // copy it again as a top-level control.
      for (QWidget *child : control->findChildren<QWidget *>())
        if (!InList(copied, child))
          copied.emplace_back(child);
      stream.Seek(0, soBeginning);
      try {
        reader.ReadSignature();
        QWidget *made = reader.ReadComponent(target);
        // Only the top-level copy is moved; its children keep their positions relative to it.
        made->move(made->pos() + QPoint(dx, dy));
      } catch (const std::exception &e) {
        // A failed read has already deleted what it made; the null QPointers left in Collected are
        // skipped below.
        WriteLog("CloneFormControls: " + NameOf(c) + " not read: " + e.what());
      }
      for (const QPointer<QObject> &p : reader.Collected()) {
        QObject *made = p;
        if (!made)
          continue;
        // Each made component, children included, that passes the filter gets the callback and
        // joins the work, copied and loading lists. A failing widget with control tag zero is
        // deleted, which also deletes its children.
        if (passes(made)) {
          if (afterCopy)
            afterCopy(made, copyNumber);
          addWork(made);
          if (!InList(copied, made))
            copied.emplace_back(made);
          loading.emplace_back(made);
        } else if (GetControlTag(made) == 0 && made->isWidgetType()) {
          delete made;
        }
      }
      // Cleared so the next control's pass sees only its own components.
      reader.Collected().clear();
    }
    // Loaded steps run only after every control has been copied, and only for components still
    // alive and still in the copied list, each under its own log label.
    for (const QPointer<QObject> &p : loading)
      if (p && InList(copied, p))
        Logged(("CloneFormControls: Loaded " + NameOf(p)).c_str(), [&] { RunLoaded(p); });
  } else if (!copy) {
    // In-place mode takes the owned components and direct child widgets of the source that pass
    // the filter, without duplicates; target is not used.
    for (QObject *c : OwnedComponents(source))
      if (passes(c))
        addWork(c);
    for (QWidget *child : source->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
      if (passes(child))
        addWork(child);
  }
  // Each component is renamed, has its hint template rewritten and then runs its after-copy step,
  // in that order and under one log label; a deleted one is skipped.
  for (const QPointer<QObject> &p : work) {
    if (!p)
      continue;
    const std::string what = "CloneFormControls: rebinding " + NameOf(p);
    Logged(what.c_str(), [&] {
      RenameTagNamesOf(p, oldText, newText);
      RewriteHintTemplate(p, oldText, newText);
      AfterCopyStepOf(p, keepLoaded);
    });
  }
}

void StartScadaFormCopyUnit() {
  // The plain widgets a designed form holds, creatable by name.
  auto plain = [](const char *name, TComponentFactory factory) {
    // A name already known to either registry keeps its registration, so running this again
    // changes nothing.
    if (!IsDesignedClassRegistered(name) && !IsScadaComponentClassRegistered(name))
      RegisterDesignedClass(name, std::move(factory));
  };
  plain("QWidget", [](QWidget *parent) -> QObject * { return new QWidget(parent); });
  plain("QFrame", [](QWidget *parent) -> QObject * { return new QFrame(parent); });
  plain("QLabel", [](QWidget *parent) -> QObject * { return new QLabel(parent); });
  plain("QGroupBox", [](QWidget *parent) -> QObject * { return new QGroupBox(parent); });
}

void StopScadaFormCopyUnit() {
  // Only forgets the pointers; the list owns nothing, so no component is deleted.
  ClearCopiedComponents();
}

#include "ScadaFormCopy.moc"
