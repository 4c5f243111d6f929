// The program interpreter: one table of texts with what they print, the
// results of their runs and the error they leave; then calls between function
// items, argument binding, tags, the output hook and error positions.
#include "engine/HWSystemDevice.h"
#include "program/BasicUnit.h"
#include "program/HWProgram.h"
#include "rtl/CodePage.h"
#include "tags/HWTags.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// gOutLock guards gOut between the hook, which appends each printed piece as its own entry, and
// Take.
std::mutex gOutLock;
std::vector<std::string> gOut;

void RecordOutput(const std::string &text) {
  std::lock_guard<std::mutex> g(gOutLock);
  gOut.push_back(text);
}

// Installs the recording console for one test.
struct TConsole {
  // Clears earlier pieces before installing the hook. The destructor removes the hook, so runs
  // outside a TConsole print nowhere.
  TConsole() {
    std::lock_guard<std::mutex> g(gOutLock);
    gOut.clear();
    BasicOutputHook.store(&RecordOutput);
  }
  ~TConsole() { BasicOutputHook.store(nullptr); }
  // Swaps the pieces out, leaving gOut empty for the next case of the table.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(gOutLock);
    std::vector<std::string> out;
    out.swap(gOut);
    return out;
  }
};

// Splits on "\n" only and keeps empty pieces: "a\n" gives "a" and "", and "" gives one empty line,
// so the empty-text case still sets one line.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos)
      return lines;
    start = nl + 1;
  }
}

// Writes n openings, each formatted with its depth i so nested loop variables differ, then n
// closings. With n = 2 and "for @i%d = 1 to 1 do " it yields loops over @i0 and @i1.
std::string Nested(const char *open, const char *close, int n) {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += Format(open, i);
  for (int i = 0; i < n; ++i)
    text += close;
  return text;
}

struct TCase {
  std::string Name;
  std::string Text; // "\n" separates lines
  std::vector<std::string> Output;
  std::vector<double> Results; // one run per entry
  std::string Error;           // ErrorMessage after the runs ("*": any token)
  int CheckCode = -1;          // code of the check pass's error, -1: it passes
  // The time limit handed to SetMaxUpdatePeriod, in ms as the slow-statement test reads it. The
  // time-limit cases set 30 so their endless loops end fast.
  int MaxUpdatePeriod = 1000;
};

// The text of code 0, as the ErrorTexts table lists it.
const std::string kSyntax = "Синтаксическая ошибка";

