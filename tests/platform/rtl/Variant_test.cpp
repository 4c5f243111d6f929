// The object-reference alternative of the Variant.
#include "rtl/SysUtils.h"
#include "rtl/Variant.h"

#include <gtest/gtest.h>

namespace {

// An object reference is its own variant type: the tests expect it to carry the pointer and the
// kind marker, and to count as neither numeric, string nor array.
TEST(VariantObjectRef, CarriesTypeWordKindAndReference) {
  int tag = 0, other = 0;
  TVariant v = TVariant::FromObject(&tag, ObjRefKindTag);
  EXPECT_EQ(v.VarType(), 0x4000);
  EXPECT_TRUE(v.IsObjectRef());
  EXPECT_EQ(v.RefKind(), 8);
  EXPECT_EQ(v.AsObject(), &tag);
  EXPECT_FALSE(v.IsNumeric());
  EXPECT_FALSE(v.IsString());
  EXPECT_FALSE(v.IsArray());

  TVariant copy = v; // copied as it is
  EXPECT_EQ(copy, v);
  EXPECT_EQ(copy.AsObject(), &tag);
  EXPECT_EQ(copy.RefKind(), 8);

  // Equality needs the same pointer and the same kind, so another pointer, or the same pointer
  // with the default ObjRefKindNone kind, compares unequal.
  EXPECT_NE(v, TVariant::FromObject(&other, ObjRefKindTag));
  EXPECT_NE(v, TVariant::FromObject(&tag)); // another kind marker
  EXPECT_EQ(TVariant::FromObject(&tag).RefKind(), ObjRefKindNone);
  EXPECT_NE(v, TVariant(0));
  EXPECT_NE(v, TVariant());
}

// Plain values report kind 0 and a null object.
TEST(VariantObjectRef, ValuesHaveNoKindAndNoReference) {
  for (const TVariant &v : {TVariant(), TVariant(5), TVariant("x"), TVariant(1.5)}) {
    EXPECT_FALSE(v.IsObjectRef());
    EXPECT_EQ(v.RefKind(), 0);
    EXPECT_EQ(v.AsObject(), nullptr);
  }
}

TEST(VariantObjectRef, HasNoTextOrNumberForm) {
  int x = 0;
  TVariant v = TVariant::FromObject(&x, ObjRefKindTag);
  // A reference has no text or number form, so both conversions throw EConvertError.
  EXPECT_THROW(v.AsString(), EConvertError);
  EXPECT_THROW(v.AsDouble(), EConvertError);
}

TEST(Variant, TextViewShowsTheStoredText) {
  EXPECT_EQ(TVariant("Тег_1").TextView(), "Тег_1");
  // TextView does not convert: a non-string value gives an empty view, not "12".
  EXPECT_EQ(TVariant(12).TextView(), "");
}

} // namespace
