// The value-to-message table that a label shows instead of a number:
// entries with a range [MinValue, MaxValue), an optional bit mask, a text
// and colours. TScadaStringList is placed on a form; labels refer to it.
#pragma once

#include "gui/Graphics.h"
#include "rtl/Collections.h"

#include <QObject>
#include <QString>
#include <string>

class TScadaMessage : public TCollectionItem {
  Q_OBJECT
  // The stream default of the colours is what a new entry starts with,
  // clNone (536870911): an entry set to clDefault is written and reads back
  // as clDefault.
  Q_CLASSINFO("default:Color", "536870911")
  Q_CLASSINFO("default:FontColor", "536870911")
  Q_CLASSINFO("default:Mask", "-1")
  Q_PROPERTY(QString Text READ Text WRITE SetText)
  Q_PROPERTY(float MinValue READ MinValue WRITE SetMinValue)
  Q_PROPERTY(float MaxValue READ MaxValue WRITE SetMaxValue)
  Q_PROPERTY(int Color READ Color WRITE SetColor)
  Q_PROPERTY(int FontColor READ FontColor WRITE SetFontColor)
  Q_PROPERTY(int Mask READ Mask WRITE SetMask)

public:
  Q_INVOKABLE TScadaMessage() = default;
  QString Text() const { return FText; }
  void SetText(const QString &v);
  float MinValue() const { return FMinValue; }
  void SetMinValue(float v) { FMinValue = v; }
  float MaxValue() const { return FMaxValue; }
  void SetMaxValue(float v) { FMaxValue = v; }
  TColor Color() const { return FColor; }
  void SetColor(TColor v);
  TColor FontColor() const { return FFontColor; }
  void SetFontColor(TColor v);
  int Mask() const { return FMask; }
  void SetMask(int v) { FMask = v; }
  // Min, Max, Text, Color, FontColor (and Mask), then one change.
  void Assign(const TScadaMessage *source);
  std::string GetDisplayName() const override;
  // The range test of the entry, with its mask.
  bool Matches(double value) const;

private:
  friend class TScadaMessages;
  QString FText;
  float FMinValue = 0;
  float FMaxValue = 0;
  TColor FColor = clNone;
  TColor FFontColor = clNone;
  int FMask = -1;
};

class TScadaMessages : public TCollection {
  Q_OBJECT
public:
  explicit TScadaMessages(QObject *owner = nullptr);
  QObject *Owner() const { return parent(); }
  TScadaMessage *GetItem(int i) const { return static_cast<TScadaMessage *>(Items(i)); }
  void AssignFrom(const TScadaMessages &source);
};

class TScadaStringList : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:EnableDefText", "0")
  Q_CLASSINFO("default:DefColor", "-16777201")
  Q_CLASSINFO("default:DefFontColor", "-16777208")
  Q_PROPERTY(QString DefText READ DefText WRITE SetDefText)
  Q_PROPERTY(bool EnableDefText READ EnableDefText WRITE SetEnableDefText)
  Q_PROPERTY(TScadaMessages *MsgStrings READ MsgStrings)
  Q_PROPERTY(int DefColor READ DefColor WRITE SetDefColor)
  Q_PROPERTY(int DefFontColor READ DefFontColor WRITE SetDefFontColor)

public:
  explicit TScadaStringList(QObject *owner = nullptr);

  // Kept whole: message codes above 2^24 must not lose their low bits.
  double Value() const { return FValue; }
  void SetValue(double value);
  void Evaluate();
  // After the form is read.
  void Loaded() { Evaluate(); }

  QString DefText() const { return FDefText; }
  void SetDefText(const QString &v);
  bool EnableDefText() const { return FEnableDefText; }
  void SetEnableDefText(bool v);
  TScadaMessages *MsgStrings() const { return FMsgStrings; }
  void SetMsgStrings(const TScadaMessages *v); // a copy
  TColor DefColor() const { return FDefColor; }
  void SetDefColor(TColor v);
  TColor DefFontColor() const { return FDefFontColor; }
  void SetDefFontColor(TColor v);

  const QString &ResultText() const { return FResultText; }
  TColor ResultColor() const { return FResultColor; }
  TColor ResultFontColor() const { return FResultFontColor; }

private:
  double FValue = 0;
  QString FDefText;
  bool FEnableDefText = false;
  QString FResultText;
  TScadaMessages *FMsgStrings;
  TColor FDefColor = clBtnFace;
  TColor FDefFontColor = clWindowText;
  TColor FResultColor = clBtnFace;
  TColor FResultFontColor = clWindowText;
};
