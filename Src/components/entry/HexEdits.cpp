/*
 * Implements a line edit holding one 32-bit integer, shown in base 16, 10, 8 or 2 with a width and
 * sign set by the value type. Every way text enters (keys, paste, cut, delete, middle-click and
 * input method) first builds the text as it would become. That text goes in only when IsValidText
 * accepts its characters. A value is committed by Return, leaving the field or a setter, all
 * through SetValue: ClampValue when Validate is on, then ValueToText. Parse failures are logged,
 * and also shown in a message box when they come from a key or from leaving the field.
 */
#include "entry/HexEdits.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "base/ScadaTypes.h"
#include "rtl/SysUtils.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <exception>

namespace {

// Indexed by the base's enum value masked to 0..3, so this order must match TEditBase.
constexpr int kRadix[] = {16, 10, 8, 2};

// The digit value of a character: its code minus '0', letters brought down
// by 7 so that A to F give 10 to 15.
int DigitOf(unsigned char c) {
  int d = static_cast<int>(c) - '0';
  // Example: 'F' is 70 - 48 = 22, then 15; '9' stays 9.
  if (d > 10)
    d -= 7;
  return d;
}

std::string DigitsByDivision(int32_t v, int radix) {
  // The 32-bit two's-complement pattern, as the parse side reads it back.
  uint32_t u = static_cast<uint32_t>(v);
  std::string out;
  // A do-while loop, so 0 still gives "0". Example: -1 in octal is 4294967295, which gives
  // "37777777777".
  do {
    out.insert(out.begin(), static_cast<char>('0' + u % static_cast<uint32_t>(radix)));
    u /= static_cast<uint32_t>(radix);
  } while (u != 0);
  return out;
}

} // namespace

THexEdit::THexEdit(QWidget *parent) : QLineEdit(parent) {
  setAcceptDrops(false);
  // Shown while the type is still vtByte ("00"), then the type changes
  // without showing again.
  SetValue(0);
  FValueType = vtLongInt;
}

int THexEdit::Radix() const {
  return kRadix[static_cast<int>(FNumBase) & 3];
}

void THexEdit::ReShow() {
  // Reformats the current text through clamp and format; a text that fails to parse is logged and
  // left as it is.
  try {
    SetValue(Value());
  } catch (const std::exception &e) {
    WriteLog(std::string("THexEdit: ") + e.what());
  }
}

void THexEdit::SetNumBase(TEditBase value) {
  int32_t v = 0;
  bool known = true;
  try {
    v = Value(); // read in the old base
  } catch (const std::exception &e) {
    // If the old text does not parse, the base still changes but the text is not rewritten.
    known = false;
    WriteLog(std::string("THexEdit: ") + e.what());
  }
  FNumBase = value;
  if (known)
    SetValue(v);
}

void THexEdit::SetMaxValue(int32_t value) {
  FMaxValue = value;
  ReShow();
}

void THexEdit::SetMinValue(int32_t value) {
  FMinValue = value;
  ReShow();
}

void THexEdit::SetValidate(bool value) {
  FValidate = value;
  ReShow();
}

void THexEdit::SetValueType(TValueTypes value) {
  FValueType = value;
  ReShow();
}

void THexEdit::SetAlignment(TEditAlignment value) {
  FAlignment = value;
  // Right justify maps to AlignRight and anything else to AlignLeft, always vertically centred.
  setAlignment((value == HexEditEnums::taRightJustify ? Qt::AlignRight : Qt::AlignLeft) |
               Qt::AlignVCenter);
  update();
}

void THexEdit::Loaded() {
  // Reapplies the stored alignment to the widget after loading.
  SetAlignment(FAlignment);
}

int THexEdit::PropValue() const {
  try {
    return Value();
  } catch (const std::exception &) {
    // A text that fails to parse reads as 0 here.
    return 0;
  }
}

void THexEdit::SetValue(int32_t value) {
  // Clamps first, then formats: with Validate on and range 0..255, the value 300 shows as 255.
  setText(QString::fromStdString(ValueToText(ClampValue(value))));
}

