// The history database: its creation statement and script, and the
// statements of its day tables (named by DayTableName of the core).
#pragma once

#include <string>
#include <vector>

// "CREATE DATABASE '%s' USER '%s' PASSWORD '%s' DEFAULT CHARACTER SET WIN1251 "
// with every single quote of the three values doubled. Holds the password:
// never log it.
std::string HistoryCreateDatabaseText(const std::string &connectionString, const std::string &user,
                                      const std::string &password);

// The tables, generators, triggers and procedures, in one transaction; ";"
// separates statements, "^" the trigger and procedure bodies.
extern const char *const kHistoryCreationScript;

// The statements that create a values (prefix 0, "H") or alarms (1, "A") day
// table with its two indexes; empty when name is not a day-table name.
std::vector<std::string> DayTableStatements(int prefix, const std::string &name);

// Doubles every single quote (a literal that cannot be bound).
std::string QuoteSQLText(const std::string &text);
