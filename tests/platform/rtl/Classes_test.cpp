// Streams, the string list and the variant's conversions.
#include "TestEnv.h"
#include "rtl/Classes.h"
#include "rtl/Variant.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using scada_test::MakeTempDir;
using scada_test::ReadFileBytes;
using scada_test::WriteFileBytes;

// ------------------------------------------------------------------ streams

TEST(MemoryStream, ReadWriteSeekAndSize) {
  // Writing at position 2 overwrites in place rather than inserting; Seek(-3, soEnd) leaves 3 of
  // the 6 bytes, so the 10-byte read returns 3 and the next read returns 0.
  TMemoryStream m;
  EXPECT_EQ(m.Write("abcdef", 6), 6);
  EXPECT_EQ(m.Position(), 6);
  EXPECT_EQ(m.Size(), 6);
  m.SetPosition(2);
  EXPECT_EQ(m.Write("XY", 2), 2);
  EXPECT_EQ(m.Bytes(), "abXYef");
  char buf[10] = {};
  m.Seek(-3, soEnd);
  EXPECT_EQ(m.Read(buf, 10), 3);
  EXPECT_EQ(std::string(buf, 3), "Yef");
  EXPECT_EQ(m.Read(buf, 10), 0);
  // Writing beyond the end leaves zeros in the gap.
  m.Seek(2, soEnd);
  m.Write("Z", 1);
  EXPECT_EQ(m.Bytes(), std::string("abXYef\0\0Z", 9));
  // The position was 9, past the new size, so shrinking to 3 pulls it back to 3.
  m.SetSize(3);
  EXPECT_EQ(m.Position(), 3);
  EXPECT_EQ(m.Bytes(), "abX");
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Position(), 0);
}

TEST(MemoryStream, BufferCallsRaiseOnShortCounts) {
  TMemoryStream m(std::string("abc"));
  char buf[4];
  // ReadBuffer and WriteBuffer demand the full count: 4 bytes asked of 3 raises EReadError, and
  // TBytesReadStream refuses the write with EWriteError.
  EXPECT_THROW(m.ReadBuffer(buf, 4), EReadError);
  TBytesReadStream r("xy", 2);
  EXPECT_THROW(r.WriteBuffer("q", 1), EWriteError);
}

