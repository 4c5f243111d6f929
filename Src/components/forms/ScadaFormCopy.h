// Copies of a designed template row of controls on a mimic form, renamed and
// rebound to other tags by rewriting part of their tag names (the channel
// windows build one row per channel this way), and the form's list of the
// components it owns. The copies travel through in-memory component records
// (TSWriter / TSReader): class name, name, the widget's own state, the
// published properties through the one property helper, child controls.
#pragma once

#include "rtl/Classes.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

// ------------------------------------------------------- owned components
// A form owns its designed components in creation order while parents nest
// them; Qt keeps only the parent tree, so the form carries the list (the
// form loader and the copies fill it). The live ones, in creation order.
void AddOwnedComponent(QWidget *form, QObject *component);
std::vector<QObject *> OwnedComponents(const QWidget *form);
// The form's component of that name, ignoring case (nil when none).
QObject *FindFormComponent(const QWidget *form, const QString &name);

// The loaded step of the component classes that have one (after a form is
// read or a copy made); nothing for the others.
void RunLoaded(QObject *component);

// ------------------------------------------------------- records
class TSWriter {
public:
  // root: the form whose owned components a record's children are.
  TSWriter(TStream *stream, QWidget *root) : FStream(stream), FRoot(root) {}
  void WriteSignature();
  // The component with its child controls; raises on a class it cannot write.
  void WriteComponent(QWidget *component);

private:
  TStream *FStream;
  QWidget *FRoot;
};

class TSReader {
public:
  // Components read are owned by owner (a form) and named with the copy number.
  TSReader(TStream *stream, QWidget *owner, int copyNumber)
      : FStream(stream), FOwner(owner), FCopyNumber(copyNumber) {}
  int CopyNumber() const { return FCopyNumber; }
  // Raises EReadError on a stream that is no component record.
  void ReadSignature();
  QWidget *ReadComponent(QWidget *parent);
  // name + "_" + the copy number; when the form has that name already,
  // name + "_" + a number of a process-wide counter.
  void SetName(QObject *component, const std::string &name);
  // Every component read, children included, in reading order.
  std::vector<QPointer<QObject>> &Collected() { return FCollected; }

private:
  QWidget *ReadOne(QWidget *parent);
  TStream *FStream;
  QWidget *FOwner;
  int FCopyNumber;
  std::vector<QPointer<QObject>> FCollected;
};

// ------------------------------------------------------- the copy routine
using TCloneFilter = std::function<bool(QObject *component, int copyNumber)>;
using TCloneCallback = std::function<void(QObject *component, int copyNumber)>;

// copy set: every owned component of source that passes filter (default:
// the tag-bound ones) is copied onto target, moved by dx, dy and named
// "<name>_<copyNumber>"; copy clear: source's own components are renamed in
// place. Either way each one's tag names get oldText's first occurrence
// replaced by newText, a hint template naming oldText + the path separator
// is rewritten, and its after-copy step runs (the loaded step again unless
// keepLoaded). Failures are logged with the component's name; the next
// component follows. GUI thread.
void CloneFormControls(QWidget *source, QWidget *target, const std::string &oldText,
                       const std::string &newText, bool copy, int dx, int dy, int copyNumber,
                       const TCloneFilter &filter = {}, const TCloneCallback &afterCopy = {},
                       bool keepLoaded = false);

// The components the last copy made (never owning them); the mimic window
// clears it when it resets its control list.
const std::vector<QPointer<QObject>> &CopiedComponents();
void ClearCopiedComponents();

void StartScadaFormCopyUnit();
void StopScadaFormCopyUnit();
