// TScadaComboBox: a drop-down of the named values of one tag, the entries of
// its associated label. It selects the entry of the tag's value and takes its
// colours; an explicit pick or Return writes to the tag, followed by the
// delayed re-read. The value-entry dialog sets SuppressWrite and writes the
// chosen entry itself; the tag table's in-place editor derives from it.
#pragma once

#include "base/ScadaComponent.h"
#include "base/TagBinding.h"
#include "base/TagDrag.h"

#include <QComboBox>
#include <QStyle>
#include <functional>
#include <string>

class QPainter;
class TAccocLabelItem;
class THinter;
Q_MOC_INCLUDE("hints/HintManager.h")

// The grid whose in-place editor the box is: found on the box's parent.
class TComboEditorHost {
public:
  // Leaves the editor mode (the box has hidden itself) and focuses the grid.
  virtual void EndEditorMode(QWidget *editor) = 0;

protected:
  ~TComboEditorHost() = default;
};

class TScadaComboBox;
using TComboDrawItem = std::function<void(TScadaComboBox *Sender, int Index, QPainter *Painter,
                                          const QRect &Rect, QStyle::State State)>;

class TScadaComboBox : public QComboBox, public TMessageReceiver, public TTagBoundInterface {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:TagID", "0")
  Q_CLASSINFO("default:DragMode", "0")
  Q_PROPERTY(ScadaComponentEnums::TDragMode DragMode READ DragMode WRITE SetDragMode)
  Q_PROPERTY(QString TagName READ TagNameProp WRITE SetTagNameProp STORED false)
  Q_PROPERTY(int TagID READ TagID WRITE SetTagID)
  Q_PROPERTY(THinter *Hinter READ Hinter)
  Q_PROPERTY(bool ManualCtrl READ ManualCtrl WRITE SetManualCtrl)
  Q_PROPERTY(bool RegCtrl READ RegCtrl WRITE SetRegCtrl)
  Q_PROPERTY(double MaxY READ MaxY WRITE SetMaxY)

public:
  explicit TScadaComboBox(QWidget *parent = nullptr);
  ~TScadaComboBox() override;

  // ---- binding: unbinding keeps TagName, TagID, the items and the selection
  TTag *Tag() const { return FBinding.Tag(); }
  void SetTag(TTag *tag);
  const std::string &TagName() const { return FBinding.TagName(); }
  void SetTagName(const std::string &name);
  int32_t TagID() const { return FBinding.TagID(); }
  void SetTagID(int32_t id);
  THinter *Hinter() const { return FBinding.Hinter(); }

  bool ManualCtrl() const { return FManualCtrl; }
  void SetManualCtrl(bool value) { FManualCtrl = value; }
  bool RegCtrl() const { return FRegCtrl; }
  void SetRegCtrl(bool value) { FRegCtrl = value; }
  double MaxY() const { return FMaxY; }
  void SetMaxY(double value) { FMaxY = value; }

  // The owner writes instead: neither a pick nor Return writes.
  bool SuppressWrite = false;
  // Fires for a pick and for text edits.
  std::function<void(QObject *Sender)> OnChange;
  // Draws an item instead of the box's own drawing.
  TComboDrawItem OnDrawItem;
  // A tag drag that ended on no target (or never left the drag distance),
  // after the list dropped down.
  std::function<void(QObject *Sender)> OnClick;

  // dmAutomatic takes the press, on the edit field too, for the tag drag.
  TDragMode DragMode() const { return FDrag.DragMode(); }
  void SetDragMode(TDragMode mode) { FDrag.SetDragMode(mode); }

  // The label's entries, each as its text for its own MinValue (only when
  // the bound tag has a label).
  void FillItems();
  // Selects the entry of the tag's value and takes its colours.
  void UpdateFromTag();
  void RefreshSelection() { UpdateFromTag(); }
  // The selected item: the current one when the edit shows its text, else
  // the first whose text equals the edit text ignoring case; -1 for none.
  int ItemIndex() const;
  // The label entry of the selected item, or nil.
  TAccocLabelItem *FindSelectedLabel() const;
  void Loaded();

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
      RefreshSelection();
  }

protected:
  void keyPressEvent(QKeyEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  // The tag drag's share of a mouse event of the box or its edit field:
  // true when the drag took it.
  bool DragMouseEvent(QEvent *event);
  // The end of a drag on no target: the list drops down, then OnClick.
  void DragEndedOnNoTarget();
  QString TagNameProp() const { return QString::fromStdString(FBinding.TagName()); }
  void SetTagNameProp(const QString &v) { SetTagName(v.toStdString()); }
  void Picked(int index);
  void ReturnKey();
  // In a grid's in-place editor: hide, end the editor mode, focus the grid.
  void LeaveGrid();

  double FMaxY = 0;
  bool FManualCtrl = false;
  bool FRegCtrl = false;
  bool FDesigning = false;
  TTagBinding FBinding{this, this};
  TTagDragSource FDrag{this};
};

void RegisterScadaComboBoxClass();
