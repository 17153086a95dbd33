// The order of the archive list: the most recently archived first, undated notes last, and notes
// archived at the same instant (or both undated) by descending id text.
#pragma once

#include "document/note.h"

namespace pallimer {

// Whether a sorts before b. The id's upper-case text orders like its bytes (digits sort before
// letters), so the bytes are compared.
bool archivedBefore(const document::ArchivedNote& a, const document::ArchivedNote& b);

}  // namespace pallimer