std::vector<TCase> Cases() {
  // -2^2 is 4, so the sign binds before the power, and 2^3^2 is 2^9 = 512. div rounds halves to
  // even (7.5 becomes 8, 6.5 becomes 6), hence 86. The bit case is 1 + 2*10 + 5*100 + 4*1000 =
  // 4521, and the comparisons are 1 + 2 + 0 + 0 + 16 = 19. The built-ins give 0 + 2 - 2 + 2 + 4 =
  // 6, and not, pi, log give 1 + 0 + 1 + 3 = 5.
  return {
      // expressions
      {"precedence", "@result = 1 + 2 * 3", {}, {7}, ""},
      {"sign binds tighter than power", "@result = -2^2", {}, {4}, ""},
      {"power groups from the right", "@result = 2^3^2", {}, {512}, ""},
      {"plus sign", "@result = +5", {}, {5}, ""},
      {"two signs", "@result = --2", {}, {0}, "Строка 1: \"-\" - " + kSyntax, 0},
      {"divide by zero is 0", "@result = 7 / 0", {}, {0}, ""},
      {"div rounds half to even", "@result = 7.5 div 1 * 10 + 6.5 DIV 1", {}, {86}, ""},
      {"mod and bits in any case",
       "@result = 7 MOD 3 + (6 And 3) * 10 + (4 oR 1) * 100 + (5 Xor 1) * 1000",
       {},
       {4521},
       ""},
      {"percent", "@result = 7.5 % 2", {}, {1.5}, ""},
      {"comparisons",
       "@result = (1 < 2) + (2 <= 2) * 2 + (3 <> 3) * 4 + (2 >= 3) * 8 + (1 = 1) * 16",
       {},
       {19},
       ""},
      {"hexadecimal", "@result = $1F", {}, {31}, ""},
      {"exponent", "@result = 1.5e2", {}, {150}, ""},
      {"cut exponent", "@result = 1e", {}, {0}, "Строка 1: \"1e\" - Это не число", 15},
      {"no negative exponent", "@result = 1e-2", {}, {0}, "Строка 1: \"1e\" - Это не число", 15},
      {"empty parentheses", "@x = ()", {}, {0}, "Строка 1: \")\" - " + kSyntax, 0},
      {"missing parenthesis",
       "@x = (1 + 2",
       {},
       {0},
       "Строка 1: \"\" - Непарные круглые скобки",
       1},
      {"empty expression", "@x = ;", {}, {0}, "Строка 1: \";\" - " + kSyntax, 0},
      {"built-ins in any case",
       "@result = SIN(0) + Abs(-2) + int(-2.7) + round(2.5) + round(3.5)",
       {},
       {6},
       ""},
      {"not, pi, log", "@result = not(0) + not(5) + (pi() > 3.14) + log(2, 8)", {}, {5}, ""},
      {"rnd stays in range", "@r = rnd(10);\n@result = (@r >= 0) and (@r < 10)", {}, {1}, ""},
      {"log of base 1",
       "@x = log(1, 5)",
       {},
       {0},
       "Строка 1: \"1\" - Недопустимый аргумент функции",
       25},
      {"log without comma", "@x = log(2 5)", {}, {0}, "Строка 1: \"5\" - " + kSyntax, 0},
      {"too many built-in arguments",
       "@x = sin(1, 2)",
       {},
       {0},
       "Строка 1: \",\" - Ожидается \")\"",
       28},
      {"unknown function",
       "@x = nofunc(1)",
       {},
       {0},
       "Строка 1: \"nofunc\" - Функция не найдена",
       27},
      {"function without parenthesis",
       "@x = sin 1",
       {},
       {0},
       "Строка 1: \"1\" - Ожидается \"(\"",
       23},
      // arithmetic failures: at run time only
      {"div by zero", "@x = 5 div 0", {}, {0}, "Строка 1: - Division by zero"},
      {"mod by zero", "@x = 5 mod 0", {}, {0}, "Строка 1: - Division by zero"},
      {"percent by zero", "@x = 5 % 0", {}, {0}, "Строка 1: - Floating point division by zero"},
      {"lowest div minus one", "@x = -2147483648 div -1", {}, {0}, "Строка 1: - Integer overflow"},
      {"lowest mod minus one", "@x = -2147483648 mod -1", {}, {0}, "Строка 1: - Integer overflow"},
      {"overflow", "@x = 1;\n@x = 10^400", {}, {0}, "Строка 2: - Floating point overflow"},
      {"invalid operation",
       "@x = (-8)^0.5",
       {},
       {0},
       "Строка 1: - Invalid floating point operation"},
      // statements
      {"capitalised keyword is a variable",
       "IF @x > 1 THEN",
       {},
       {0},
       "Строка 1: \"@x\" - Предполагается символ \"=\"",
       3},
      {"double equals", "@x == 1", {}, {0}, "Строка 1: \"==\" - Предполагается символ \"=\"", 3},
      {"shift token is no operator",
       "@x = 1 >> 2",
       {},
       {0},
       "Строка 1: \">>\" - Ожидается \";\"",
       29},
      {"statement after statement", "@x = 1 2", {}, {0}, "Строка 1: \"2\" - Ожидается \";\"", 29},
      {"delimiter starts a statement", "(", {}, {0}, "Строка 1: \"(\" - Ожидается \";\"", 29},
      {"number starts a statement",
       "5;",
       {},
       {0},
       "Строка 1: \"5\" - Ожидается переменная или функция",
       30},
      {"quoted text starts a statement",
       "\"t\";",
       {},
       {0},
       "Строка 1: \"t\" - Ожидается переменная или функция",
       30},
      {"lone underscore",
       "_ = 1",
       {},
       {0},
       "Строка 1: \"_\" - Ожидается переменная или функция",
       30},
      {"empty text", "", {}, {0}, ""},
      {"comments and lines", "// first\n/* two\nlines */ @result = 3 // end\n/* open", {}, {3}, ""},
      {"error line after comments",
       "/* a\nb */\n@x = ;",
       {},
       {0},
       "Строка 3: \";\" - " + kSyntax,
       0},
      {"missing local",
       "@a = 1;\n@b = 2;\n@c = @zz",
       {},
       {0},
       "Строка 3: \"@zz\" - Локальная переменная не найдена",
       26},
      {"call and continue do nothing", "call; continue; @result = 2", {}, {2}, ""},
      {"let keeps an existing local",
       "let @a = 5, @b = 1; @result = @a;\n@a = @a + 1",
       {},
       {5, 6},
       ""},
      {"let with a wrong delimiter",
       "let @a = 1 )",
       {},
       {0},
       "Строка 1: \")\" - Предполагается символ \",\"",
       33},
      {"result in check mode", "@RESULT = 9", {}, {9}, ""},
      {"first cycle once", "@result = firstcycle()", {}, {1, 0}, ""},
      // IF
      {"nested if with else",
       "if 1 then if 0 then print(\"a\"); else print(\"b\"); end_if; else print(\"c\"); end_if;",
       {"b"},
       {0},
       ""},
      {"else branch", "if 0 then print(\"a\"); else print(\"c\"); end_if", {"c"}, {0}, ""},
      {"then missing",
       "if 1 @x = 1; end_if",
       {},
       {0},
       "Строка 1: \"@x\" - Необходим оператор THEN",
       8},
      {"if not closed",
       "if 1 then @x = 1;",
       {},
       {0},
       "Строка 1: \"\" - Необходим оператор ELSE или END_IF",
       16},
      {"if skipped to the end",
       "if 0 then @x = 1;",
       {},
       {0},
       "Строка 1: \"\" - Необходим оператор ELSE или END_IF",
       16},
      {"else not closed",
       "if 0 then else @x = 1;",
       {},
       {0},
       "Строка 1: \"\" - Необходим оператор END_IF",
       17},
      {"missing tag in a branch not taken",
       "if 0 then NoTag = 1; end_if; @result = 1",
       {},
       {1},
       ""},
      {"missing tag", "@x = NoTag + 1", {}, {0}, "Строка 1: \"NoTag\" - Тег не найден", 14},
      {"missing tag written",
       "@x = 1;\nNoTag = @x",
       {},
       {0},
       "Строка 2: \"NoTag\" - Тег не найден",
       14},
      {"exit in a branch", "print(\"a\"); if 1 then exit; end_if; print(\"b\")", {"a"}, {0}, ""},
      {"exit not taken", "if 0 then exit; end_if; print(\"b\")", {"b"}, {0}, ""},
      // loops
      {"for counts to last plus one",
       "for @i = 1 to 3 do print(@i); end_for; @result = @i",
       {"1", "2", "3"},
       {4},
       ""},
      {"for start above final", "for @i = 5 to 3 do print(@i); end_for; @result = @i", {}, {5}, ""},
      {"for final evaluated once",
       "@n = 2; for @i = 1 to @n do @n = 10; end_for; @result = @i",
       {},
       {3},
       ""},
      {"for without to", "for @i = 1 do", {}, {0}, "Строка 1: \"do\" - Необходим оператор TO", 9},
      {"for without do",
       "for @i = 1 to 2 @x = 1; end_for",
       {},
       {0},
       "Строка 1: \"@x\" - Необходим оператор DO",
       18},
      {"for without equals",
       "for @i 1 to 2 do end_for",
       {},
       {0},
       "Строка 1: \"1\" - Предполагается символ \"=\"",
       3},
      {"for over a tag",
       "for Tag1 = 1 to 3 do end_for",
       {},
       {0},
       "Строка 1: \"Tag1\" - Неверный идентификатор",
       4},
      {"for over a tag in a for body",
       "for @i = 1 to 1 do for Tag1 = 1 to 2 do end_for; end_for",
       {},
       {0},
       "Строка 1: \"Tag1\" - Неверный идентификатор"},
      {"for body errors at run time",
       "for @i = 1 to 1 do @x = @nothing; end_for",
       {},
       {0},
       "Строка 1: \"@nothing\" - Локальная переменная не найдена"},
      {"22 for loops",
       Nested("for @i%d = 1 to 1 do ", "end_for; ", 22),
       {},
       {0},
       "Строка 1: \"do\" - Уровень вложенности цика FOR слишком велик"},
      {"21 for loops",
       Nested("for @i%d = 1 to 1 do ", "end_for; ", 21) + "@result = 1",
       {},
       {1},
       ""},
      {"end_for alone",
       "end_for;",
       {},
       {0},
       "Строка 1: \"end_for\" - END_FOR не соответствует FOR"},
      {"while and break in an if",
       "@n = 0; while 1 do @n = @n + 1; if @n = 3 then break; end_if; end_while; @result = @n",
       {},
       {3},
       ""},
      {"while tests at its keyword",
       "@n = 0; while @n < 4 do @n = @n + 1; end_while; @result = @n",
       {},
       {4},
       ""},
      {"break inside if inside then branch",
       "if 1 then while 1 do break; end_while; print(\"in\"); else print(\"no\"); end_if;",
       {"in"},
       {0},
       ""},
      {"while without do",
       "while 1 @x = 1; end_while",
       {},
       {0},
       "Строка 1: \"@x\" - Необходим оператор DO",
       18},
      {"22 while loops",
       Nested("while %d + 1 do ", "end_while; ", 22),
       {},
       {0},
       "Строка 1: \"do\" - Уровень вложенности цика WHILE слишком велик"},
      {"43 while loops in the check pass",
       Nested("while %d + 1 do ", "end_while; ", 43),
       {},
       {0},
       "Строка 1: \"do\" - Уровень вложенности цика WHILE слишком велик",
       19},
      {"end_while alone",
       "end_while;",
       {},
       {0},
       "Строка 1: \"end_while\" - END_WHILE не соответствует WHILE"},
      {"break outside loops", "break;", {}, {0}, "Строка 1: \"break\" - BREAK вне цикла", 21},
      {"time limit",
       "while 1 do end_while;",
       {},
       {0},
       "Строка 1: * - Превышено время выполнения",
       -1,
       30},
      {"time limit inside an if",
       "if 1 then\nwhile 1 do @x = 1; end_while;\nend_if",
       {},
       {0},
       "Строка 2: * - Превышено время выполнения",
       -1,
       30},
      // labels
      {"goto forward", "goto skip; print(\"no\"); label skip; print(\"yes\")", {"yes"}, {0}, ""},
      {"goto backward",
       "@n = 0; label top; @n = @n + 1; if @n < 3 then goto top; end_if; @result = @n",
       {},
       {3},
       ""},
      {"goto nowhere", "goto nowhere;", {}, {0}, "Строка 1: \"nowhere\" - Неопределенная метка"},
      // A jump ends only the branches it leaves.
      {"goto within a then branch",
       "if 1 then goto a; label a; print(\"t\"); else print(\"e\"); end_if; print(\"after\")",
       {"t", "after"},
       {0},
       ""},
      {"backward goto within a then branch",
       "@n = 0;\nif 1 then\nlabel a; @n = @n + 1;\nif @n < 3 then goto a; end_if;\n"
       "print(@n);\nelse print(\"x\"); end_if",
       {"3"},
       {0},
       ""},
      {"goto within an else branch",
       "@n = 0; if 0 then print(\"t\"); else label b; @n = @n + 1; if @n < 2 then goto b; end_if;"
       " end_if; print(@n); if 0 then else print(\"e\"); end_if",
       {"2", "e"},
       {0},
       ""},
      {"goto out of nested branches",
       "if 1 then if 1 then goto out; end_if; print(\"no\"); else print(\"no\"); end_if;"
       " label out; print(\"out\"); if 0 then else print(\"e\"); end_if",
       {"out", "e"},
       {0},
       ""},
      {"goto into the then branch of another if",
       "let @go = 0; @go = 1; if @go then goto t; end_if;\n"
       "if 1 then label t; print(\"t\"); else print(\"e\"); end_if; print(\"after\")",
       {"t", "after"},
       {0},
       ""},
      {"goto into an inner if from its outer branch",
       "let @go = 0; @go = 1;\nif 1 then if @go then goto in; end_if;\n"
       "if 1 then label in; print(\"in\"); else print(\"no\"); end_if;\n"
       "print(\"outer\"); else print(\"no\"); end_if",
       {"in", "outer"},
       {0},
       ""},
      {"goto from the then branch into the else branch",
       "let @go = 0; @go = 1;\nif @go then goto e; print(\"no\"); else label e; print(\"e\");"
       " end_if; print(\"after\")",
       {"e", "after"},
       {0},
       ""},
      {"label twice", "label a;\nlabel A;", {}, {0}, "Строка 2: \"A\" - Дублирование меток", 6},
      // PRINT
      {"print pieces and escapes",
       "print(\"a\\tb\", 1, 2.5)",
       {"a", "\t", "b", "1", "2.5"},
       {0},
       ""},
      {"print escapes", "print(\"a\\rb\\qc\\n\")", {"a", "\v", "b", "c", "\n"}, {0}, ""},
      {"print ends the line", "print(\"x\",)", {"x", "\n", "\v"}, {0}, ""},
      {"empty print", "print()", {"\n", "\v"}, {0}, ""},
      {"print format",
       "print(\"%5.1f\", 3.14159, 2, \"%d\", 1.5);\nprint(7)",
       {"  3.1", "  2.0", "%d", "7"},
       {0},
       ""},
      {"print without parenthesis", "print 1", {}, {0}, "Строка 1: \"1\" - Ожидается \"(\"", 23},
      {"print with a bad delimiter", "print(1;)", {}, {0}, "Строка 1: \";\" - " + kSyntax, 0},
      {"quoted text not closed",
       "print(\"abc)",
       {},
       {0},
       "Строка 1: \"abc)\" - Непарные круглые скобки",
       1},
      {"cls and clrl", "cls; clrl;", {"\f", "\v"}, {0}, ""},
      {"failed check prints nothing",
       "print(\"x\"); @y = @undefined",
       {},
       {0, 0},
       "Строка 1: \"@undefined\" - Локальная переменная не найдена",
       26},
      // names
      {"cyrillic names", "@Число = 2; @result = @чИСЛО * 3", {}, {6}, ""},
      {"latin and digits", "@a1$ = 2; @result = @A1$ + 1", {}, {3}, ""},
      {"name with і", "@aі = 1", {}, {0}, "\"@aі\" - Неверный идентификатор", 4},
      {"name with a dot", "a.b = 1", {}, {0}, "\"a.b\" - Неверный идентификатор", 4},
  };
}