int32_t THexEdit::ClampValue(int32_t v) const {
  // Without Validate any 32-bit value passes; with it, the minimum is tested before the maximum.
  if (!FValidate)
    return v;
  if (v < FMinValue)
    return FMinValue;
  if (v > FMaxValue)
    return FMaxValue;
  return v;
}

int32_t THexEdit::TextToValue(const std::string &s) const {
  // An empty field or a lone sign reads as 0.
  if (s.empty() || s == "+" || s == "-")
    return 0;
  if (FNumBase == ebDec)
    return StrToInt(s);
  uint32_t value = 0;
  const uint32_t radix = static_cast<uint32_t>(Radix());
  // Other bases accumulate digit by digit in unsigned arithmetic, wrapping modulo 2^32: hex "FF"
  // gives 15, then 255, and "FFFFFFFF" becomes -1 after the cast.
  for (unsigned char c : s)
    value = value * radix + static_cast<uint32_t>(DigitOf(c));
  return static_cast<int32_t>(value);
}

std::string THexEdit::ValueToText(int32_t v) const {
  switch (FNumBase) {
  case ebDec:
    switch (FValueType) {
    case vtByte:
    case vtWord:
      // Byte and word show as unsigned 16-bit (-1 gives "65535"); small int shows as signed 16-bit
      // (65535 gives "-1").
      return IntToStr(static_cast<uint16_t>(v));
    case vtSmallInt:
      return IntToStr(static_cast<int16_t>(v));
    case vtFloat:
      return FloatToStr(static_cast<double>(v));
    default:
      return IntToStr(v);
    }
  case ebHex:
    switch (FValueType) {
    case vtByte:
      // Hex keeps leading zeros. Byte masks to the low 8 bits and word to 16, while small int is
      // sign-extended through int16 rather than masked.
      return Format("%0.2X", static_cast<int32_t>(v & 0xFF));
    case vtSmallInt:
      return Format("%0.4X", static_cast<int32_t>(static_cast<int16_t>(v)));
    case vtWord:
      return Format("%0.4X", static_cast<int32_t>(v & 0xFFFF));
    case vtFloat:
      // A float type has no hex form and shows "0".
      return "0";
    default:
      return Format("%0.8X", v);
    }
  default:
    // Octal and binary, or any base other than ebDec and ebHex, use the unsigned 32-bit pattern.
    return DigitsByDivision(v, Radix());
  }
}

// Characters only: the range is enforced when a value is committed (Return,
// leaving, the Value setter), so that every value in range can be typed.
bool THexEdit::IsValidText(const std::string &s) const {
  const int radix = Radix();
  for (unsigned char c : s) {
    // Signs pass at any position here; IsValidKey limits typing them to the decimal base.
    if (c == '+' || c == '-')
      continue;
    const bool digit = c >= '0' && c <= '9';
    const bool letter = c >= 'A' && c <= 'F';
    if (!digit && !letter)
      return false;
    // Only capitals count as letters. A digit at or above the radix fails, such as '8' in octal or
    // 'A' in decimal.
    if (DigitOf(c) >= radix)
      return false;
  }
  return true;
}

std::string THexEdit::CandidateForKey(QChar key) const {
  const QString t = text();
  // The candidate is built on the selection when there is one, or at the caret otherwise.
  const int start = hasSelectedText() ? selectionStart() : cursorPosition();
  const int length = hasSelectedText() ? static_cast<int>(selectedText().size()) : 0;
  QString c = t;
  // Backspace removes the selection or the character before the caret; at position 0 nothing
  // changes.
  if (key == QChar('\b')) {
    if (length > 0)
      c.remove(start, length);
    else if (start > 0)
      c.remove(start - 1, 1);
  } else if (key == QChar(0x7F)) { // Delete
    // Delete removes the selection or the character at the caret; at the end of the text nothing
    // is removed.
    if (length > 0)
      c.remove(start, length);
    else
      c.remove(start, 1);
  } else {
    // Any other key replaces the selection, or is inserted when nothing is selected.
    c.replace(start, length, key);
  }
  return c.toStdString();
}

