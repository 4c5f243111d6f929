/*
 * Implements the tag-bound drop-down. The items are the entries of the bound tag's associated
 * label, and UpdateFromTag selects the entry for the tag's value and copies its colours into the
 * palette. A pick (Picked) or Return (ReturnKey) writes through the binding, and each is followed
 * by UpdateFromTag. WM_TAG_CHANGED messages re-run UpdateFromTag unless a re-read is pending.
 * Mouse events of both the box and its edit field go first to the tag drag source; a drag that
 * ends without a target drops the list down and fires OnClick. Inside a grid host, Escape and a
 * successful Return end the editor mode.
 */
#include "entry/SComboBox.h"

#include "HWUtilsFiles.h"
#include "gui/Graphics.h"
#include "gui/ScadaMessages.h"
#include "hints/HintManager.h"
#include "rtl/SysUtils.h"
#include "tags/HWAccLab.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include <exception>

namespace {

// clNone means the entry sets no colour of its own, so the window colour given as def is used
// instead.
TColor OrDefault(TColor c, TColor def) {
  return c == clNone ? def : c;
}

// A null tag gives no label, so callers can pass Tag() of an unbound box directly.
TAccociateLabel *LabelOf(TTag *tag) {
  return tag ? tag->AccociateLabel() : nullptr;
}

// Plain items in their entry's colours, selected or focused ones in the
// highlight colours, the text two pixels in.
class TComboItemDelegate : public QStyledItemDelegate {
public:
  explicit TComboItemDelegate(TScadaComboBox *box) : QStyledItemDelegate(box), FBox(box) {}

  // An OnDrawItem handler takes over the whole item. Otherwise row i takes the colours of label
  // entry i, because FillItems adds the entries in list order.
  void paint(QPainter *painter, const QStyleOptionViewItem &option,
             const QModelIndex &index) const override {
    const int row = index.row();
    if (FBox->OnDrawItem) {
      FBox->OnDrawItem(FBox, row, painter, option.rect, option.state);
      return;
    }
    QColor back = option.palette.color(QPalette::Base);
    QColor fore = option.palette.color(QPalette::Text);
    const bool marked = option.state & (QStyle::State_Selected | QStyle::State_HasFocus);
    TAccociateLabel *label = LabelOf(FBox->Tag());
    if (marked) {
      back = option.palette.color(QPalette::Highlight);
      fore = option.palette.color(QPalette::HighlightedText);
    } else if (label && row >= 0 && row < label->AccociateList()->Count()) {
      const TAccocLabelItem *entry = label->AccociateList()->Item(row);
      back = ColorToQColor(OrDefault(entry->Color(), clWindow));
      fore = ColorToQColor(OrDefault(entry->FontColor(), clWindowText));
    }
    painter->save();
    painter->fillRect(option.rect, back);
    painter->setPen(fore);
    painter->setFont(option.font);
    painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
  }

private:
  TScadaComboBox *FBox;
};

} // namespace

TScadaComboBox::TScadaComboBox(QWidget *parent) : QComboBox(parent) {
  // Editable so the operator can type a value or an entry's text, which ReturnKey then resolves.
  setEditable(true);
  // Qt would otherwise add typed text to the list on Return.
  setInsertPolicy(QComboBox::NoInsert);
  // The box is the delegate's QObject parent and owns it; the delegate keeps a back pointer for
  // OnDrawItem and the tag.
  setItemDelegate(new TComboItemDelegate(this));
  setFocusPolicy(Qt::StrongFocus);
  // Only an explicit pick writes; typing and auto-completion only change.
  connect(this, qOverload<int>(&QComboBox::activated), this, &TScadaComboBox::Picked);
  // textEdited fires only for user typing, not for setEditText, so the text changes made by
  // UpdateFromTag raise no OnChange.
  connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
    if (OnChange)
      OnChange(this);
  });
  // The edit field covers most of the box: its presses start the drag too.
  lineEdit()->installEventFilter(this);
}

TScadaComboBox::~TScadaComboBox() {
  FBinding.End();
}

void TScadaComboBox::SetTag(TTag *tag) {
  // While the box is being destroyed, a rebind is ignored, such as SetTag(nullptr) from
  // WM_TAG_DESTROYED.
  if (FBinding.Destroying())
    return;
  FBinding.Bind(tag);
  // A null tag skips registration, filling and refresh, so the last items and selection stay
  // shown.
  if (!tag)
    return;
  FBinding.Register();
  FillItems();
  UpdateFromTag();
}

void TScadaComboBox::SetTagName(const std::string &name) {
  // The name is stored after SetTag, so the name given is kept in the field even when the lookup
  // finds no tag.
  SetTag(name.empty() ? nullptr : FindTagByName(name));
  FBinding.SetTagNameField(name);
}

void TScadaComboBox::SetTagID(int32_t id) {
  FBinding.SetTagIDField(id);
  SetTag(FindTagByID(id));
}

