/*
 * Implements the tag-bound numeric edit on top of THexEdit. WM_TAG_CHANGED feeds UpdateFromTag,
 * which scales and formats the tag's value and shows it unless the focused field holds the
 * operator's unsent typing. FOldText keeps the value last shown from the tag or sent, FTyped marks
 * operator edits, and FSetByUs keeps the edit's own setText calls from counting as typing. Return,
 * and leaving with ConfirmOnExit set, go through SendOrApply, which writes the tag when
 * SendOnReturnKey and the tag's rights allow; otherwise leaving reverts to FOldText. A press goes
 * to the tag drag first.
 */
#include "entry/ScadaEdits.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "gui/Forms.h"
#include "gui/ScadaMessages.h"
#include "hints/HintManager.h"
#include "rtl/FormatFloat.h"
#include "rtl/SysUtils.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include <exception>

TScadaEdit::TScadaEdit(QWidget *parent) : THexEdit(parent) {
  // Starting FOldText from the initial text means that leaving before any tag update reverts to
  // that text.
  FOldText = text().toStdString();
}

void TScadaEdit::keyPressEvent(QKeyEvent *event) {
  const QString before = text();
  THexEdit::keyPressEvent(event);
  // The text is compared before and after the base handling, so refused or navigation keys leave
  // FTyped unchanged.
  if (text() != before && !FSetByUs)
    FTyped = true;
}

TScadaEdit::~TScadaEdit() {
  FBinding.End();
}

void TScadaEdit::SetTag(TTag *tag) {
  if (FBinding.Destroying())
    return;
  FBinding.Bind(tag);
  if (tag) {
    FBinding.Register(); // its WM_TAG_CHANGED comes at once
  } else {
    // Unbinding resets the range to 0..0 and clears the stored ID and name.
    SetMinValue(0);
    SetMaxValue(0);
    FBinding.SetTagIDField(0);
    FBinding.SetTagNameField({});
  }
}

void TScadaEdit::SetTagName(const std::string &name) {
  // The name is stored after SetTag, because SetTag(nullptr) clears the name field when no tag is
  // found.
  SetTag(FindTagByName(name));
  FBinding.SetTagNameField(name);
}

void TScadaEdit::SetTagID(int32_t id) {
  // The ID is stored first, so a lookup that finds no tag ends in SetTag(nullptr) and leaves TagID
  // at 0.
  FBinding.SetTagIDField(id);
  SetTag(FindTagByID(id));
}

void TScadaEdit::SetMaxValue(double value) {
  FMaxValueF = value;
  // The double bound is kept for the float type, and the base gets it rounded, e.g. 99.6 becomes
  // 100.
  THexEdit::SetMaxValue(static_cast<int32_t>(Round(value)));
}

void TScadaEdit::SetMinValue(double value) {
  FMinValueF = value;
  THexEdit::SetMinValue(static_cast<int32_t>(Round(value)));
}

double TScadaEdit::GetValue() const {
  if (ValueType() == vtFloat)
    return FFloatValue;
  return static_cast<double>(THexEdit::Value());
}

void TScadaEdit::SetValue(double x) {
  if (ValueType() == vtFloat) {
    FFloatValue = x;
    // Going through ShowText keeps this change from counting as typing.
    ShowText(FormatFloat(FFormatMask, x));
    FOldText = text().toStdString();
  } else {
    THexEdit::SetValue(static_cast<int32_t>(Round(x)));
    // THexEdit::SetValue changes the text without FSetByUs, so FTyped is cleared here.
    FTyped = false;
  }
}

void TScadaEdit::ShowText(const std::string &value) {
  FSetByUs = true;
  setText(QString::fromStdString(value));
  FSetByUs = false;
  FTyped = false;
}

bool TScadaEdit::IsValidKey(QChar key) const {
  if (THexEdit::IsValidKey(key))
    return true;
  // A decimal point is allowed once, for the float type or any bound tag: '12' plus '.' passes,
  // but '1.2' plus '.' does not.
  return key == QChar('.') && (ValueType() == vtFloat || Tag()) && !text().contains('.');
}

bool TScadaEdit::IsValidText(const std::string &s) const {
  if (THexEdit::IsValidText(s))
    return true;
  double v = 0;
  // With a tag bound, any text that TryStrToFloat accepts passes, even outside the base's own
  // rules.
  return (ValueType() == vtFloat || Tag()) && TryStrToFloat(s, v);
}

void TScadaEdit::UpdateFromTag() {
  TTag *tag = Tag();
  // The refresh is skipped while the form is being created or the edit is disabled, and FOldText
  // keeps its older value then too.
  if (!tag || FBinding.Destroying() || IsFormCreating(this, FFormCache) || !isEnabled())
    return;
  TVariant value(tag->Value());
  if (OnScale)
    value = OnScale(this, value);
  // The shown text always uses the float mask, whatever the base.
  const std::string shown = FormatFloat(FFormatMask, value.AsDouble());
  // Unsent typing of the operator stays in the field; leaving it shows
  // the newest value (OldText) and Return sends what was typed.
  if (!(hasFocus() && FTyped))
    ShowText(shown);
  FOldText = shown;
  FBinding.Hinter()->AddHistory(tag);
}