TEST(Basic, Table) {
  // One console spans the whole table; Take after each case keeps pieces from leaking into the
  // next.
  TConsole console;
  for (const TCase &c : Cases()) {
    SCOPED_TRACE(c.Name);
    THWUnit unit("T");
    unit.SetMaxUpdatePeriod(c.MaxUpdatePeriod);
    int checkCode = -1;
    try {
      unit.SetText(Lines(c.Text));
    } catch (const TBasicException &e) {
      checkCode = e.Code();
      EXPECT_EQ(e.Message(), c.Error);
      EXPECT_EQ(e.Line(), c.Error.rfind("Строка", 0) == 0 ? std::atoi(c.Error.c_str() + 13) : 0);
    }
    EXPECT_EQ(checkCode, c.CheckCode);
    std::vector<double> results;
    // The runs happen even after a failed check. Such runs return 0 and print nothing, as "failed
    // check prints nothing" shows.
    for (size_t i = 0; i < c.Results.size(); ++i)
      results.push_back(unit.RunOnce());
    EXPECT_EQ(results, c.Results);
    EXPECT_EQ(console.Take(), c.Output);
    const size_t star = c.Error.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(unit.ErrorMessage(), c.Error);
    } else {
      // "*" stands for whichever token the time ran out at.
      const std::string m = unit.ErrorMessage(), tail = c.Error.substr(star + 1);
      // star is a byte offset in Error. The message shares the same leading bytes, so the same
      // offset cuts its prefix.
      EXPECT_EQ(m.substr(0, star), c.Error.substr(0, star)) << m;
      EXPECT_TRUE(m.size() >= tail.size() &&
                  m.compare(m.size() - tail.size(), tail.size(), tail) == 0)
          << m;
    }
  }
}

