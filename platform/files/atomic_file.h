#pragma once
// Atomic replacement of a file: the bytes go to a fresh temporary name in the same folder, are
// flushed, move into place with one rename, and the folder is flushed. After a crash at any point
// the file holds either its old or its new content; a crash before the rename may leave the
// temporary file behind, which nothing reads.
#include <functional>

#include <sys/types.h>

#include <QByteArrayView>
#include <QString>

namespace platform {

// The points of a write that a caller may hook (a test seam, or a check before the commit point).
enum class AtomicWriteStep {
    temporaryCreated,  // the temporary file exists, still empty
    temporaryFlushed,  // the bytes are written and flushed under the temporary name
    renamed,           // the new content is in place (the commit point has passed)
    folderFlushed,     // the rename itself is on disk
};

using AtomicWriteHook = std::function<void(AtomicWriteStep)>;

// A hook that throws ends the write with its exception. Before the rename the temporary file is
// removed and the old file stays in force; after it the new file stays, possibly not yet durable.
// temporaryName, a plain file name, names the temporary file in the target's folder for writers
// whose format fixes it; empty gives "." + the target's name + "." + a UUID + ".tmp".
void writeFileAtomically(const QString &path, QByteArrayView bytes, mode_t mode = 0600,
                         const AtomicWriteHook &hook = {}, const QString &temporaryName = {});

} // namespace platform
