/*
 * Gives the import's own error one fixed text, whatever its kind.
 */
#include "app/account_sync/note_merge/account_note_import_failure.h"

namespace pallimer {

const char* AccountNoteImportFailure::what() const noexcept { return "malformed note row"; }

}  // namespace pallimer
