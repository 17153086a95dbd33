/*
 * Captures a library into a candidate folder, seals it with a record and moves it to the folder
 * named by the storage key. capture() runs createCandidate(), sealCandidate() and publish() as
 * jobs on executor_, asks stillCurrent() in between, and runs abandon() after a failure. A Capture
 * object carries the results from step to step, and capturing_ admits one capture at a time.
 * Lookups return a copy only after acceptFolder() has checked it. A replaced backup with commits
 * the new copy lacks stays under a kept name, which findRestorable() searches and
 * removeCandidates() passes over.
 */
#include "app/library_backup/library_backup_storage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include "app/library_backup/backup_file_operations.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_lineage.h"
#include "app/library_backup/library_recovery_validator.h"
#include "document/uuid.h"
#include "platform/files/containment.h"
#include "platform/files/file_error.h"
#include "platform/files/posix_files.h"

namespace pallimer {
namespace {

using Failure = LibraryBackupFailure;

// The infix decides what may happen to a folder: removeCandidates() deletes only names with this
// one.
constexpr const char* kCandidateInfix = ".candidate.";
constexpr const char* kKeptInfix = ".kept.";
constexpr const char* kContainmentProbe = "containment-probe";
// SHA-256 gives 32 bytes, two hex digits each.
constexpr int kStorageKeyLength = 64;

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

QString candidateName(const std::string& storageKey) {
  // A fresh UUID keeps the new folder apart from candidates that interrupted captures left behind.
  return fromStd(storageKey) + kCandidateInfix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString keptName(const std::string& storageKey) {
  return fromStd(storageKey) + kKeptInfix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString inFolder(const QString& folder, const char* name) { return folder + "/" + name; }

// The head commit the record at path names for identity; nothing when it names none, belongs to
// another library or cannot be read (such a backup is not accepted either).
std::optional<std::string> recordedHead(const QString& path, const LibraryBackupIdentity& identity) {
  try {
    const QByteArray json = readWholeFile(path);
    const LibraryBackupMetadata record = LibraryBackupMetadata::decode(std::string_view(json.constData(), json.size()));
    if (record.identity != identity) return std::nullopt;
    return LibraryRecoveryValidator::fingerprintHead(record.fingerprint);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool holds(const std::vector<std::string>& history, const std::string& commit) {
  return std::ranges::find(history, commit) != history.end();
}

ValidatedLibrary validateFile(const QString& path, const platform::CancellationToken& cancel = {}) {
  return LibraryRecoveryValidator::validate(QUrl::fromLocalFile(path), cancel);
}

// Whether name is "<64 hex digits><infix><UUID>"; its storage key when it is.
std::optional<QString> storageKeyBefore(const char* infix, const QString& name) {
  const QStringList parts = name.split(infix);
  // A name without the infix gives one part and a name with it twice gives three; both are
  // refused.
  if (parts.size() != 2 || parts[0].size() != kStorageKeyLength) return std::nullopt;
  for (const QChar c : parts[0]) {
    const char16_t u = c.unicode();
    // Upper-case digits pass, although storageKey() writes lower case. The key is returned as
    // spelled, and both callers compare it with a computed one.
    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))) return std::nullopt;
  }
  if (!document::Uuid::parse(parts[1].toStdString())) return std::nullopt;
  return parts[0];
}

// For cleanup that must not turn a finished capture into a failure or hide the error that ended
// it. A candidate left over can still go in removeCandidates().
void removeIgnoringFailure(const QString& path) {
  try {
    removeTree(path);
  } catch (const platform::FileError&) {
  }
}

}  // namespace

// What the steps of one capture share across the executor's jobs.
struct LibraryBackupStorage::Capture {
  Capture(LibraryBackupSource source, LibraryDate capturedAt) : source(std::move(source)), capturedAt(capturedAt) {}