// ---------------------------------------------------------------- tokens
// What one read shows: the token, its type and keyword, where reading ended,
// and the line, position and length an error there would carry.
struct TTokenRead {
  std::string Token;
  // Type and Tok come from TokenType() and Tok(), and Position is where reading stopped. Line,
  // ErrorPosition and Length are what RaiseError(0) reports at that point.
  int Type = 0, Tok = 0, Position = 0, Line = 0, ErrorPosition = 0, Length = 0;
  std::string Failure; // the read's own error, if any
  // The defaulted comparison covers every field, Failure included, so a cached read must also fail
  // with the same text.
  bool operator==(const TTokenRead &) const = default;
};

// Lets gtest print both reads when a comparison fails.
std::ostream &operator<<(std::ostream &os, const TTokenRead &r) {
  return os << "'" << r.Token << "' type " << r.Type << " tok " << r.Tok << " at " << r.Position
            << " line " << r.Line << " " << r.Failure;
}

// A failing read is kept as text rather than thrown, so failures can be compared too.
// RaiseError(0) is called only for the exception's line, position and length, which stay 0 if
// nothing is thrown.
TTokenRead ReadOne(TBasic &b) {
  TTokenRead r;
  try {
    b.GetToken();
  } catch (const TBasicException &e) {
    r.Failure = e.Message();
  }
  // The token comes back in the prepared text's code page; converting it keeps comparisons and
  // messages readable.
  r.Token = AnsiToUtf8(b.Token());
  r.Type = b.TokenType();
  r.Tok = b.Tok();
  r.Position = b.Position();
  try {
    b.RaiseError(0);
  } catch (const TBasicException &e) {
    r.Line = e.Line();
    r.ErrorPosition = e.Position();
    r.Length = e.TokenLength();
  }
  return r;
}

// Makes a prepared text without any check pass. Each line break is stored as CR LF, as a unit's
// text holds it, and the text is converted from UTF-8 to the code page the interpreter reads.
std::shared_ptr<TBasicPreparedText> Unchecked(const std::string &text) {
  auto p = std::make_shared<TBasicPreparedText>();
  for (char c : text) {
    // '\r' is added before the '\n' itself, so "a\nb" becomes "a\r\nb".
    if (c == '\n')
      p->Text += '\r';
    p->Text += c;
  }
  p->Text = Utf8ToAnsi(p->Text);
  return p;
}

// A run reads each place once and then takes its reads from its cache, which
// the next run of the text takes over; a read by a run that never saw the
// text must give the same token, line and positions, also after stepping
// back and moving about.
TEST(BasicTokens, CachedReadsMatchFreshReads) {
  std::vector<std::string> texts;
  for (const TCase &c : Cases())
    texts.push_back(c.Text);
  // Adds blanks, blank lines, comments, quoted text, numbers, a lone underscore, a dot, escaped
  // non-ASCII bytes and operator pairs.
  texts.push_back("  x\n\n/* a\nb */ @y = 1 // c\n\"q\" 1e5 $1F _ . \xc3\x90\xd0\xb1 <= => >>");
  // Long tokens: a 300-character name and a 300-character quoted text.
  texts.push_back(std::string(300, 'a') + " = \"" + std::string(300, 'b') + "\"");
  for (const std::string &text : texts) {
    SCOPED_TRACE(text);
    auto prepared = Unchecked(text);
    // The run is held through a pointer so it can be destroyed before the later run, showing that
    // the reads stay with prepared rather than with the run.
    auto cachedRun = std::make_unique<TBasic>(nullptr, prepared, true);
    TBasic &cached = *cachedRun;
    std::vector<int> starts;
    std::vector<TTokenRead> first;
    // Reads until a read fails or the delimiter with Tok BK_FINISHED comes, capped at 10000
    // tokens; starts[i] is where token i began.
    for (int n = 0; n < 10000; ++n) {
      starts.push_back(cached.Position());
      first.push_back(ReadOne(cached));
      if (!first.back().Failure.empty() ||
          (first.back().Type == BT_DELIMITER && first.back().Tok == BK_FINISHED))
        break;
    }
    // Once more from the start, stepping back after every token.
    cached.MoveTo(0);
    for (size_t i = 0; i < first.size(); ++i) {
      const TTokenRead again = ReadOne(cached);
      EXPECT_EQ(again, first[i]) << "second read " << i;
      if (!again.Failure.empty())
        break;
      // PutBack must return to just before the token, so the same read repeats with the same
      // positions.
      cached.PutBack();
      EXPECT_EQ(ReadOne(cached), first[i]) << "after PutBack " << i;
    }
    // Backwards, each against a run that reads that place for the first time.
    for (size_t i = first.size(); i-- > 0;) {
      // The loop's i-- > 0 runs from first.size() - 1 down to 0 without the unsigned index
      // wrapping. MoveTo returns to where token i began.
      cached.MoveTo(starts[i]);
      const TTokenRead back = ReadOne(cached);
      // A fresh run on a separately prepared copy has no cached reads, so it reads that place from
      // the text itself.
      TBasic fresh(nullptr, Unchecked(text), true);
      fresh.MoveTo(starts[i]);
      EXPECT_EQ(back, ReadOne(fresh)) << "token " << i;
      EXPECT_EQ(back, first[i]) << "token " << i;
    }
    // A later run of the text takes over the reads and follows them alike.
    cachedRun.reset();
    // The first run is gone by now, so these reads can only come from what prepared kept.
    TBasic later(nullptr, prepared, true);
    for (size_t i = 0; i < first.size(); ++i)
      EXPECT_EQ(ReadOne(later), first[i]) << "later run " << i;
  }
}