void TScadaEdit::Loaded() {
  THexEdit::Loaded();
  if (Tag())
    UpdateFromTag();
}

void TScadaEdit::SendOrApply() {
  TTag *tag = Tag();
  // Tag is non-null here because both callers check Tag() first.
  if (FSendOnReturnKey && tag->CheckRights(true)) {
    try {
      // In ebDec the raw text goes to OnBeforeSend, which may change it; in the other bases the
      // parsed value does.
      TVariant v = NumBase() == ebDec ? TVariant(text().toStdString()) : TVariant(GetValue());
      if (OnBeforeSend)
        OnBeforeSend(this, v);
      // A string is trimmed and parsed, e.g. ' 3.5 ' gives 3.5. A parse or write failure is logged
      // and the field shows FOldText again.
      const double x = v.IsString() ? StrToFloat(Trim(v.AsString())) : v.AsDouble();
      tag->SetValue(x);
    } catch (const std::exception &e) {
      WriteLog(std::string("TScadaEdit: ") + e.what());
      ShowText(FOldText);
      return;
    }
    // After a successful write, the sent text becomes the new FOldText and typing is cleared.
    selectAll();
    FOldText = text().toStdString();
    FTyped = false;
    return;
  }
  // Nothing is written: the typed number is only shown again, and OldText
  // stays the tag's value so that leaving still reverts to it.
  const std::string old = FOldText;
  // SetValue clears FTyped. Setting it again keeps focused tag updates from overwriting the shown
  // number.
  SetValue(StrToFloat(Trim(text().toStdString())));
  FOldText = old;
  FTyped = true;
  if (AutoSelect())
    selectAll();
}

void TScadaEdit::ReturnKey() {
  if (!Tag()) {
    // Without a tag, the plain THexEdit handling normalises the value.
    THexEdit::ReturnKey();
    return;
  }
  SendOrApply();
}

void TScadaEdit::LeaveField() {
  if (FConfirmOnExit && Tag()) {
    SendOrApply();
    return;
  }
  if (FConfirmOnExit) {
    THexEdit::ReturnKey();
    return;
  }
  if (text().toStdString() != FOldText)
    ShowText(FOldText);
}

void TScadaEdit::focusInEvent(QFocusEvent *event) {
  THexEdit::focusInEvent(event);
  // The text shown on entering is what leaving without sending restores.
  FOldText = text().toStdString();
}

void TScadaEdit::enterEvent(QEnterEvent *event) {
  THexEdit::enterEvent(event);
  HintMouseEnter(this);
}

void TScadaEdit::leaveEvent(QEvent *event) {
  THexEdit::leaveEvent(event);
  HintMouseLeave(this);
}

void TScadaEdit::mousePressEvent(QMouseEvent *event) {
  if (FDrag.Press(event, Tag())) {
    event->accept();
    return;
  }
  THexEdit::mousePressEvent(event);
}

void TScadaEdit::mouseMoveEvent(QMouseEvent *event) {
  if (!FDrag.Armed()) {
    THexEdit::mouseMoveEvent(event);
    return;
  }
  // Taken: an ignored move would travel on through an edit that a drop
  // handler may have destroyed.
  event->accept();
  QPointer<TScadaEdit> guard(this);
  if (FDrag.Move(event, Tag()) == TTagDragSource::deNoTarget && guard)
    Click();
}

void TScadaEdit::mouseReleaseEvent(QMouseEvent *event) {
  if (FDrag.Release(event)) {
    event->accept();
    Click();
    return;
  }
  // The late release of a finished drag: the edit never saw its press.
  if (FDrag.Dragged()) {
    event->accept();
    return;
  }
  THexEdit::mouseReleaseEvent(event);
}

void TScadaEdit::Click() {
  // The press went to the drag: the click still leads into the field, so
  // the operator can type with dragging on.
  QPointer<TScadaEdit> guard(this);
  // The guard checks that the edit still exists after setFocus, whose focus handling runs first,
  // before OnClick is called.
  setFocus(Qt::MouseFocusReason);
  if (guard && OnClick)
    OnClick(this);
}

void TScadaEdit::Dispatch(TMessage &message) {
  const auto param = static_cast<intptr_t>(message.WParam);
  switch (message.Msg) {
  case WM_TAG_CHANGED:
    // The lambda runs on the GUI thread and skips any tag that is no longer the bound one.
    FBinding.RunInGUIThread(param, [this](TTag *tag) {
      if (tag && tag == Tag())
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

// The point is ignored: the edit stands for its one bound tag.
bool TScadaEdit::TagAtPoint(const QPoint &, TTag *&tag) {
  return FBinding.TagAt(tag);
}

void RegisterScadaEditClass() {
  RegisterScadaComponentClassOf<TScadaEdit>("TScadaEdit");
}
