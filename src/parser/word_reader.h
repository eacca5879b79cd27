// The word reader's state and entry, for the parser and the word reader alone.
#pragma once

#include "parser/parser.h"

// Globals
extern WordReader reader; // the state of the current parse

// The next token, also stored in reader.token.  After a < or > operator the
// character that follows is looked at too: & is taken (reader.redirect_dup)
// and so is > (<> redirects as < does).
Token read_token();