// Registering a name turns its cached variable read into a command read, and unregistering turns
// it back. No new prepared text is made; the run only moves back to 0.
TEST(BasicTokens, RegistryChangeRetypesCachedNames) {
  auto prepared = Unchecked("TokFn + 1");
  TBasic run(nullptr, prepared, true);
  run.GetToken();
  EXPECT_EQ(run.TokenType(), BT_VARIABLE);
  TBasic::RegisterFunction("TokFn", nullptr);
  run.MoveTo(0);
  run.GetToken();
  EXPECT_EQ(run.TokenType(), BT_COMMAND);
  TBasic::UnregisterFunction("TokFn");
  run.MoveTo(0);
  run.GetToken();
  EXPECT_EQ(run.TokenType(), BT_VARIABLE);
  EXPECT_EQ(run.Token(), "TokFn");

  // Also between runs of one text.
  THWUnit unit("T");
  // Unregistered, TokFn2 is looked up as a tag and the check fails. Once registered with no item,
  // the next run reads it as a function and fails with the unknown-function text.
  EXPECT_THROW(unit.SetText({"@x = TokFn2;"}), TBasicException);
  EXPECT_EQ(unit.ErrorMessage(), "Строка 1: \"TokFn2\" - Тег не найден");
  TBasic::RegisterFunction("TokFn2", nullptr);
  unit.RunOnce();
  EXPECT_EQ(unit.ErrorMessage(), "Строка 1: \"TokFn2\" - Функция не найдена");
  TBasic::UnregisterFunction("TokFn2");
}

TEST(Basic, ArithmeticFailureCarriesCodeZeroAndItsLine) {
  THWUnit unit("T");
  unit.SetText({"@a = 1;", "@x = 5 div 0;"});
  auto prepared = unit.Prepared();
  TBasic run(&unit, prepared, false);
  try {
    run.Run();
    FAIL() << "no failure";
  } catch (const TBasicException &e) {
    EXPECT_EQ(e.Code(), 0);
    EXPECT_EQ(e.Line(), 2);
  }
}

TEST(Basic, MathErrorsOfBuiltinsLeaveTheRun) {
  THWUnit unit("T");
  // The check pass leaves @v at 0, so the first run skips ln(0) and sets @v to 1. let keeps that 1
  // in the second run, which reaches ln(0).
  unit.SetText({"let @v = 0;", "if @v then @y = ln(0); end_if;", "@v = 1;"});
  unit.RunOnce();
  // Unlike an operator's failure, a built-in's math error leaves RunOnce as EBasicMathError and
  // does not set ErrorMessage.
  EXPECT_THROW(unit.RunOnce(), EBasicMathError);
  EXPECT_EQ(unit.ErrorMessage(), "");
}

// A check pass is no run: a built-in's bad argument there is passed over
// like an operator's failure; a run with the same values fails as a run does.
TEST(Basic, MathErrorsOfBuiltinsInACheckPassAreNoCheckErrors) {
  // exp(1000) overflows a double, and the other two pass arguments their functions reject. SetText
  // must pass and leave ErrorMessage empty, while each run throws.
  for (const char *text : {"@e = exp(1000);", "@a = 1;\n@l = ln(@a - 1);", "@l = lg(-1);"}) {
    SCOPED_TRACE(text);
    THWUnit unit("T");
    EXPECT_NO_THROW(unit.SetText(Lines(text)));
    EXPECT_EQ(unit.ErrorMessage(), "");
    EXPECT_THROW(unit.RunOnce(), EBasicMathError);
  }
}

TEST(Basic, LocalsOfTheCheckPassAndResultsAcrossRuns) {
  THWUnit unit("T");
  EXPECT_THROW(unit.SetText({"@count = @count + 1;", "@result = @count;"}), TBasicException);
  // The first statement reads @count before anything created it.
  EXPECT_EQ(unit.ErrorMessage(), "Строка 1: \"@count\" - Локальная переменная не найдена");
  unit.SetText({"let @count = 10;", "@count = @count + 1;", "@result = @count;"});
  double v;
  // FindLocal returns 0 here for a found local, and the lookup ignores letter case.
  EXPECT_EQ(unit.FindLocal("@COUNT", v), 0);
  EXPECT_EQ(v, 10); // created by the check pass with its value
  // The check pass left 10; each run adds 1 to the kept local, giving 11 and then 12.
  EXPECT_EQ(unit.RunOnce(), 11);
  EXPECT_EQ(unit.RunOnce(), 12);
  EXPECT_EQ(unit.Result(), 12);
  // A failing run keeps Result.
  unit.SetText({"@result = 5;", "@x = 1 div 0;"});
  // The run set @result to 5 before failing at the division, yet it returns 0 and Result stays 12.
  EXPECT_EQ(unit.RunOnce(), 0);
  EXPECT_EQ(unit.Result(), 12);
  // A new text that passes resets the interpreter's Result to 0.
  unit.SetText({"@x = 1;"});
  EXPECT_EQ(unit.RunOnce(), 0);
}

// A text replaced while a run of the old one goes on (here from inside the
// run, through the console): the run returns the Result it assigned itself,
// not what the new text's check pass left; the next run starts from the new
// text's Result.
THWUnit *gReplaced = nullptr;
std::vector<std::string> gReplacement;

// An output hook that replaces the text mid-run. A failing check of the replacement is swallowed
// so the old run can finish.
void ReplaceTextOnOutput(const std::string &) {
  try {
    gReplaced->SetText(gReplacement);
  } catch (const TBasicException &) {
  }
}

TEST(Basic, ARunReturnsItsOwnResultWhenItsTextIsReplaced) {
  const struct {
    std::vector<std::string> replacement;
    double nextRun; // what a run of the new text returns
  } cases[] = {
      {{"@result = 99;", "@x = 1;"}, 99},    // its check passes; its run assigns 99
      {{"@x = 1;"}, 0},                      // starts from the new text's 0, not 7
      {{"@result = 99;", "@x = @nope;"}, 0}, // its check fails: the runs fail
  };
  for (const auto &c : cases) {
    THWUnit unit("T");
    unit.SetText({"@result = 7;", "print(\"x\");"});
    gReplaced = &unit;
    gReplacement = c.replacement;
    BasicOutputHook.store(&ReplaceTextOnOutput);
    // The print in the old text calls the hook, so the text is replaced while this run is still
    // going.
    const double value = unit.RunOnce();
    BasicOutputHook.store(nullptr);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(unit.Result(), 7);
    // The third replacement fails its check, so the next run fails and returns 0 even though its
    // text assigns 99.
    EXPECT_EQ(unit.RunOnce(), c.nextRun);
  }
  gReplaced = nullptr;
}