TEST(MemoryStream, FilesAndCopies) {
  std::string dir = MakeTempDir("mem");
  TMemoryStream m(std::string("line\0bytes", 10));
  m.SaveToFile(dir + "a.bin");
  EXPECT_EQ(ReadFileBytes(dir + "a.bin"), std::string("line\0bytes", 10));
  // Replacing a file leaves no temporary file behind.
  m.Bytes() = "second";
  m.SaveToFile(dir + "a.bin");
  EXPECT_EQ(ReadFileBytes(dir + "a.bin"), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  TMemoryStream loaded;
  loaded.LoadFromFile(dir + "a.bin");
  EXPECT_EQ(loaded.Bytes(), "second");
  EXPECT_EQ(loaded.Position(), 0);

  TMemoryStream copy;
  copy.Write(">", 1);
  // A count of 0 copies all 6 bytes of the source, appended after ">"; a count of 3 copies from
  // the source's current position, here 1, so "eco".
  EXPECT_EQ(copy.CopyFrom(loaded, 0), 6);
  EXPECT_EQ(copy.Bytes(), ">second");
  loaded.SetPosition(1);
  TMemoryStream part;
  part.CopyFrom(loaded, 3);
  EXPECT_EQ(part.Bytes(), "eco");

  TMemoryStream fromStream;
  // loaded now stands at 4, yet LoadFromStream still takes all of its bytes.
  fromStream.LoadFromStream(loaded);
  EXPECT_EQ(fromStream.Bytes(), "second");

  try {
    loaded.LoadFromFile(dir + "missing.bin");
    FAIL();
  } catch (const EFOpenError &e) {
    // The message puts the path in quotes and appends the system's error text.
    EXPECT_EQ(e.Message(),
              "Cannot open file \"" + dir + "missing.bin\". No such file or directory");
  }
  // The missing folders are not created, so the save fails with EFCreateError.
  EXPECT_THROW(m.SaveToFile(dir + "no/such/folder.bin"), EFCreateError);
}

TEST(BytesReadStream, ReadsForeignBytes) {
  const char data[] = "0123456789";
  TBytesReadStream s(data, 10);
  char buf[4];
  // From 8, only 2 of the 10 bytes remain, so the 4-byte read is cut to 2; Seek returns the new
  // position, 10 minus 4, so 6.
  s.Seek(8, soBeginning);
  EXPECT_EQ(s.Read(buf, 4), 2);
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(s.Size(), 10);
  EXPECT_EQ(s.Seek(-4, soCurrent), 6);
}

TEST(FileStream, CreateOpenReadWrite) {
  std::string dir = MakeTempDir("file");
  std::string path = dir + "f.dat";
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer("hello world", 11);
    EXPECT_EQ(f.Size(), 11);
    // Shrinking to 5 with the position at 11 pulls the position back to 5, and the shorter file is
    // seen on disk once the stream is destroyed at the brace.
    f.SetSize(5);
    EXPECT_EQ(f.Position(), 5);
    EXPECT_EQ(f.FileName(), path);
  }
  EXPECT_EQ(ReadFileBytes(path), "hello");
  {
    TFileStream f(path, fmOpenReadWrite | fmShareDenyNone);
    f.Seek(0, soEnd);
    f.WriteBuffer("!!", 2);
    f.SetPosition(0);
    char buf[16];
    // 16 bytes are asked for but the read stops at the 7 in the file.
    EXPECT_EQ(f.Read(buf, sizeof buf), 7);
    EXPECT_EQ(std::string(buf, 7), "hello!!");
  }
  {
    TFileStream f(path, fmOpenRead);
    // A write on a read-only stream returns 0 instead of raising.
    EXPECT_EQ(f.Write("x", 1), 0); // read-only descriptor
  }
  // fmCreate truncates an existing file.
  { TFileStream f(path, fmCreate); }
  EXPECT_EQ(ReadFileBytes(path), "");
}

TEST(FileStream, ErrorsNameThePath) {
  std::string dir = MakeTempDir("ferr");
  try {
    TFileStream f(dir + "none.dat", fmOpenRead);
    FAIL();
  } catch (const EFOpenError &e) {
    // Both errors name the full path in quotes, and fmCreate does not create a missing folder.
    EXPECT_EQ(e.Message(), "Cannot open file \"" + dir + "none.dat\". No such file or directory");
  }
  try {
    TFileStream f(dir + "sub/none.dat", fmCreate);
    FAIL();
  } catch (const EFCreateError &e) {
    EXPECT_EQ(e.Message(),
              "Cannot create file \"" + dir + "sub/none.dat\". No such file or directory");
  }
}

// -------------------------------------------------------------- string list

TEST(StringList, SetTextSplitsAtEveryLineBreak) {
  // CR, LF and CR LF each end a line, and a break at the very end adds no empty line, so "\n" is
  // one empty line and "a\n\r" is "a" followed by one empty line.
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\rc", {"a", "b", "c"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\n\r", {"a", ""}},
  };
  for (const Case &c : cases) {
    TStringList l;
    l.SetText(c.text);
    ASSERT_EQ(l.Count(), static_cast<int>(c.lines.size())) << c.text;
    for (int i = 0; i < l.Count(); ++i)
      EXPECT_EQ(l[i], c.lines[static_cast<size_t>(i)]) << c.text;
  }
  TStringList l;
  l.SetText("x\ny");
  // Text writes CR LF after every line, the last one included.
  EXPECT_EQ(l.Text(), "x\r\ny\r\n");
}