// Without a label the old items stay. The signal blocker keeps clear, addItems and the reset to -1
// from raising index signals, and nothing is selected until UpdateFromTag matches the tag's value.
void TScadaComboBox::FillItems() {
  TAccociateLabel *label = LabelOf(Tag());
  if (!label)
    return;
  const QSignalBlocker block(this);
  clear();
  TAccocLabelList *list = label->AccociateList();
  QStringList texts;
  texts.reserve(list->Count());
  for (int i = 0; i < list->Count(); ++i) {
    const TAccocLabelItem *entry = list->Item(i);
    // FindSelectedLabel formats the entries the same way, which lets it match an item's text back
    // to its entry.
    texts << QString::fromStdString(entry->FormatText(entry->MinValue()));
  }
  addItems(texts);
  setCurrentIndex(-1);
}

void TScadaComboBox::UpdateFromTag() {
  TTag *tag = Tag();
  TAccociateLabel *label = LabelOf(tag);
  if (!label)
    return;
  // FindIndex maps the tag's value to an entry index. A negative index, or one at or past count(),
  // clears both the selection and the edit text.
  const int index = label->FindIndex(tag->Value());
  {
    const QSignalBlocker block(this);
    if (index >= 0 && index < count()) {
      setCurrentIndex(index);
      // The same index again leaves typed text: the item's text comes back.
      if (currentText() != itemText(index))
        setEditText(itemText(index));
      const TAccocLabelItem *entry = label->AccociateList()->Item(index);
      QPalette pal = palette();
      // Base falls back to clWindow. Text is set only when the entry names a font colour;
      // otherwise the palette's current text colour stays.
      pal.setColor(QPalette::Base, ColorToQColor(OrDefault(entry->Color(), clWindow)));
      if (entry->FontColor() != clNone)
        pal.setColor(QPalette::Text, ColorToQColor(entry->FontColor()));
      setPalette(pal);
    } else {
      setCurrentIndex(-1);
      setEditText({});
    }
  }
  // The tag goes into the hint history on each refresh that has a label, also when no entry
  // matched.
  FBinding.Hinter()->AddHistory(tag);
}

int TScadaComboBox::ItemIndex() const {
  // Example: the items are 'Off' and 'On', the current index is 1 and the operator typed 'on'.
  // itemText(1) is 'On' and differs from the text, so the scan matches 'On' ignoring case and
  // returns 1. The text 'Auto' returns -1.
  const QString shown = currentText();
  const int current = currentIndex();
  if (current >= 0 && itemText(current) == shown)
    return current;
  for (int i = 0; i < count(); ++i)
    if (itemText(i).compare(shown, Qt::CaseInsensitive) == 0)
      return i;
  return -1;
}

TAccocLabelItem *TScadaComboBox::FindSelectedLabel() const {
  TAccociateLabel *label = LabelOf(Tag());
  const int index = ItemIndex();
  if (!label || index < 0)
    return nullptr;
  const std::string selected = itemText(index).toStdString();
  TAccocLabelList *list = label->AccociateList();
  auto textOf = [](const TAccocLabelItem *e) { return e->FormatText(e->MinValue()); };
  // Item i is entry i when the list came from the label; a text match in
  // list order serves a list the form sorted or filled itself.
  if (index < list->Count() && SameText(textOf(list->Item(index)), selected))
    return list->Item(index);
  for (int i = 0; i < list->Count(); ++i)
    if (SameText(textOf(list->Item(i)), selected))
      return list->Item(i);
  return nullptr;
}

// OnChange fires before any write, even with SuppressWrite set or no tag, so the owner sees every
// pick.
void TScadaComboBox::Picked(int) {
  if (OnChange)
    OnChange(this);
  if (SuppressWrite || !Tag())
    return;
  TAccocLabelItem *entry = FindSelectedLabel();
  if (!entry)
    return;
  // UpdateFromTag runs at once with the tag's value as it stands, and again from the binding's
  // callback for the write.
  FBinding.WriteTagValue(entry->MinValue(), [this] { UpdateFromTag(); });
  UpdateFromTag();
}

// Tag() is non-null here because keyPressEvent calls this only with a tag. A matching entry writes
// its MinValue; otherwise the trimmed text must parse as a float, e.g. ' 12.5 ' gives 12.5. A
// failure is logged and skips LeaveGrid and the re-read.
void TScadaComboBox::ReturnKey() {
  TTag *tag = Tag();
  try {
    if (TAccocLabelItem *entry = FindSelectedLabel())
      tag->SetValue(entry->MinValue());
    else
      tag->SetValue(StrToFloat(Trim(currentText().toStdString())));
    LeaveGrid();
    FBinding.ScheduleReRead([this] { UpdateFromTag(); });
  } catch (const std::exception &e) {
    WriteLog(std::string("TScadaComboBox: ") + e.what());
  }
  // This runs after a failure too, so the box shows the tag's value again instead of the rejected
  // text.
  UpdateFromTag();
}