bool THexEdit::IsValidKey(QChar key) const {
  const char16_t k = key.unicode();
  // Backspace needs only the text check.
  if (k == '\b')
    return IsValidText(CandidateForKey(key));
  // Letters are allowed only in hex and signs only in decimal; any other character is refused.
  if (k >= 'A' && k <= 'F' && FNumBase != ebHex)
    return false;
  if ((k == '+' || k == '-') && FNumBase != ebDec)
    return false;
  const bool accepted = (k >= '0' && k <= '9') || (k >= 'A' && k <= 'F') || k == '+' || k == '-';
  return accepted && IsValidText(CandidateForKey(key));
}

bool THexEdit::PasteAllowed(const QString &clip, int caret) const {
  // An empty clipboard is refused.
  if (clip.isEmpty())
    return false;
  // The selection stays in the candidate: the check sees the text as if
  // the clipboard went in at the caret.
  QString c = text();
  c.insert(caret, clip);
  return IsValidText(c.toStdString());
}

bool THexEdit::CanPaste() const {
  const QClipboard *clipboard = QGuiApplication::clipboard();
  return clipboard && PasteAllowed(clipboard->text(), cursorPosition());
}

bool THexEdit::CanCut() const {
  QString c = text();
  // A cut is allowed when the text left behind is valid.
  if (hasSelectedText())
    c.remove(selectionStart(), static_cast<int>(selectedText().size()));
  return IsValidText(c.toStdString());
}

bool THexEdit::CanDelete() const {
  return IsValidText(CandidateForKey(QChar(0x7F)));
}

void THexEdit::ReportError(const std::exception &e) {
  // Logged with the runtime class name, then shown to the user in an error box.
  WriteLog(std::string(metaObject()->className()) + ": " + e.what());
  TranslatedMessageBox(e.what(), "", MB_OK | MB_ICONERROR);
}

void THexEdit::ReturnKey() {
  // Return commits: the parsed value is clamped and reformatted. A parse failure propagates to
  // keyPressEvent, which reports it.
  SetValue(Value());
  if (FAutoSelect)
    selectAll();
}

void THexEdit::LeaveField() {
  // Leaving the field commits the same way; focusOutEvent reports any failure.
  SetValue(Value());
}

// True when the key was taken (refused or handled here).
bool THexEdit::CheckedKeyPress(QKeyEvent *event) {
  // Paste and cut reach the base only when allowed; copy always does.
  if (event->matches(QKeySequence::Paste))
    return !CanPaste();
  if (event->matches(QKeySequence::Cut))
    return !CanCut();
  if (event->matches(QKeySequence::Copy))
    return false;
  // Undo and the word and line deletions would change the text unchecked.
  if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
      event->matches(QKeySequence::DeleteStartOfWord) ||
      event->matches(QKeySequence::DeleteEndOfWord) ||
      event->matches(QKeySequence::DeleteEndOfLine) ||
      event->matches(QKeySequence::DeleteCompleteLine))
    return true;
  switch (event->key()) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
    ReturnKey();
    return true;
  case Qt::Key_Delete:
    // Delete and Backspace reach the base only when the resulting text is valid.
    return !CanDelete();
  case Qt::Key_Backspace:
    return !IsValidKey(QChar('\b'));
  default:
    break;
  }
  const QString t = event->text();
  // Keys with no text, or with Control or Meta held, go to the base untouched.
  if (t.isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
    return false; // navigation, selection and the like
  if (t[0].unicode() < 0x20 || isReadOnly())
    return false; // Escape, Tab, a read-only field: the base decides
  // Text of more than one character is refused whole.
  if (t.size() != 1)
    return true; // a composed sequence is no key of ours
  // Accepted characters are inserted here in capitals, so typing 'a' in hex gives 'A'.
  const QChar key = t[0].toUpper();
  if (!IsValidKey(key))
    return true;
  insert(QString(key));
  return true;
}

