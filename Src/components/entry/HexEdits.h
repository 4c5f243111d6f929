// THexEdit: a single-line integer field shown and typed in hexadecimal,
// decimal, octal or binary, with a value type and an optional range. Every
// way text comes in (keys, the clipboard keys and menu, the middle-click
// selection paste, input methods) is checked on the text it would give
// before it is applied; drops are refused. Setup windows use it for counts
// and limits; TScadaEdit derives from it.
#pragma once

#include <QLineEdit>
#include <QString>
#include <cstdint>
#include <string>

class QMenu;

namespace HexEditEnums {
Q_NAMESPACE
enum TEditBase { ebHex, ebDec, ebOct, ebBin };
Q_ENUM_NS(TEditBase)
enum TValueTypes { vtByte, vtSmallInt, vtWord, vtLongInt, vtCardinal, vtFloat };
Q_ENUM_NS(TValueTypes)
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
Q_ENUM_NS(TAlignment)
} // namespace HexEditEnums
using TEditBase = HexEditEnums::TEditBase;
using TValueTypes = HexEditEnums::TValueTypes;
using TEditAlignment = HexEditEnums::TAlignment;
using enum HexEditEnums::TEditBase;
using enum HexEditEnums::TValueTypes;
// taLeftJustify and kin stay in the namespace: other units declare them too.

class THexEdit : public QLineEdit {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:AutoSelect", "1")
  Q_PROPERTY(bool AutoSelect READ AutoSelect WRITE SetAutoSelect)
  Q_PROPERTY(HexEditEnums::TEditBase NumBase READ NumBase WRITE SetNumBase)
  Q_PROPERTY(int MaxValue READ MaxValue WRITE SetMaxValue)
  Q_PROPERTY(int MinValue READ MinValue WRITE SetMinValue)
  Q_PROPERTY(bool Validate READ Validate WRITE SetValidate)
  Q_PROPERTY(int Value READ PropValue WRITE SetValue STORED false)
  Q_PROPERTY(HexEditEnums::TValueTypes ValueType READ ValueType WRITE SetValueType)
  Q_PROPERTY(HexEditEnums::TAlignment Alignment READ Alignment WRITE SetAlignment)

public:
  explicit THexEdit(QWidget *parent = nullptr);

  bool AutoSelect() const { return FAutoSelect; }
  void SetAutoSelect(bool value) { FAutoSelect = value; }
  TEditBase NumBase() const { return FNumBase; }
  void SetNumBase(TEditBase value);
  int32_t MaxValue() const { return FMaxValue; }
  void SetMaxValue(int32_t value);
  int32_t MinValue() const { return FMinValue; }
  void SetMinValue(int32_t value);
  bool Validate() const { return FValidate; }
  void SetValidate(bool value);
  TValueTypes ValueType() const { return FValueType; }
  void SetValueType(TValueTypes value);
  TEditAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TEditAlignment value);

  // The value of the text; in ebDec a text that is no decimal integer
  // raises EConvertError.
  int32_t Value() const { return TextToValue(text().toStdString()); }
  // Clamped with Validate, shown in the base and type.
  void SetValue(int32_t value);

  int Radix() const;
  int32_t TextToValue(const std::string &s) const;
  std::string ValueToText(int32_t v) const;
  int32_t ClampValue(int32_t v) const;

  // The checks of a text and of a key (upper case; '\b' for Backspace).
  virtual bool IsValidText(const std::string &s) const;
  virtual bool IsValidKey(QChar key) const;
  bool CanCopy() const { return true; }
  bool CanPaste() const;
  bool CanCut() const;
  bool CanDelete() const;

  // The edit's own context menu (Cut, Copy, Paste, Delete, Select All), each
  // item through the checks above; the caller owns it.
  QMenu *CreateEditMenu(QWidget *parent);

  virtual void Loaded();

protected:
  void keyPressEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void inputMethodEvent(QInputMethodEvent *event) override;

  // Return: the value normalised (and clamped), all selected with AutoSelect.
  virtual void ReturnKey();
  // Leaving the field: the value normalised.
  virtual void LeaveField();
  // An error of a handler, shown in the framework's message box and logged.
  void ReportError(const std::exception &e);
  // The text a key would give (Backspace, Delete or a character).
  std::string CandidateForKey(QChar key) const;

private:
  int PropValue() const;
  // The current value re-shown after a setting changed (an ebDec text that
  // is no integer stays as it is).
  void ReShow();
  bool PasteAllowed(const QString &clip, int caret) const;
  bool CheckedKeyPress(QKeyEvent *event);

  int32_t FMinValue = 0;
  int32_t FMaxValue = 0;
  bool FValidate = false;
  TEditBase FNumBase = ebHex;
  TValueTypes FValueType = vtByte;
  TEditAlignment FAlignment = HexEditEnums::taLeftJustify;
  bool FAutoSelect = true;
};

void RegisterHexEditClass();