  LibraryBackupSource source;
  LibraryDate capturedAt;
  // Empty until createCandidate() has made the folder.
  QString candidate;
  QString finalFolder;
  // Both are set by sealCandidate(). publish() reads validation and capture() reads both without a
  // test, so neither may run ahead of it.
  std::optional<LibraryBackupMetadata> metadata;
  std::optional<ValidatedLibrary> validation;
  // Once this is set, abandon() deletes nothing.
  bool published = false;
};

LibraryBackupStorage::LibraryBackupStorage(QString root, Hook hook) : root_(std::move(root)), hook_(std::move(hook)) {}

// Gives the full path of a name below root_, or throws when pathInside() refuses it. Some callers
// want only the check and drop the result.
QString LibraryBackupStorage::checkPath(const QString& relative) const {
  const auto inside = platform::pathInside(root_, relative);
  if (!inside) throw Failure(Failure::Kind::unsafePath);
  return *inside;
}

// The hook runs inside the step that calls it, so an exception from it fails the capture like an
// error of the step.
void LibraryBackupStorage::callHook(Point point, const QString& folder) const {
  if (hook_) hook_(point, folder);
}

void LibraryBackupStorage::sync(const QString& path) {
  try {
    platform::flushToDisk(path);
  } catch (const platform::FileError& error) {
    throw Failure::posix(error.code());
  }
}

std::string LibraryBackupStorage::digest(const QString& path, const platform::CancellationToken& cancel) {
  return fileDigest(path, cancel);
}

void LibraryBackupStorage::createRoot() const {
  try {
    platform::createPrivateFolder(root_);
  } catch (const platform::FileError& error) {
    // A root that is a link, or a folder others may enter, is refused as a path the backups may
    // not be written through.
    if (error.code() == ELOOP || error.code() == EPERM || error.code() == ENOTDIR) throw Failure(Failure::Kind::unsafePath);
    throw;
  }
}

void LibraryBackupStorage::createCandidate(Capture& capture) {
  // exchange() tests and sets in one step, so only one of two captures sees false. The throw stays
  // outside the try, whose handler would clear the flag the other capture holds.
  if (capturing_.exchange(true)) throw Failure(Failure::Kind::busy);
  try {
    createRoot();
    // Flushes the parent folder, so that the entry of a newly made root outlasts a power loss.
    sync(QFileInfo(root_).absolutePath());
    const QString candidate = checkPath(candidateName(capture.source.identity.storageKey()));
    createFolder(candidate);
    capture.candidate = candidate;
  } catch (...) {
    // capture() reaches abandon() only when this step succeeded, so the flag has to be released
    // here.
    capturing_ = false;
    throw;
  }
}

void LibraryBackupStorage::sealCandidate(Capture& capture, const LibrarySnapshot& copy,
                                         const platform::CancellationToken& cancel) {
  // Both paths are resolved first, so a symbolic link or another spelling of the same file still
  // counts as the same library.
  if (!copy.sourceURL.isLocalFile() ||
      resolvedPath(copy.sourceURL.toLocalFile()) != resolvedPath(capture.source.databaseURL.toLocalFile())) {
    throw Failure(Failure::Kind::wrongLibrary);
  }
  callHook(Point::copied, capture.candidate);
  cancel.throwIfCancelled();
  const QString database = inFolder(capture.candidate, kDatabaseFileName);
  const QString record = inFolder(capture.candidate, kMetadataFileName);
  // A check before the digest is taken; its result is dropped in favour of the one made after the
  // flushes.
  validateFile(database);
  callHook(Point::validated, capture.candidate);
  LibraryBackupMetadata metadata;
  metadata.identity = capture.source.identity;
  metadata.capturedAt = capture.capturedAt;
  metadata.digest = digest(database);
  metadata.fingerprint = copy.fingerprint;
  const std::string json = metadata.encode();
  writeNewFile(record, QByteArrayView(json.data(), static_cast<qsizetype>(json.size())));
  // The files' bytes go first, then the folder with their names. All of it precedes publish(), so
  // the final name does not reach the disk ahead of the contents.
  sync(database);
  sync(record);
  sync(capture.candidate);
  // The copy is proven once more after everything reached the disk; this validation is the result.
  capture.validation = validateFile(database);
  // A difference means the bytes changed since the record was written; acceptFolder() would refuse
  // such a copy.
  if (digest(database) != metadata.digest) throw Failure(Failure::Kind::changedCandidate);
  capture.metadata = std::move(metadata);
  callHook(Point::sealed, capture.candidate);
  // The last look at the token: publish() takes none and runs through once started.
  cancel.throwIfCancelled();
}

void LibraryBackupStorage::publish(Capture& capture) {
  const QString key = fromStd(capture.source.identity.storageKey());
  capture.finalFolder = checkPath(key);
  callHook(Point::beforePublish, capture.candidate);
  const std::optional<std::string> previousHead =
      pathExists(capture.finalFolder)
          ? recordedHead(checkPath(key + "/" + kMetadataFileName), capture.source.identity)
          : std::nullopt;
  // Example: with a recorded head c3, a new copy with commits c1, c2, c3 and c4 contains it and
  // may replace the old backup; one with c1, c2 and d3 does not, and the old backup is kept.
  // Without a recorded head this branch is skipped.
  if (previousHead && !holds(capture.validation->commitHashes, *previousHead)) {
    // The previous backup holds commits the new copy lacks: its library lost them, and it is the
    // only place they are left. It moves aside under a name no cleanup removes, then the new one
    // takes its place; should that fail, the previous one goes back.
    const QString kept = checkPath(keptName(capture.source.identity.storageKey()));
    // Between the two renames the final name is missing. If the process ends there,
    // findRestorable() can still find the previous backup under its kept name.
    renameOrThrow(capture.finalFolder, kept);
    try {
      renameOrThrow(capture.candidate, capture.finalFolder);
    } catch (...) {
      ::rename(platform::nativePath(kept).constData(), platform::nativePath(capture.finalFolder).constData());
      // The result of the rename back is ignored; the caller gets the error that made it
      // necessary.
      throw;
    }
  } else if (pathExists(capture.finalFolder)) {
    // Both names stay; the final one now holds the new copy, the candidate the previous backup.
    try {
      // A plain rename cannot replace a folder that has entries, and removing the old one first
      // would leave a time without a backup.
      platform::exchangePaths(capture.candidate, capture.finalFolder);
    } catch (const platform::FileError& error) {
      throw Failure::posix(error.code());
    }
  } else {
    renameOrThrow(capture.candidate, capture.finalFolder);
  }
  // Published: from here on no failure removes anything.
  capture.published = true;
  // The renames changed entries of root_, so root_ is what needs the flush. It comes before the
  // removal below; otherwise a power loss could keep the deletion and lose the swap.
  sync(root_);
  callHook(Point::published, capture.finalFolder);
  // After an exchange this name holds the previous backup; after a rename nothing is there and the
  // call has no effect.
  removeIgnoringFailure(capture.candidate);
  capturing_ = false;
}

void LibraryBackupStorage::abandon(Capture& capture) {
  // A failure can also come after publication, for example from the flush of root_. The candidate
  // may then hold the previous backup and is left to removeCandidates().
  if (!capture.published) removeIgnoringFailure(capture.candidate);
  capturing_ = false;
}

QCoro::Task<LibraryBackupCopy> LibraryBackupStorage::capture(LibraryBackupSource source, LibraryDate capturedAt,
                                                             Snapshot snapshot, StillCurrent stillCurrent,
                                                             platform::CancellationToken cancel) {
  // Lives in the coroutine's frame. The jobs may refer to it because each one is awaited before
  // the frame goes on.
  Capture capture(std::move(source), capturedAt);
  // A failure up to the candidate's creation leaves nothing behind.
  co_await executor_.run([this, &capture] { createCandidate(capture); });
  std::exception_ptr failure;
  try {
    co_await executor_.run([this, &capture, &cancel] {
      callHook(Point::created, capture.candidate);
      cancel.throwIfCancelled();
    });
    // Asked before the snapshot, so that no copy is made of a library that is no longer current.
    if (!co_await stillCurrent()) throw Failure(Failure::Kind::staleSource);
    const QUrl destination = QUrl::fromLocalFile(inFolder(capture.candidate, kDatabaseFileName));
    const LibrarySnapshot copy = co_await snapshot(destination);
    co_await executor_.run([this, &capture, &copy, &cancel] { sealCandidate(capture, copy, cancel); });
    // Asked again, because the library may have been switched while the copy was made and checked.
    if (!co_await stillCurrent()) throw Failure(Failure::Kind::staleSource);
    co_await executor_.run([this, &capture] { publish(capture); });
  } catch (...) {
    failure = std::current_exception();
  }
  // No co_await inside a handler; the cleanup runs here instead.
  if (failure) {
    co_await executor_.run([this, &capture] { abandon(capture); });
    std::rethrow_exception(failure);
  }
  co_return LibraryBackupCopy{QUrl::fromLocalFile(inFolder(capture.finalFolder, kDatabaseFileName)),
                              *capture.metadata, *capture.validation};
}

std::optional<LibraryBackupCopy> LibraryBackupStorage::findAccepted(const LibraryBackupIdentity& identity,
                                                                    const platform::CancellationToken& cancel) const {
  const QString key = fromStd(identity.storageKey());
  // Only a missing folder gives nothing. A folder that fails a check throws, and findRestorable()
  // depends on the difference.
  if (!pathExists(root_ + "/" + key)) return std::nullopt;
  return acceptFolder(key, identity, cancel);
}

// Serves published and kept folders alike, as the folder's name is given apart from the identity.
// The checks go from cheap to costly: record, identity, digest of the whole file, validation.
LibraryBackupCopy LibraryBackupStorage::acceptFolder(const QString& name, const LibraryBackupIdentity& identity,
                                                     const platform::CancellationToken& cancel) const {
  checkPath(name);
  const QString record = checkPath(name + "/" + kMetadataFileName);
  const QString database = checkPath(name + "/" + kDatabaseFileName);
  const QByteArray json = readWholeFile(record);
  LibraryBackupMetadata metadata = LibraryBackupMetadata::decode(std::string_view(json.constData(), json.size()));
  if (metadata.format != kLibraryBackupFormat ||
      !std::isfinite(metadata.capturedAt.time_since_epoch().count())) {
    throw Failure(Failure::Kind::invalidMetadata);
  }
  if (metadata.identity != identity) throw Failure(Failure::Kind::wrongLibrary);
  if (digest(database, cancel) != metadata.digest) throw Failure(Failure::Kind::changedCandidate);
  ValidatedLibrary validation = validateFile(database, cancel);
  return LibraryBackupCopy{QUrl::fromLocalFile(database), std::move(metadata), std::move(validation)};
}

std::optional<LibraryBackupCopy> LibraryBackupStorage::findRestorable(const LibraryBackupIdentity& identity) const {
  std::exception_ptr publishedFailure;
  try {
    // An accepted published backup is returned even when a kept one exists.
    if (std::optional<LibraryBackupCopy> published = findAccepted(identity)) return published;
  } catch (const std::exception&) {
    publishedFailure = std::current_exception();
  }
  // A kept backup holds commits its library lost; when the published one cannot serve, it can.
  std::optional<LibraryBackupCopy> newest;
  if (pathExists(root_)) {
    const QString key = fromStd(identity.storageKey());
    for (const QString& name : folderEntries(root_)) {
      // A name of another form gives an empty optional, which is unequal to key and so skipped
      // too.
      if (storageKeyBefore(kKeptInfix, name) != key) continue;
      try {
        LibraryBackupCopy kept = acceptFolder(name, identity);
        // Strictly newer, so of two with the same time the one listed first stays.
        if (!newest || kept.metadata.capturedAt > newest->metadata.capturedAt) newest = std::move(kept);
      } catch (const std::exception&) {
        // A damaged kept backup is left as it is and not offered.
      }
    }
  }
  // The published backup's error surfaces only when no kept one can serve. With no published
  // folder and no usable kept one the result is empty.
  if (!newest && publishedFailure) std::rethrow_exception(publishedFailure);
  return newest;
}

QCoro::Task<std::optional<LibraryBackupCopy>> LibraryBackupStorage::restorable(LibraryBackupIdentity identity) {
  std::optional<LibraryBackupCopy> copy = co_await executor_.run([this, &identity] { return findRestorable(identity); });
  co_return copy;
}

QCoro::Task<std::optional<LibraryBackupCopy>> LibraryBackupStorage::accepted(LibraryBackupIdentity identity,
                                                                            platform::CancellationToken cancel) {
  // The job refers to the parameters, which live in this frame: GCC 12 destroys a closure that owns
  // strings twice when it is a temporary of a co_await.
  std::optional<LibraryBackupCopy> copy =
      co_await executor_.run([this, &identity, &cancel] { return findAccepted(identity, cancel); });
  co_return copy;
}

// Reads no more than the answer needs: without a usable record it is current at once, and the
// backup's own history is opened only when the library lacks the recorded head.
LibraryLineage LibraryBackupStorage::lineage(const LibraryBackupSource& source) const {
  const QString key = fromStd(source.identity.storageKey());
  if (!pathExists(root_ + "/" + key)) return LibraryLineage::current;
  checkPath(key);
  const std::optional<std::string> head = recordedHead(checkPath(key + "/" + kMetadataFileName), source.identity);
  if (!head) return LibraryLineage::current;
  const std::vector<std::string> library = LibraryRecoveryValidator::history(source.databaseURL);
  if (holds(library, *head)) return LibraryLineage::current;
  const QString database = checkPath(key + "/" + kDatabaseFileName);
  return libraryLineage(library, LibraryRecoveryValidator::history(QUrl::fromLocalFile(database)));
}

void LibraryBackupStorage::removeCandidates() const {
  // A running capture still writes into its candidate, so nothing is removed meanwhile.
  if (capturing_ || !pathExists(root_)) return;
  // Nothing is created under this name. A refusal throws before the folder is listed, even when it
  // holds no candidate.
  checkPath(kContainmentProbe);
  for (const QString& name : folderEntries(root_)) {
    const auto key = storageKeyBefore(kCandidateInfix, name);
    if (!key) continue;
    // A refused path ends the whole cleanup, while an unreadable record below skips just this
    // entry.
    const QString entry = checkPath(name);
    std::optional<LibraryBackupMetadata> published;
    try {
      const QByteArray json = readWholeFile(root_ + "/" + *key + "/" + kMetadataFileName);
      published = LibraryBackupMetadata::decode(std::string_view(json.constData(), json.size()));
    } catch (const std::exception&) {
      // Without a readable published record the candidate may be the only copy left, so it stays.
      continue;
    }
    // findAccepted() derives the folder from the identity. If the record named another library, it
    // would check a different folder than the one this candidate belongs to.
    if (fromStd(published->identity.storageKey()) != *key) continue;
    try {
      // The published copy has to pass digest and validation first, since a candidate left after
      // an exchange is the previous backup.
      if (!findAccepted(published->identity)) continue;
    } catch (const std::exception&) {
      continue;
    }
    // Unlike in publish(), a failed removal is thrown here and ends the loop.
    removeTree(entry);
  }
}

QCoro::Task<void> LibraryBackupStorage::cleanupInterruptedCandidates() {
  co_await executor_.run([this] { removeCandidates(); });
}

}  // namespace pallimer