// ---------------------------------------------------------------- calls
struct TCallPlant {
  TCallPlant() {
    Program = std::make_unique<THWProgram>("P");
    Program->SetBasicSymbol("CallProg");
  }
  // Each function is a new THWUnit added as a child of the program, with its symbol and argument
  // list set before its text is checked.
  THWUnit *AddFunction(const std::string &symbol, const std::string &args,
                       const std::vector<std::string> &text) {
    THWItem *item = new THWUnit("F" + symbol);
    EXPECT_GE(Program->AddChild(item), 0);
    auto *f = static_cast<THWUnit *>(item);
    f->SetBasicSymbol(symbol);
    f->SetArgumentList(args);
    // A failed check is swallowed, and the text is kept anyway, as re-checking Bump's Text() later
    // shows.
    try {
      f->SetText(text); // may name what exists only later
    } catch (const TBasicException &) {
    }
    return f;
  }
  std::unique_ptr<THWProgram> Program;
};

TEST(BasicCalls, ArgumentsByReferenceAndByValue) {
  TCallPlant plant;
  // The blanks around " @a ,  @b " are accepted. A bare local is bound by reference, an expression
  // or constant by value. First, 1 and 2 swap to 2 and 1, giving 2*10 + 1 = 21. Then @a gets a
  // copy of @x + 0 = 2 and @b gets 7, giving 7*10 + 2 = 72 with @x left at 2.
  plant.AddFunction("Swap", " @a ,  @b ",
                    {"@t = @a;", "@a = @b;", "@b = @t;", "@result = @a * 10 + @b;"});
  plant.Program->SetText({"let @x = 1, @y = 2;", "@r = Swap(@x, @y);", "@s = Swap(@x + 0, 7);"});
  EXPECT_EQ(plant.Program->ErrorMessage(), "");
  plant.Program->RunOnce();
  double v;
  plant.Program->FindLocal("@r", v);
  EXPECT_EQ(v, 21);
  plant.Program->FindLocal("@x", v);
  EXPECT_EQ(v, 2); // by reference: swapped
  plant.Program->FindLocal("@y", v);
  EXPECT_EQ(v, 1);
  plant.Program->FindLocal("@s", v);
  EXPECT_EQ(v, 72); // by value: the caller's @x stays
  plant.Program->FindLocal("@x", v);
  EXPECT_EQ(v, 2);
}

// A value lands in the callee's own local even where a program above it
// holds a local of that name.
TEST(BasicCalls, ByValueArgumentLeavesTheCallersLocalOfTheSameName) {
  TCallPlant plant;
  THWUnit *f = plant.AddFunction("Twice", "@v", {"@result = @v * 2;"});
  // Twice(21) gives 42 and Twice(@v + 1) gives 202. The callee's own @v keeps the last bound
  // value, 101, while the program's stays 100.
  plant.Program->SetText({"let @v = 100;", "@r = Twice(21);", "@s = Twice(@v + 1);"});
  EXPECT_EQ(plant.Program->ErrorMessage(), "");
  plant.Program->RunOnce();
  double v;
  plant.Program->FindLocal("@r", v);
  EXPECT_EQ(v, 42);
  plant.Program->FindLocal("@s", v);
  EXPECT_EQ(v, 202);
  plant.Program->FindLocal("@v", v);
  EXPECT_EQ(v, 100);
  THWUnit *owner = nullptr;
  f->FindLocal("@v", v, &owner);
  EXPECT_EQ(owner, f);
  EXPECT_EQ(v, 101);
}

TEST(BasicCalls, ArgumentCountsAndLetterCase) {
  TCallPlant plant;
  // One argument too few fails at ")" with the syntax text, and one too many fails at ","
  // expecting ")". "two" is not found though the symbol is "Two". The last text passes, and its
  // run gives 1 + 2 = 3.
  plant.AddFunction("Two", "@a,@b", {"@result = @a + @b;"});
  const struct {
    const char *text;
    const char *error;
  } cases[] = {
      {"@x = Two(1)", "Строка 1: \")\" - Синтаксическая ошибка"},
      {"@x = Two(1, 2, 3)", "Строка 1: \",\" - Ожидается \")\""},
      {"@x = two(1, 2)", "Строка 1: \"two\" - Функция не найдена"},
      {"@x = Two(1, 2)", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // SetText on a failing text throws; the loop reads the outcome from ErrorMessage only.
      plant.Program->SetText({c.text});
    } catch (const TBasicException &) {
    }
    EXPECT_EQ(plant.Program->ErrorMessage(), c.error);
  }
  plant.Program->RunOnce();
  double v;
  plant.Program->FindLocal("@x", v);
  EXPECT_EQ(v, 3);
}

TEST(BasicCalls, UpwardLocalsAndDisabledFunctions) {
  TCallPlant plant;
  // Bump has no arguments and reaches @shared in the program that calls it. 5 + 1 gives 6, and
  // FindLocal from Bump names the program as owner.
  THWUnit *f = plant.AddFunction("Bump", "", {"@shared = @shared + 1;", "@result = @shared;"});
  plant.Program->SetText({"let @shared = 5;", "@r = Bump();"});
  f->SetText(f->Text()); // the program's local exists now
  plant.Program->RunOnce();
  double v;
  plant.Program->FindLocal("@shared", v);
  EXPECT_EQ(v, 6);
  THWUnit *owner = nullptr;
  EXPECT_EQ(f->FindLocal("@shared", v, &owner), 0);
  EXPECT_EQ(owner, plant.Program.get());
  EXPECT_EQ(f->ErrorMessage(), "");
  // Disabled, Bump is not run: @r gets its previous Result, 6, and @shared stays 6.
  f->SetEnabled(false);
  plant.Program->RunOnce();
  plant.Program->FindLocal("@r", v);
  EXPECT_EQ(v, 6); // the previous Result
  plant.Program->FindLocal("@shared", v);
  EXPECT_EQ(v, 6);
}

