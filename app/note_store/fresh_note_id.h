// Ids of new notes. Notes are listed newest first by creation time, and creation times are kept in
// whole seconds, so notes made within one second are told apart by their ids (the larger first).
// A new note's id is a time-ordered UUID (version 7): its leading 48 bits are the Unix time in
// milliseconds and the next 12, after the version, count ids made within one millisecond, so that
// each id made by this process is larger than the one before, in bytes as in upper-case text, and
// the notes of one second keep the order in which they were made.
#pragma once

#include "document/uuid.h"

namespace pallimer {

// Thread-safe.
document::Uuid freshNoteID();

}  // namespace pallimer
