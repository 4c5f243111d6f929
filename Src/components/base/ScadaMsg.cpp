/*
 * Maps a numeric value to a text and colours. TScadaStringList walks its TScadaMessages in order
 * and takes the first entry whose masked value falls in the entry's half-open range. When nothing
 * matches, it uses the default text if that is enabled. The value and default setters, and Loaded,
 * re-run Evaluate so the Result fields follow them.
 */
#include "base/ScadaMsg.h"

#include "rtl/SysUtils.h"

void TScadaMessage::SetText(const QString &v) {
  FText = v;
  Changed(false);
}

void TScadaMessage::SetColor(TColor v) {
  FColor = v;
  Changed(false);
}

void TScadaMessage::SetFontColor(TColor v) {
  FFontColor = v;
  Changed(false);
}

void TScadaMessage::Assign(const TScadaMessage *source) {
  // Null and self-assignment return early, so no change is signalled for them.
  if (!source || source == this)
    return;
  FMinValue = source->FMinValue;
  FMaxValue = source->FMaxValue;
  FText = source->FText;
  FColor = source->FColor;
  FFontColor = source->FFontColor;
  // A copied entry without its mask would match other values.
  FMask = source->FMask;
  // One change notification after every field is copied, not one per field.
  Changed(false);
}

std::string TScadaMessage::GetDisplayName() const {
  // An entry without text is listed under the collection item's own display name.
  return FText.isEmpty() ? TCollectionItem::GetDisplayName() : FText.toStdString();
}

bool TScadaMessage::Matches(double value) const {
  // The same defined rounding and sign-extended mask as the value ranges, so
  // values of 2^31 and above and negative ones keep their low bits.
  const double t =
      FMask == -1 ? value : static_cast<double>(Round(value) & static_cast<int64_t>(FMask));
  // Example: mask 255 and value 258 give 258 & 255 = 2, which matches MinValue 2 with MaxValue 3
  // but not with MaxValue 2, since the upper bound is excluded.
  return double(FMinValue) <= t && t < double(FMaxValue);
}

TScadaMessages::TScadaMessages(QObject *owner)
    : TCollection(
          &TScadaMessage::staticMetaObject,
          [this] {
            // A new entry covers n-1 to n, n counting itself.
            auto *m = new TScadaMessage();
            // With Count() giving 2 at this point, the entry gets the range [2, 3).
            const int n = Count() + 1;
            m->FMinValue = static_cast<float>(n - 1);
            m->FMaxValue = static_cast<float>(n);
            return m;
          },
          owner) {}

void TScadaMessages::AssignFrom(const TScadaMessages &source) {
  if (&source == this)
    return;
  // The self check above matters because Clear would otherwise empty the source before anything is
  // copied.
  Clear();
  for (int i = 0; i < source.Count(); ++i)
    static_cast<TScadaMessage *>(Add())->Assign(source.GetItem(i));
}

TScadaStringList::TScadaStringList(QObject *owner) : QObject(owner) {
  FMsgStrings = new TScadaMessages(this);
}

void TScadaStringList::SetValue(double value) {
  FValue = value;
  Evaluate();
}

void TScadaStringList::Evaluate() {
  for (int i = 0; i < FMsgStrings->Count(); ++i) {
    const TScadaMessage *m = FMsgStrings->GetItem(i);
    // The first matching entry wins, so the order of overlapping entries decides the result.
    if (m->Matches(FValue)) {
      FResultText = m->Text();
      // An entry colour of clNone falls back to the list's default colour; the font colour does
      // the same below.
      FResultColor = m->Color() == clNone ? FDefColor : m->Color();
      FResultFontColor = m->FontColor() == clNone ? FDefFontColor : m->FontColor();
      return;
    }
  }
  if (!FEnableDefText)
    return; // the previous results stay
  FResultText = FDefText;
  FResultColor = FDefColor;
  FResultFontColor = FDefFontColor;
}

void TScadaStringList::SetDefText(const QString &v) {
  FDefText = v;
  Evaluate();
}

void TScadaStringList::SetEnableDefText(bool v) {
  FEnableDefText = v;
  Evaluate();
}

void TScadaStringList::SetMsgStrings(const TScadaMessages *v) {
  if (v)
    FMsgStrings->AssignFrom(*v);
}

void TScadaStringList::SetDefColor(TColor v) {
  FDefColor = NormalizeColor(v);
  Evaluate();
}

void TScadaStringList::SetDefFontColor(TColor v) {
  FDefFontColor = NormalizeColor(v);
  Evaluate();
}