TEST(StringList, SearchIgnoresCaseUnlessAsked) {
  TStringList l;
  int obj = 0;
  l.Add("Настройки", &obj);
  l.Add("Key=Value");
  l.Add("other=1=2");
  EXPECT_EQ(l.IndexOf("настройки"), 0);
  EXPECT_EQ(l.IndexOfObject(&obj), 0);
  // A name is the part before the first "=", so Values("other") returns "1=2" and a line without
  // "=" has an empty name; case-insensitive matching covers Cyrillic as well as ASCII, and
  // CaseSensitive turns it off for both IndexOf and IndexOfName.
  EXPECT_EQ(l.IndexOfName("KEY"), 1);
  EXPECT_EQ(l.Values("key"), "Value");
  EXPECT_EQ(l.Values("other"), "1=2");
  EXPECT_EQ(l.Values("missing"), "");
  EXPECT_EQ(l.Names(0), "");
  EXPECT_EQ(l.Names(2), "other");
  EXPECT_EQ(l.ValueFromIndex(1), "Value");
  l.CaseSensitive = true;
  EXPECT_EQ(l.IndexOf("настройки"), -1);
  EXPECT_EQ(l.IndexOfName("KEY"), -1);
}

TEST(StringList, EditingSortingAndCommaText) {
  TStringList l;
  l.Add("b");
  l.Add("C");
  l.Insert(0, "a");
  // Insert accepts an index up to Count, here 3, so 5 is out of range, and Delete(3) is one past
  // the last item; Sort ignores case, putting a and A before b and C.
  EXPECT_THROW(l.Insert(5, "x"), EListError);
  EXPECT_THROW(l.Delete(3), EListError);
  l.Add("A");
  l.Sort();
  EXPECT_EQ(l.CommaText(), "a,A,b,C");
  l.Delete(0);
  l.Add("with space");
  l.Add("q\"uote");
  l.Add("");
  // Items holding a space or a quote are quoted with inner quotes doubled, and an empty item is
  // written as nothing unless it is the only item, where "" keeps it from reading as an empty
  // list.
  EXPECT_EQ(l.CommaText(), "A,b,C,\"with space\",\"q\"\"uote\",");
  TStringList one;
  one.Add("");
  EXPECT_EQ(one.CommaText(), "\"\"");
}

TEST(StringList, CommaTextReadsWhatItWrites) {
  const std::vector<std::vector<std::string>> lists = {
      {"a", "b"},
      {"with space", "q\"uote", ""},
      {"\"quoted at both ends\"", "a, b", "<A> x"},
      {"", ""},
      {"x"},
  };
  // Each list must come back unchanged after a write and a read, including items that start and
  // end with quotes, one holding a comma and two empty items.
  for (const auto &items : lists) {
    TStringList l;
    for (const auto &i : items)
      l.Add(i);
    TStringList back;
    back.SetCommaText(l.CommaText());
    ASSERT_EQ(back.Count(), l.Count()) << l.CommaText();
    for (int i = 0; i < l.Count(); ++i)
      EXPECT_EQ(back[i], l[i]) << l.CommaText();
  }
  // Unquoted blanks separate items, as the platform's reader does.
  TStringList l;
  // Leading blanks are skipped, "a b" splits in two, the blanks between two commas give an empty
  // item, and x after the closing quote starts a new item, so the result is a, b, c, empty, d"e,
  // x.
  l.SetCommaText("  a b,c ,  ,\"d\"\"e\"x");
  EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\n\r\nd\"e\r\nx\r\n");
  l.SetCommaText("");
  EXPECT_EQ(l.Count(), 0);
}

TEST(StringList, FilesKeepBytes) {
  std::string dir = MakeTempDir("sl");
  // Bytes that are not valid UTF-8 are kept as they are both ways, and saving ends the last line
  // with CR LF.
  WriteFileBytes(dir + "in.txt", "\xD2\xE5\xF1\xF2\r\nline2");
  TStringList l;
  l.LoadFromFile(dir + "in.txt");
  ASSERT_EQ(l.Count(), 2);
  EXPECT_EQ(l[0], "\xD2\xE5\xF1\xF2");
  l.SaveToFile(dir + "out.txt");
  EXPECT_EQ(ReadFileBytes(dir + "out.txt"), "\xD2\xE5\xF1\xF2\r\nline2\r\n");
  EXPECT_THROW(l.LoadFromFile(dir + "none.txt"), EFOpenError);
}

