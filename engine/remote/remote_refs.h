// A remote's refs as fetch, clone and the listing of its branches read them: decoded and checked
// (refs_update_checks.h) before anything of them is taken, in the refs phase of the failure record.
#pragma once

#include "chunkstore/refs/refs_model.h"
#include "remote/remote.h"

// The remote's refs into `refs` (freed by the caller with chunkStoreFreeRefsState). A remote without refs
// answers SQLITE_NOTFOUND, recorded as the method's failure; an answer without a blob breaks the
// protocol as much as a blob that does not decode or check: SQLITE_CORRUPT, recorded as a
// protocol failure. On failure `refs` holds nothing.
int remoteReadRefs(VaskmereRemote* remote, RefsState* refs);
