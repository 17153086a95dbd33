// The author of a commit given on the command line, in the form "Name <e-mail>".
#pragma once

#include "sqlite3.h"

// Splits an author text into a name and an e-mail, new sqlite3_malloc texts owned by the caller.
// The text is cut into pieces at each ")"; the first piece with a space followed by "<" (something
// before the space and after the "<") decides, at the last such place in it: the name is what comes
// before the space, the e-mail what follows the "<" to the end of the piece with every ">" removed.
// With either output null the text is only checked. SQLITE_OK; SQLITE_ERROR with the error set
// ("Option 'author' requires a value" for an absent or empty text, else the format error);
// SQLITE_NOMEM with the out-of-memory error set. The outputs are cleared first.
int vaskmereCmdParseAuthor(sqlite3_context* context, const char* author, char** name, char** email);