// ------------------------------------------------------------------ variant

TEST(Variant, TextForms) {
  // Both the empty and the Null variant print as empty text, booleans print as True and False, 0.1
  // + 0.2 prints as 0.3 and 1e20 as 1E20.
  struct Case {
    TVariant v;
    std::string text;
  } cases[] = {
      {TVariant(), ""},           {TVariant::Null(), ""},
      {TVariant(true), "True"},   {TVariant(false), "False"},
      {TVariant(-7), "-7"},       {TVariant(int64_t(1) << 40), "1099511627776"},
      {TVariant(2.5), "2.5"},     {TVariant(0.1 + 0.2), "0.3"},
      {TVariant(1e20), "1E20"},   {TVariant::FromInteger(200, varByte), "200"},
      {TVariant("Тест"), "Тест"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.v.AsString(), c.text) << c.v.VarType();
}

TEST(Variant, NumbersAndBooleans) {
  // True converts to -1; doubles round halves to even, so 2.5 gives 2 and 3.5 gives 4; 0.5 is
  // true; strings are parsed, yet a string holding a number is not numeric; the empty variant
  // reads as 0 while Null raises.
  EXPECT_EQ(TVariant(true).AsInt64(), -1);
  EXPECT_EQ(TVariant(true).AsDouble(), -1.0);
  EXPECT_EQ(TVariant(2.5).AsInt64(), 2); // halves to even
  EXPECT_EQ(TVariant(3.5).AsInt64(), 4);
  EXPECT_EQ(TVariant("12.5").AsDouble(), 12.5);
  EXPECT_EQ(TVariant("123456789012").AsInt64(), 123456789012);
  EXPECT_TRUE(TVariant("True").AsBoolean());
  EXPECT_FALSE(TVariant("false").AsBoolean());
  EXPECT_TRUE(TVariant(0.5).AsBoolean());
  EXPECT_EQ(TVariant().AsDouble(), 0.0);
  EXPECT_TRUE(TVariant(3).IsNumeric());
  EXPECT_TRUE(TVariant(true).IsNumeric());
  EXPECT_FALSE(TVariant("3").IsNumeric());
  try {
    (void)TVariant("abc").AsDouble();
    FAIL();
  } catch (const EConvertError &e) {
    // The message names both types, each in parentheses.
    EXPECT_EQ(e.Message(), "Could not convert variant of type (String) into type (Double)");
  }
  EXPECT_THROW((void)TVariant::Null().AsDouble(), EConvertError);
  EXPECT_THROW((void)TVariant::Array({TVariant(1)}).AsString(), EConvertError);
}

TEST(Variant, ComparisonAndArrays) {
  // Equality converts across types, so 3 equals 3.0 and "3", while the empty variant and Null
  // differ; array copies are deep, so pushing into b leaves a with 2 elements.
  EXPECT_EQ(TVariant(3), TVariant(3.0));
  EXPECT_EQ(TVariant(3), TVariant("3"));
  EXPECT_NE(TVariant(3), TVariant("x"));
  EXPECT_NE(TVariant(), TVariant::Null());
  EXPECT_EQ(TVariant("a"), TVariant(std::string("a")));
  TVariant a = TVariant::Array({TVariant(1), TVariant("x")});
  TVariant b = a;
  b.Elements().push_back(TVariant(2));
  EXPECT_EQ(a.Elements().size(), 2u); // copies do not share changes
  EXPECT_EQ(b.Elements().size(), 3u);
  EXPECT_TRUE(a.IsArray());
  EXPECT_NE(a, b);
  int x;
  EXPECT_EQ(TVariant::FromObject(&x).AsObject(), &x);
  // FromDate keeps the number and marks the variant as varDate.
  EXPECT_EQ(TVariant::FromDate(45000.5).VarType(), varDate);
}
