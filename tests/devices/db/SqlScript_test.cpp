/*
 * Checks NextStatement, which cuts the first statement off a script string and can change the
 * separator in place when it meets SET TERM. Split calls it until it returns an empty string, so
 * each parameterized case states the full list of statements a script yields. The cases cover
 * literals, quoted identifiers, both comment forms and line breaks.
 */
#include "db/SQLScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// NextStatement skips empty statements, so an empty result marks the end of the script and not a
// ';;' pair.
std::vector<std::string> Split(std::string script) {
  std::vector<std::string> out;
  std::string separator = ";";
  for (std::string s; !(s = NextStatement(script, separator)).empty();)
    out.push_back(s);
  return out;
}

struct SplitCase {
  const char *name;
  const char *script;
  std::vector<std::string> statements;
};

class SqlScriptSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(SqlScriptSplit, GivesTheStatements) {
  EXPECT_EQ(Split(GetParam().script), GetParam().statements);
}

// Statements come back trimmed and without their separator. A block comment is cut out in place,
// which leaves the double space in 'select 1  from t', while a line comment inside a statement
// stays.
const SplitCase kCases[] = {
    {"two statements",
     "create table a(x int);\r\ninsert into a values(1);",
     {"create table a(x int)", "insert into a values(1)"}},
    {"last without separator", "select 1;  select 2  ", {"select 1", "select 2"}},
    {"set term around a body",
     "set term ^;\r\ncreate procedure p as begin x = 1; y = 2; end^\r\nset term ;^\r\nselect 1;",
     {"create procedure p as begin x = 1; y = 2; end", "select 1"}},
    {"set term with blanks",
     "SET TERM ^ ;\ncreate trigger t as begin a; end^\nSET TERM ; ^\nselect 2;",
     {"create trigger t as begin a; end", "select 2"}},
    {"block comment deleted", "/* header; note */\r\nselect 1;", {"select 1"}},
    {"one block comment per pass", "/* a */ select 1; /* b */ select 2;", {"select 1", "select 2"}},
    {"leading line comment", "-- note; here\r\nselect 1;", {"select 1"}},
    {"leading line breaks go", "\r\n\r\nselect 1;\r\n\r\nselect 2", {"select 1", "select 2"}},
    {"empty statements skipped", ";; select 1;;", {"select 1"}},
    {"separator inside a literal",
     "insert into t values('a;b'); select 1",
     {"insert into t values('a;b')", "select 1"}},
    {"doubled quote, comment marks in a literal",
     "insert into t values('it''s; -- x /* y */'); select 2",
     {"insert into t values('it''s; -- x /* y */')", "select 2"}},
    {"set term inside a literal",
     "insert into t values('set term ^;'); select 3",
     {"insert into t values('set term ^;')", "select 3"}},
    {"separator inside an identifier",
     "select \"a;b\" from t; select 4",
     {"select \"a;b\" from t", "select 4"}},
    {"comment mark inside an identifier",
     "select \"--x\", \"/*y\" from t; select 5",
     {"select \"--x\", \"/*y\" from t", "select 5"}},
    {"separator inside a block comment",
     "select 1 /* a ; b */ from t; select 6",
     {"select 1  from t", "select 6"}},
    {"separator inside a line comment",
     "select 1 -- a ; b\nfrom t; select 7",
     {"select 1 -- a ; b\nfrom t", "select 7"}},
    {"set term only at the start",
     "select 'x' as set_term_x from t; select 8",
     {"select 'x' as set_term_x from t", "select 8"}},
    {"empty script", "", {}},
    {"only blanks and a comment", "  \r\n-- nothing\r\n", {}},
};

// gtest names may hold only letters, digits and underscores, so every other character of the case
// name becomes '_'; the cast keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Cases, SqlScriptSplit, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SplitCase> &info) {
                           std::string n;
                           for (const char *p = info.param.name; *p; ++p)
                             n.push_back(isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return n;
                         });

// The separator is an in-out argument: the SET TERM line switches it to '^', the statement ending
// in '^' is then returned, and nothing of the script is left.
TEST(SqlScript, SeparatorFollowsSetTerm) {
  std::string script = "set term ^;\r\nselect 1^";
  std::string separator = ";";
  EXPECT_EQ(NextStatement(script, separator), "select 1");
  EXPECT_EQ(separator, "^");
  EXPECT_TRUE(script.empty());
}

} // namespace