TEST(BasicCalls, RecursionStopsAtTheDepthLimit) {
  TCallPlant plant;
  // Self recurses without end. The depth limit stops it, and the error lands in Self's
  // ErrorMessage as soon as the program's check pass runs the call.
  THWUnit *self = plant.AddFunction("Self", "@n", {"@result = @n;", "@x = Self(@n + 1);"});
  plant.Program->SetText({"@x = Self(1);"});
  EXPECT_EQ(self->ErrorMessage(), "Строка 2: \"Self\" - Уровень вложенности GOSUB слишком велик");
  // Clearing the message shows the run sets the same error again.
  self->SetErrorMessage({});
  plant.Program->RunOnce();
  EXPECT_EQ(self->ErrorMessage(), "Строка 2: \"Self\" - Уровень вложенности GOSUB слишком велик");

  // Which of the two reports the limit is left open.
  THWUnit *ping = plant.AddFunction("Ping", "", {"@x = Pong();"});
  THWUnit *pong = plant.AddFunction("Pong", "", {"@x = Ping();"});
  ping->SetText({"@x = Pong();"}); // Pong exists now
  plant.Program->SetText({"@y = Ping();"});
  plant.Program->RunOnce();
  const std::string limit = "Уровень вложенности GOSUB слишком велик";
  EXPECT_NE((ping->ErrorMessage() + pong->ErrorMessage()).find(limit), std::string::npos);
}

TEST(BasicCalls, SymbolRegistry) {
  // A symbol already taken stays with its first item, and lookup ignores case. Moving b to a new
  // name leaves a's entry, and a built-in's name cannot be taken. An "@" name is ignored and an
  // invalid one throws, each keeping the old symbol. Blanks clear the symbol and unregister it.
  // FunctionNames starts with "not" and has "firstcycle" at 12.
  THWUnit a("A"), b("B");
  a.SetBasicSymbol("RegSame");
  b.SetBasicSymbol("RegSame"); // the first item keeps the name
  TBasicFunctionEntry e;
  ASSERT_TRUE(TBasic::LookupFunction("regsame", e));
  EXPECT_EQ(e.Item, &a);
  b.SetBasicSymbol("RegOther"); // b leaves a's entry alone
  ASSERT_TRUE(TBasic::LookupFunction("RegSame", e));
  EXPECT_EQ(e.Item, &a);
  b.SetBasicSymbol("sin"); // a built-in's name stays with the built-in
  b.SetBasicSymbol("RegThird");
  ASSERT_TRUE(TBasic::LookupFunction("sin", e));
  EXPECT_TRUE(e.Internal);
  b.SetBasicSymbol("@local"); // changes nothing
  EXPECT_EQ(b.BasicSymbol(), "RegThird");
  EXPECT_THROW(b.SetBasicSymbol("a b"), TBasicException);
  EXPECT_EQ(b.BasicSymbol(), "RegThird");
  b.SetBasicSymbol("  ");
  EXPECT_EQ(b.BasicSymbol(), "");
  EXPECT_LT(TBasic::FindFunction("RegThird"), 0);
  const auto names = TBasic::FunctionNames();
  ASSERT_GE(names.size(), 13u);
  EXPECT_EQ(names[0], "not");
  EXPECT_EQ(names[12], "firstcycle");
}

// The reads of a text stay with it: later runs and calls of the same text
// read nothing from the text again.
TEST(BasicTokens, RunsOfTheSameTextReuseItsReads) {
  TCallPlant plant;
  // Sum3 is called 50 times: 1 + ... + 50 = 1275, plus 1 + 2 per call, 150. The read counter taken
  // after the first run must not move for a second program run or a direct call of Sum3. It grows
  // only once Sum3 gets a new text, after which the sum is 1275.
  THWUnit *f = plant.AddFunction("Sum3", "@a, @b, @c", {"// три", "@result = @a + @b + @c;"});
  plant.Program->SetText(
      {"@t = 0;", "for @i = 1 to 50 do", "@t = @t + Sum3(@i, 1, 2);", "end_for;", "@result = @t;"});
  EXPECT_EQ(plant.Program->RunOnce(), 1275 + 150);
  const uint64_t reads = TBasic::TextReadsOfThisThread();
  EXPECT_EQ(plant.Program->RunOnce(), 1275 + 150);
  // @a was bound to the caller's @i; @b and @c are its own locals, 1 and 2.
  EXPECT_EQ(f->RunOnce(), 3);
  EXPECT_EQ(TBasic::TextReadsOfThisThread(), reads);
  // A new text is read anew.
  f->SetText({"@result = @a;"});
  EXPECT_GT(TBasic::TextReadsOfThisThread(), reads);
  EXPECT_EQ(plant.Program->RunOnce(), 1275);
}

// What a run learnt about a name holds only under the argument names it ran
// with: a new list makes the next run look again.
TEST(BasicTokens, ArgumentListChangeRebindsCachedNames) {
  TCallPlant plant;
  // Run alone, Inc makes its own @a = 5 and gives 6 twice. Once @a is an argument, a call binds it
  // to the caller's @y = 10, and let keeps that value, so the run must give 11 rather than reuse
  // the name's earlier binding.
  THWUnit *f = plant.AddFunction("Inc", "", {"let @a = 5;", "@result = @a + 1;"});
  EXPECT_EQ(f->RunOnce(), 6);
  EXPECT_EQ(f->RunOnce(), 6);
  f->SetArgumentList("@a");
  plant.Program->SetText({"let @y = 10;", "@r = Inc(@y);"});
  plant.Program->RunOnce();
  double v;
  plant.Program->FindLocal("@r", v);
  EXPECT_EQ(v, 11);
}

// ---------------------------------------------------------------- tags
struct TTagPlantBasic {
  // Makes a system device the current root for the plant's life; the destructor destroys it before
  // clearing the root.
  TTagPlantBasic() {
    System = std::make_unique<TSystemDevice>("Система");
    SetCurrentSysRoot(System.get());
  }
  ~TTagPlantBasic() {
    System.reset();
    SetCurrentSysRoot(nullptr);
  }
  // Adds a tag under the device's tags root and gives it the symbol programs use.
  TTag *AddTag(const std::string &name, const std::string &symbol) {
    THWItem *item = new TTag(name);
    EXPECT_GE(System->GetTagsRoot()->AddChild(item), 0);
    auto *tag = static_cast<TTag *>(item);
    tag->SetBasicSymbol(symbol);
    return tag;
  }
  std::unique_ptr<TSystemDevice> System;
};

