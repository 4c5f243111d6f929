/*
 * Splits a script by scanning it character by character. Literals, quoted identifiers and both
 * comment forms are skipped as whole units, so a separator inside them is ignored. NextStatement
 * strips comments and cuts up to the next separator found outside those units. A SET TERM
 * statement changes the separator and is not returned.
 */
#include "db/SQLScript.h"

#include <cctype>
#include <cstring>

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string Trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b]))
    ++b;
  while (e > b && IsBlank(s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

// Index just past a quoted run that opens at i (quote doubled inside stays in
// it), or past a comment; i itself when nothing opens there.
size_t SkipQuotedOrComment(const std::string &s, size_t i) {
  // An unterminated quote or block comment runs to the end: 'abc with no closing quote returns
  // s.size(). A doubled quote such as 'it''s' is stepped over and stays inside the literal.
  char c = s[i];
  if (c == '\'' || c == '"') {
    size_t j = i + 1;
    while (j < s.size()) {
      if (s[j] == c) {
        if (j + 1 < s.size() && s[j + 1] == c) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return s.size();
  }
  if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    size_t e = s.find("*/", i + 2);
    return e == std::string::npos ? s.size() : e + 2;
  }
  if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
    size_t e = s.find('\n', i + 2);
    return e == std::string::npos ? s.size() : e + 1;
  }
  return i;
}

// First position of what outside literals, identifiers and comments; with
// comments true, the first comment opening instead.
size_t FindOutside(const std::string &s, const std::string &what, bool blockComment) {
  size_t i = 0;
  while (i < s.size()) {
    if (blockComment && s.compare(i, 2, "/*") == 0)
      return i;
    size_t j = SkipQuotedOrComment(s, i);
    if (j != i) {
      i = j;
      continue;
    }
    if (!blockComment && s.compare(i, what.size(), what) == 0)
      return i;
    ++i;
  }
  return std::string::npos;
}

void DropLeadingLineBreaks(std::string &s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == '\r' || s[i] == '\n'))
    ++i;
  s.erase(0, i);
}

bool StartsWithSetTerm(const std::string &stmt) {
  if (stmt.size() < 8)
    return false;
  // Uppercases the head and collapses runs of blanks to one space, so "set   term ^" gives "SET
  // TERM". The size > 8 test requires a character after it to serve as the separator.
  std::string head;
  for (size_t i = 0; i < stmt.size() && head.size() < 8; ++i) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(stmt[i])));
    if (IsBlank(c)) {
      if (!head.empty() && head.back() != ' ')
        head.push_back(' ');
      continue;
    }
    head.push_back(c);
  }
  return head == "SET TERM" && stmt.size() > 8;
}

} // namespace

std::string NextStatement(std::string &script, std::string &separator) {
  if (separator.empty())
    separator = ";";
  for (;;) {
    // One block comment per pass.
    size_t c = FindOutside(script, std::string(), true);
    if (c != std::string::npos) {
      // An unterminated block comment stays in place, and FindOutside later skips it as one unit.
      size_t e = script.find("*/", c + 2);
      if (e != std::string::npos)
        script.erase(c, e + 2 - c);
    }
    // A leading line comment.
    {
      size_t b = 0;
      while (b < script.size() && IsBlank(script[b]))
        ++b;
      if (script.compare(b, 2, "--") == 0) {
        size_t e = script.find('\n', b);
        script.erase(0, e == std::string::npos ? script.size() : e + 1);
        continue;
      }
    }
    size_t p = FindOutside(script, separator, false);
    std::string stmt;
    if (p == std::string::npos) {
      stmt = Trim(script);
      script.clear();
    } else {
      stmt = Trim(script.substr(0, p));
      script.erase(0, p + separator.size());
      DropLeadingLineBreaks(script);
    }
    if (StartsWithSetTerm(stmt)) {
      // The statement's last character becomes the separator. "SET TERM ^ ;" read with ";" yields
      // "SET TERM ^" and switches to "^", and "SET TERM ; ^" later switches back.
      separator = std::string(1, stmt.back());
      continue;
    }
    if (stmt.empty() && !script.empty())
      continue; // an empty statement between two separators
    return stmt;
  }
}