void THexEdit::keyPressEvent(QKeyEvent *event) {
  try {
    if (CheckedKeyPress(event)) {
      event->accept();
      return;
    }
  } catch (const std::exception &e) {
    // Any exception from the check swallows the key and is reported.
    event->accept();
    ReportError(e);
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void THexEdit::focusInEvent(QFocusEvent *event) {
  QLineEdit::focusInEvent(event);
  // Auto-select is skipped while the left button is held, since that click places the caret
  // itself.
  if (FAutoSelect && !(QGuiApplication::mouseButtons() & Qt::LeftButton))
    selectAll();
}

void THexEdit::focusOutEvent(QFocusEvent *event) {
  QLineEdit::focusOutEvent(event);
  try {
    // Commits after the base has handled the focus loss.
    LeaveField();
  } catch (const std::exception &e) {
    ReportError(e);
  }
}

QMenu *THexEdit::CreateEditMenu(QWidget *parent) {
  auto *menu = new QMenu(parent);
  const bool selected = hasSelectedText();
  // Each action checks again when triggered, since the text or clipboard can change after the menu
  // opens. The enabled states use the same checks.
  QAction *cut = menu->addAction(tr("Cu&t"), this, [this] {
    if (CanCut())
      this->cut();
  });
  cut->setEnabled(!isReadOnly() && selected && CanCut());
  QAction *copy = menu->addAction(tr("&Copy"), this, [this] { this->copy(); });
  copy->setEnabled(selected);
  QAction *paste = menu->addAction(tr("&Paste"), this, [this] {
    if (CanPaste())
      this->paste();
  });
  paste->setEnabled(!isReadOnly() && CanPaste());
  QAction *del = menu->addAction(tr("Delete"), this, [this] {
    if (hasSelectedText() && CanDelete())
      this->del();
  });
  del->setEnabled(!isReadOnly() && selected && CanDelete());
  menu->addSeparator();
  menu->addAction(tr("Select All"), this, [this] { selectAll(); })->setEnabled(!text().isEmpty());
  return menu;
}

void THexEdit::contextMenuEvent(QContextMenuEvent *event) {
  QMenu *menu = CreateEditMenu(this);
  // The menu deletes itself when closed; popup returns at once.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}

void THexEdit::mousePressEvent(QMouseEvent *event) {
  // The middle button pastes the selection clipboard at the click.
  if (event->button() == Qt::MiddleButton) {
    const QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard && clipboard->supportsSelection() &&
        !PasteAllowed(clipboard->text(QClipboard::Selection),
                      cursorPositionAt(event->position().toPoint()))) {
      event->accept();
      return;
    }
  }
  QLineEdit::mousePressEvent(event);
}

void THexEdit::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::MiddleButton) {
    const QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard && clipboard->supportsSelection() &&
        !PasteAllowed(clipboard->text(QClipboard::Selection),
                      cursorPositionAt(event->position().toPoint()))) {
      event->accept();
      return;
    }
  }
  QLineEdit::mouseReleaseEvent(event);
}

void THexEdit::inputMethodEvent(QInputMethodEvent *event) {
  const QString commit = event->commitString();
  // Only committed text is checked; preedit text passes through.
  if (!commit.isEmpty()) {
    QString c = text();
    const int start = hasSelectedText() ? selectionStart() : cursorPosition();
    const int length = hasSelectedText() ? static_cast<int>(selectedText().size()) : 0;
    const QString upper = commit.toUpper();
    c.replace(start, length, upper);
    if (!IsValidText(c.toStdString())) {
      event->accept();
      return;
    }
    // A lower-case commit is replaced by a copy of the event carrying the upper-case text with the
    // same replacement range.
    if (upper != commit) {
      // The field takes what was checked: hex digits in capitals.
      QInputMethodEvent checked(event->preeditString(), event->attributes());
      checked.setCommitString(upper, event->replacementStart(), event->replacementLength());
      QLineEdit::inputMethodEvent(&checked);
      event->accept();
      return;
    }
  }
  QLineEdit::inputMethodEvent(event);
}

void RegisterHexEditClass() {
  // Registers once; a second call does nothing.
  if (!IsDesignedClassRegistered("THexEdit"))
    RegisterDesignedClass("THexEdit",
                          [](QWidget *parent) -> QObject * { return new THexEdit(parent); });
}
