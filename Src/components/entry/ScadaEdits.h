// TScadaEdit: the tag value entry field of mimic windows and the
// simulated-value dialog. It shows its tag's value through a float mask,
// takes floating-point input, and writes the typed value on Return when
// SendOnReturnKey is on and the current user may write the tag. Notices
// apply at once in the GUI thread (handed over from other threads).
#pragma once

#include "base/ScadaComponent.h"
#include "base/ScadaTypes.h"
#include "base/TagBinding.h"
#include "base/TagDrag.h"
#include "entry/HexEdits.h"
#include "rtl/Variant.h"

#include <functional>
#include <string>

class TForm;
class THinter;
Q_MOC_INCLUDE("hints/HintManager.h")

class TScadaEdit;
using TOnBeforeSend = std::function<void(TScadaEdit *Sender, TVariant &V)>;

class TScadaEdit : public THexEdit, public TMessageReceiver, public TTagBoundInterface {
  Q_OBJECT
  Q_CLASSINFO("default:TagID", "0")
  Q_CLASSINFO("default:ConfirmOnExit", "0")
  Q_CLASSINFO("default:DragMode", "0")
  Q_PROPERTY(ScadaComponentEnums::TDragMode DragMode READ DragMode WRITE SetDragMode)
  Q_PROPERTY(bool SendOnReturnKey READ SendOnReturnKey WRITE SetSendOnReturnKey)
  Q_PROPERTY(QString FormatMask READ FormatMaskProp WRITE SetFormatMaskProp)
  Q_PROPERTY(double MaxValue READ MaxValue WRITE SetMaxValue)
  Q_PROPERTY(double MinValue READ MinValue WRITE SetMinValue)
  Q_PROPERTY(double Value READ GetValue WRITE SetValue STORED false)
  Q_PROPERTY(double MaxY READ MaxY WRITE SetMaxY)
  Q_PROPERTY(QString OldText READ OldTextProp WRITE SetOldTextProp)
  Q_PROPERTY(bool ConfirmOnExit READ ConfirmOnExit WRITE SetConfirmOnExit)
  Q_PROPERTY(QString TagName READ TagNameProp WRITE SetTagNameProp STORED false)
  Q_PROPERTY(int TagID READ TagID WRITE SetTagID)
  Q_PROPERTY(THinter *Hinter READ Hinter)

public:
  explicit TScadaEdit(QWidget *parent = nullptr);
  ~TScadaEdit() override;

  // ---- binding: unbinding clears MinValue, MaxValue, TagID and TagName
  TTag *Tag() const { return FBinding.Tag(); }
  void SetTag(TTag *tag);
  const std::string &TagName() const { return FBinding.TagName(); }
  void SetTagName(const std::string &name);
  int32_t TagID() const { return FBinding.TagID(); }
  void SetTagID(int32_t id);
  THinter *Hinter() const { return FBinding.Hinter(); }

  bool SendOnReturnKey() const { return FSendOnReturnKey; }
  void SetSendOnReturnKey(bool value) { FSendOnReturnKey = value; }
  const std::string &FormatMask() const { return FFormatMask; }
  void SetFormatMask(const std::string &value) { FFormatMask = value; }
  // The Double limits also set the integer ones, rounded.
  double MaxValue() const { return FMaxValueF; }
  void SetMaxValue(double value);
  double MinValue() const { return FMinValueF; }
  void SetMinValue(double value);
  double MaxY() const { return FMaxY; }
  void SetMaxY(double value) { FMaxY = value; }
  const std::string &OldText() const { return FOldText; }
  void SetOldText(const std::string &value) { FOldText = value; }
  bool ConfirmOnExit() const { return FConfirmOnExit; }
  void SetConfirmOnExit(bool value) { FConfirmOnExit = value; }

  // vtFloat: the float value; otherwise the integer value as a Double.
  double GetValue() const;
  void SetValue(double x);

  // The tag's value shown (through OnScale and FormatMask).
  void UpdateFromTag();
  void Loaded() override;
  void DoLoaded() { Loaded(); }

  bool IsValidText(const std::string &s) const override;
  bool IsValidKey(QChar key) const override;

  TOnBeforeSend OnBeforeSend;
  TScaleProc OnScale;
  // A tag drag that ended on no target (or never left the drag distance).
  std::function<void(QObject *Sender)> OnClick;

  // dmAutomatic takes the press for the tag drag: the caret stays put.
  TDragMode DragMode() const { return FDrag.DragMode(); }
  void SetDragMode(TDragMode mode) { FDrag.SetDragMode(mode); }

  // No form designer here: the flag keeps design-time behaviour reachable.
  bool Designing() const { return FDesigning; }
  void SetDesigning(bool value) { FDesigning = value; }

  // ---- messages (any thread)
  void Dispatch(TMessage &message) override;
  // ---- TTagBoundInterface
  bool IsTagBound() const override { return true; }
  bool TagAtPoint(const QPoint &point, TTag *&tag) override;
  THinter *OwnedHinter() override { return FBinding.Hinter(); }
  void AfterCopyStep(bool keepLoaded) override {
    if (!keepLoaded)
      Loaded();
  }

protected:
  void ReturnKey() override;
  void LeaveField() override;
  void focusInEvent(QFocusEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  void Click();
  QString FormatMaskProp() const { return QString::fromStdString(FFormatMask); }
  void SetFormatMaskProp(const QString &v) { FFormatMask = v.toStdString(); }
  QString OldTextProp() const { return QString::fromStdString(FOldText); }
  void SetOldTextProp(const QString &v) { FOldText = v.toStdString(); }
  QString TagNameProp() const { return QString::fromStdString(FBinding.TagName()); }
  void SetTagNameProp(const QString &v) { SetTagName(v.toStdString()); }
  // The shown text, set by us: the operator's typing since is forgotten.
  void ShowText(const std::string &text);
  // Return's write (true when the key was a send attempt).
  void SendOrApply();

  std::string FOldText;
  double FMaxValueF = 0;
  double FMinValueF = 0;
  double FMaxY = 0;
  double FFloatValue = 0;
  bool FConfirmOnExit = false;
  TForm *FFormCache = nullptr;
  bool FSendOnReturnKey = false;
  std::string FFormatMask = "0.###";
  bool FDesigning = false;
  // The operator changed the text since we last set it.
  bool FTyped = false;
  bool FSetByUs = false;
  TTagBinding FBinding{this, this};
  TTagDragSource FDrag{this};
};

void RegisterScadaEditClass();
