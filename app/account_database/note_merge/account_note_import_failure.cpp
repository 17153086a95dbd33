/*
 * Gives the import failure its fixed message.
 */
#include "app/account_database/note_merge/account_note_import_failure.h"

namespace pallimer {

// A literal, so the pointer outlives the exception.
const char* AccountNoteImportFailure::what() const noexcept { return "malformed note row"; }

}  // namespace pallimer
