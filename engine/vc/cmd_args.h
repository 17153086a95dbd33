// Command-line words of the version-control procedures. A procedure is an SQL function called with
// any number of arguments; each is read as one word of a command line: options ("--message=x",
// "--message x", "-m x", clusters such as "-am x" where the command allows them) and positional
// words. SQL NULL arguments are no words at all; "--" ends the options.
#pragma once

#include <cstdint>

#include "sqlite3.h"

// One option a command understands.
struct VaskmereCmdOption {
  const char* longName;  // null: only the short letter
  char shortName;        // 0: only the long name
  // 0 a flag; 1 an option with a value (inline after "=" or the rest of a cluster, else the next
  // word); any other value: the value always comes from the next word, and a cluster continues.
  uint8_t takesValue;
  uint32_t* seen;      // set to 1 when the option occurs; may be null
  const char** value;  // receives the value's text (owned by the SQL argument); may be null
};

// The positional words left after parsing, in order. The arrays belong to the record; the texts
// belong to the SQL arguments and live as long as the SQL call.
struct VaskmereCmdArgs {
  sqlite3_value** values;
  const char** texts;
  int32_t count;
};

// Flag of vaskmereCmdParseArgs: short options may be clustered ("-am").
constexpr int kCmdAllowClusters = 1;

// Clears the options' seen flags and values and the record, then reads the arguments. SQLITE_OK;
// SQLITE_ERROR with the error message set on the context ("unknown option `%s`", "no value for
// option `%s'", "command arguments may not contain NUL bytes"); SQLITE_NOMEM with the SQL engine's
// out-of-memory error set. On failure the record is left empty.
int vaskmereCmdParseArgs(sqlite3_context* context, int argc, sqlite3_value** argv, const VaskmereCmdOption* options,
                         int optionCount, int flags, VaskmereCmdArgs* args);

// Frees the arrays and zeroes the record; a null record is ignored.
void vaskmereCmdArgsClear(VaskmereCmdArgs* args);

// The argument's UTF-8 text, null for SQL NULL. SQLITE_ERROR with the error set when the text holds
// a zero byte; SQLITE_NOMEM with the out-of-memory error set.
int cmdValueText(sqlite3_context* context, sqlite3_value* value, const char** text);

// Sets the error "unknown option `%s`" with the word as given.
void vaskmereCmdResultUnknownOption(sqlite3_context* context, const char* option);

// Sets the error "no value for option `%s'" with the option's name.
void vaskmereCmdResultMissingOptionValue(sqlite3_context* context, const char* name);
