// One Pallimer process per library: an advisory lock (flock) on ".<name>-pallimer-lock" beside the
// library file <name>, taken before the library opens and held for the process's lifetime. The
// engine's own lock beside it admits one writer per write; this one keeps a second process, whose
// later save would silently replace the first one's edits, from opening the library at all.
//
// The holder writes the path of the socket it listens on for later starts into the lock file, so
// that a start which finds the library taken hands its links over to that process whatever its
// runtime folder. The path is trusted only from a lock file and a socket of this user's own that
// no one else may write: a link handed to a stranger could carry a browser login's code.
#pragma once

#include <optional>

#include <QString>

#include "platform/files/posix_files.h"

namespace pallimer {

class LibraryInstanceLock {
 public:
  // The lock file of the library file at libraryPath.
  static QString lockPath(const QString& libraryPath);

  // Takes the library's lock without waiting. Absent when another process holds it; a lock file
  // that cannot be made (a missing or read-only folder) leaves the library to the open, which
  // reports what is wrong with it, and gives an inert lock.
  static std::optional<LibraryInstanceLock> take(const QString& libraryPath);
  // The socket on which the process holding the library's lock takes later starts, when it
  // recorded one that can be trusted.
  static std::optional<QString> holderSocket(const QString& libraryPath);

  // Records where this process takes later starts.
  void announce(const QString& socketPath);

 private:
  explicit LibraryInstanceLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}

  platform::UniqueFd fd_;
};

}  // namespace pallimer