TEST(BasicTags, ReadWriteAndBinding) {
  TTagPlantBasic plant;
  // Tag symbols match in any case: "уровень" finds "Уровень".
  TTag *level = plant.AddTag("Level", "Уровень");
  TTag *out = plant.AddTag("Out", "OutTag");
  level->SetValue(4);
  THWProgram prog("P");
  THWItem *fi = new THWUnit("F");
  ASSERT_GE(prog.AddChild(fi), 0);
  auto *f = static_cast<THWUnit *>(fi);
  f->SetBasicSymbol("SetTo");
  f->SetArgumentList("@target, @v");
  f->SetText({"@target = @v;", "@result = @target;"});
  // Nothing is written in the check pass.
  prog.SetText({"OutTag = уровень * 2;", "@r = SetTo(OutTag, 9);"});
  // Out is still 0 after the check pass. In the run, the direct write is Level's 4 times 2, and
  // then SetTo writes 9 through @target.
  EXPECT_EQ(out->Value(), 0);
  prog.RunOnce();
  EXPECT_EQ(out->Value(), 9); // through the binding, after the direct write of 8
  EXPECT_EQ(f->Result(), 9);
}

// The clock is read after every statement: statements that take long (here
// tag writes of 20 ms each) stop the run soon after its limit.
std::atomic<int> gSlowWrites{0};

// Sleeps 20 ms and counts before passing the write on to the default writer, so each tag statement
// takes at least 20 ms.
void SlowTagWriter(TTag *tag, double value) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gSlowWrites.fetch_add(1);
  DefaultBasicTagWriter(tag, value);
}

TEST(BasicTags, TimeLimitHoldsWithSlowStatements) {
  TTagPlantBasic plant;
  plant.AddTag("Slow", "SlowTag");
  THWUnit unit("U");
  unit.SetMaxUpdatePeriod(50);
  unit.SetText({"let @i = 0;", "while 1 do", "@i = @i + 1;", "SlowTag = @i;", "end_while;"});
  // exchange installs the slow writer and keeps the one before it, which is restored after the run
  // so later tests write normally.
  const TBasicTagWriter previous = BasicTagWriter.exchange(&SlowTagWriter);
  gSlowWrites.store(0);
  unit.RunOnce();
  BasicTagWriter.store(previous);
  EXPECT_NE(unit.ErrorMessage().find("Превышено время выполнения"), std::string::npos)
      << unit.ErrorMessage();
  // 50 ms pass during the third write at the latest; the clock read after it
  // (at most one kernel tick behind) ends the run at the next statement.
  EXPECT_LE(gSlowWrites.load(), 4);
}

TEST(BasicTags, ForOverATagIsRefusedBeforeAnyWrite) {
  TTagPlantBasic plant;
  TTag *t = plant.AddTag("T", "Tag1");
  t->SetValue(5);
  THWUnit unit("U");
  // At top level, the check pass refuses a for over a tag. Nested inside another for, it passes
  // the check, and the run refuses it before its first write, so the tag keeps 5.
  EXPECT_THROW(unit.SetText({"for Tag1 = 1 to 3 do end_for;"}), TBasicException);
  unit.RunOnce();
  unit.SetText({"for @i = 1 to 1 do for Tag1 = 1 to 2 do end_for; end_for;"});
  unit.RunOnce();
  EXPECT_EQ(unit.ErrorMessage(), "Строка 1: \"Tag1\" - Неверный идентификатор");
  EXPECT_EQ(t->Value(), 5);
}

// ---------------------------------------------------------------- hooks
TEST(BasicOutput, HookGetsEachPieceAndNothingWithoutHook) {
  THWUnit unit("U");
  // cls and clrl give one piece each, and the "\n" escape splits the quoted text into "Ура" and a
  // newline piece.
  unit.SetText({"cls; print(\"Ура\\n\", 2); clrl;"});
  {
    TConsole console;
    unit.RunOnce();
    EXPECT_EQ(console.Take(), (std::vector<std::string>{"\f", "Ура", "\n", "2", "\v"}));
  }
  // Outside the TConsole scope no hook is set, and the run must still succeed.
  EXPECT_NO_THROW(unit.RunOnce());
}

TEST(BasicPositions, ShowErrorPositionInAMultiLineText) {
  THWUnit unit("U");
  try {
    unit.SetText({"@a = 1;", "@b = @a +", "@c = @zz + 1"});
    FAIL();
  } catch (const TBasicException &e) {
    // "@b = @a +" then CR LF then "@c": the expression's primitive is "@c".
    const std::string text = unit.TextCopy();
    // ShowErrorPosition maps the exception's position in the CR LF text to an offset where each
    // line break is one character.
    const TBasicSelection s = ShowErrorPosition(text, e.Position(), e.TokenLength());
    EXPECT_EQ(e.Line(), 3);
    // The editor has one character per line break: "@a = 1;\n@b = @a +\n" is 18.
    EXPECT_EQ(s.Start, 18);
    EXPECT_EQ(s.Length, 2);
  }
  // zero, negative and far positions
  EXPECT_EQ(ShowErrorPosition("abc", 1, 5).Start, 0);
  EXPECT_EQ(ShowErrorPosition("a\r\nb", 1, 0).Start, 2);
  // A position far past the text gives Start 0 instead of an offset beyond it.
  EXPECT_EQ(ShowErrorPosition("abc", 80000, 1).Start, 0);
}

TEST(BasicDelimiters, Classes) {
  // Tab, CR, blank and the operator and separator characters are delimiters, and so is NUL. "\n"
  // is not, and neither are letters, digits, "_", "@", "$", ".", quotes and "!".
  for (char c : std::string("\t\r ;,+-<>/*%^=()"))
    EXPECT_TRUE(IsBasicDelimiter(c)) << int(c);
  EXPECT_TRUE(IsBasicDelimiter('\0'));
  for (char c : std::string("\nab_@$.\"!1"))
    EXPECT_FALSE(IsBasicDelimiter(c)) << int(c);
  // Bytes 0xC0 and 0xFF, the ends of the letter range the name rules allow, start names; 0xB3 does
  // not.
  EXPECT_TRUE(IsBasicNameStart(0xC0));
  EXPECT_TRUE(IsBasicNameStart(0xFF));
  EXPECT_FALSE(IsBasicNameStart(0xB3)); // і
  EXPECT_FALSE(IsBasicNameStart('1'));
  // "label" sits at both 14 and 19 of the command table, and entry 10's Tok is 12, so a Tok is not
  // a table index.
  EXPECT_EQ(std::string(BasicCommands[14].Command), "label");
  EXPECT_EQ(std::string(BasicCommands[19].Command), "label");
  EXPECT_EQ(BasicCommands[10].Tok, 12);
  EXPECT_EQ(std::string(BasicOperators[5]), "div");
}

} // namespace