void TScadaComboBox::LeaveGrid() {
  // The grid host is recognised by the parent's type; a box anywhere else does nothing here.
  auto *host = dynamic_cast<TComboEditorHost *>(parentWidget());
  if (!host)
    return;
  hide();
  host->EndEditorMode(this);
}

void TScadaComboBox::keyPressEvent(QKeyEvent *event) {
  const int key = event->key();
  // With SuppressWrite set, Return goes to QComboBox's own handling instead.
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !SuppressWrite) {
    // Handled here: the base would pick the matching item once more.
    event->accept();
    if (Tag())
      ReturnKey();
    return;
  }
  // Escape still reaches the base handler after the grid editor has ended.
  if (key == Qt::Key_Escape) {
    hidePopup(); // the list first, then the grid's editor
    LeaveGrid();
  }
  QComboBox::keyPressEvent(event);
}

void TScadaComboBox::wheelEvent(QWheelEvent *event) {
  // The parent scrolls; the selection never changes.
  event->ignore();
}

void TScadaComboBox::enterEvent(QEnterEvent *event) {
  QComboBox::enterEvent(event);
  HintMouseEnter(this);
}

void TScadaComboBox::leaveEvent(QEvent *event) {
  QComboBox::leaveEvent(event);
  HintMouseLeave(this);
}

bool TScadaComboBox::DragMouseEvent(QEvent *event) {
  // The edit field's filter passes every kind of event: only the three
  // mouse kinds below are mouse events.
  const auto mouse = [event] { return static_cast<QMouseEvent *>(event); };
  switch (event->type()) {
  case QEvent::MouseButtonPress:
    // When Press takes the event, QComboBox never sees the press.
    return FDrag.Press(mouse(), Tag());
  case QEvent::MouseMove:
    if (!FDrag.Armed())
      return false;
    {
      // Move may lead to a drop handler that destroys the box, so the guard is checked before the
      // box is used again.
      QPointer<TScadaComboBox> guard(this);
      if (FDrag.Move(mouse(), Tag()) == TTagDragSource::deNoTarget && guard)
        DragEndedOnNoTarget();
    }
    // Every move of an armed drag is consumed, whether or not it found a target.
    return true;
  case QEvent::MouseButtonRelease:
    if (FDrag.Release(mouse())) {
      DragEndedOnNoTarget();
      return true;
    }
    // The late release of a finished drag whose press the box never saw.
    return FDrag.Dragged();
  default:
    return false;
  }
}

void TScadaComboBox::DragEndedOnNoTarget() {
  // OnClick runs only if the box still exists after the list is shown.
  QPointer<TScadaComboBox> guard(this);
  showPopup();
  if (guard && OnClick)
    OnClick(this);
}

void TScadaComboBox::mousePressEvent(QMouseEvent *event) {
  if (DragMouseEvent(event))
    event->accept();
  else
    QComboBox::mousePressEvent(event);
}

void TScadaComboBox::mouseMoveEvent(QMouseEvent *event) {
  if (DragMouseEvent(event))
    event->accept();
  else
    QComboBox::mouseMoveEvent(event);
}

void TScadaComboBox::mouseReleaseEvent(QMouseEvent *event) {
  if (DragMouseEvent(event))
    event->accept();
  else
    QComboBox::mouseReleaseEvent(event);
}

bool TScadaComboBox::eventFilter(QObject *watched, QEvent *event) {
  // Events of other watched objects go to the base filter untouched.
  if (watched == lineEdit() && DragMouseEvent(event)) {
    event->accept();
    return true;
  }
  return QComboBox::eventFilter(watched, event);
}

void TScadaComboBox::Loaded() {
  // Filling comes first, because UpdateFromTag can only select among items already present.
  FillItems();
  UpdateFromTag();
}

void TScadaComboBox::Dispatch(TMessage &message) {
  // Dispatch may run on any thread, so tag work goes through RunInGUIThread. The lambda re-checks
  // Destroying and that the tag is still the bound one, since the binding can change before it
  // runs.
  const auto param = static_cast<intptr_t>(message.WParam);
  switch (message.Msg) {
  case WM_TAG_CHANGED:
    FBinding.RunInGUIThread(param, [this](TTag *tag) {
      if (FBinding.Destroying() || !tag || tag != Tag())
        return;
      // The echo of the box's own write does not move the selection back.
      if (FBinding.ReReadPending())
        return;
      UpdateFromTag();
    });
    break;
  case WM_TAG_DESTROYED:
    FBinding.OnTagDestroyed(param, [this] { SetTag(nullptr); });
    break;
  default:
    break;
  }
}

bool TScadaComboBox::TagAtPoint(const QPoint &, TTag *&tag) {
  // The point is ignored: the whole box stands for its one bound tag.
  return FBinding.TagAt(tag);
}

void RegisterScadaComboBoxClass() {
  RegisterScadaComponentClassOf<TScadaComboBox>("TScadaComboBox");
}
