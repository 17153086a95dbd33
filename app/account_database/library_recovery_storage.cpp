/*
 * Puts a checked replacement in the place of a damaged library, keeps the damaged files as
 * evidence, and completes a replacement that was interrupted. restore and restoreRemote fill a
 * Restore, which restoreCandidate takes through proof of damage, preparation, evidence, closing of
 * the source and installation. Each attempt has its own folder, and its journal moves through the
 * phases prepared, preserved, ready, installed and activated. resumeInstalledOrReady and
 * reconcileInstalledActivation continue from that journal, and markActivated makes the last entry.
 * File checks and copies run as jobs on the storage's executor, while working_ turns away a second
 * restore, resumption or reconciliation with busy.
 */
#include "app/account_database/library_recovery_storage.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include "app/account_state/account_registry.h"
#include "app/library_backup/backup_file_operations.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_backup_storage.h"
#include "app/library_backup/library_recovery_validator.h"
#include "app/library_backup/library_restore_failure.h"
#include "app/note_database/note_database.h"
#include "app/vaskmere/side_files.h"
#include "document/fresh_uuid.h"
#include "platform/config/bundle_info.h"
#include "platform/files/containment.h"
#include "platform/files/file_error.h"
#include "platform/files/posix_files.h"

namespace pallimer {
namespace {

using Failure = LibraryRestoreFailure;
using Phase = LibraryRecoveryPhase;

QString inFolder(const QString& folder, const QString& name) { return folder + "/" + name; }
QString localPath(const QUrl& url) { return url.toLocalFile(); }
QString folderOf(const QString& file) { return QFileInfo(file).absolutePath(); }

void validate(const QString& path) { LibraryRecoveryValidator::validate(QUrl::fromLocalFile(path)); }
std::string fingerprint(const QString& path) { return LibraryRecoveryValidator::fingerprint(QUrl::fromLocalFile(path)); }

QStringList qtNames(const std::vector<std::string>& names) {
  QStringList list;
  for (const std::string& name : names) list.append(QString::fromStdString(name));
  return list;
}

// The live database file N and the side files that are preserved with it, in order.
QStringList preservedNames(const QString& databaseName) {
  // The database itself comes first; it is the one name preserveEvidence will not do without.
  return QStringList{databaseName} + qtNames(sideFileNames(databaseName.toStdString()));
}

// The side files that a renamed-in replacement must not meet: the SQL engine would replay them.
QStringList replayedNames(const QString& databaseName) { return qtNames(journalFileNames(databaseName.toStdString())); }

// Both parts must agree: the same library identity at a different file URL counts as another
// source.
bool sameSource(const LibraryBackupSource& a, const LibraryBackupSource& b) {
  return a.identity == b.identity && a.databaseURL == b.databaseURL;
}

}  // namespace

// What the steps of one restore share across the executor's jobs.
struct LibraryRecoveryStorage::Restore {
  // The executor's jobs hold this struct by reference. That works because restoreCandidate awaits
  // each job before it goes on, and its callers keep the struct in their own frames meanwhile.
  document::Uuid incident;
  LibraryBackupSource source;
  // The live file as it was when the user consented. It is compared again before the damage check,
  // after the preparation and after the evidence copies.
  LibraryFileStamp stamp;
  LibraryCorruption kind;
  std::optional<LibraryDate> backupCapturedAt;
  // Absent when the replacement comes from a local backup.
  std::optional<LibraryRemoteCopy> remote;
  // Called once the damage is proven, so the replacement is looked up then and not when the
  // restore is requested.
  Select select;
  // Runs after the source is closed and before the journal says ready.
  Operation beforeInstall;
  Operation closeSource;
  platform::CancellationToken cancel;
  // Filled from select; the attempt and the journal below are filled by prepareCandidate and the
  // steps after it.
  LibraryRecoveryFile file;
  QString attempt;
  Journal journal;
};

// A bundle that lacks one of the two keys leaves just that field absent.
LibraryRecoveryStorage::ApplicationVersion LibraryRecoveryStorage::ApplicationVersion::fromBundle() {
  ApplicationVersion application;
  try {
    const auto bundle = platform::BundleInfo::load();
    if (const auto version = bundle.string("CFBundleShortVersionString")) application.version = version->toStdString();
    if (const auto build = bundle.string("CFBundleVersion")) application.build = build->toStdString();
  } catch (const platform::BundleInfoError&) {
    // No bundle: both stay absent.
  }
  return application;
}

// root_ is built from libraryFolder_, so that member must stay declared before it: members are
// initialised in the order of their declaration, whatever the order of this list. The folder is
// resolved first so that later comparisons against root_ start from a resolved path.
LibraryRecoveryStorage::LibraryRecoveryStorage(const QUrl& libraryFolder, Hook hook, ApplicationVersion application,
                                               platform::AtomicWriteHook journalHook, uid_t owner)
    : libraryFolder_(resolvedPath(localPath(libraryFolder))),
      root_(libraryFolder_ + "/.recovery/corrupted"),
      hook_(std::move(hook)),
      application_(std::move(application)),
      journalHook_(std::move(journalHook)),
      owner_(owner) {}

// Uses lstat, so a link at this path is judged as a link and fails the folder test even if it
// leads to a folder. A missing folder passes, because callers ask before they create it.
void LibraryRecoveryStorage::requireOwnFolder(const QString& path) const {
  struct stat info{};
  if (::lstat(platform::nativePath(path).constData(), &info) != 0) {
    if (errno == ENOENT) return;
    throw LibraryBackupFailure::posix(errno);
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != owner_) throw LibraryBackupFailure(LibraryBackupFailure::Kind::unsafePath);
}

// Admits only paths strictly beneath root_. The path is cleaned first: with root_ at
// /L/.recovery/corrupted, the path /L/.recovery/corrupted/A/../../x becomes /L/.recovery/x and is
// refused. The slash in the prefix keeps out root_ itself and a sibling such as corrupted2. Both
// folders above are tested on each call, as they may have been replaced since the last one.
void LibraryRecoveryStorage::check(const QString& path) const {
  requireOwnFolder(folderOf(root_));
  requireOwnFolder(root_);
  const QString clean = QDir::cleanPath(path);
  const QString prefix = root_ + "/";
  if (!clean.startsWith(prefix) || !platform::pathInside(root_, clean.mid(prefix.size()))) {
    throw LibraryBackupFailure(LibraryBackupFailure::Kind::unsafePath);
  }
}

void LibraryRecoveryStorage::callHook(Point point, const QString& attempt) const {
  if (hook_) hook_(point, attempt);
}

// Replaces the journal atomically, so an interruption leaves the previous phase or the new one,
// not a half-written file. The temporary name is different on each call. root_ is synced
// afterwards because it holds the entry of the attempt's folder.
void LibraryRecoveryStorage::write(const Journal& journal, const QString& attempt) {
  check(attempt);
  const std::string bytes = journal.encode();
  const QString temporary = ".journal-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  try {
    platform::writeFileAtomically(inFolder(attempt, kJournalName), QByteArrayView(bytes.data(), qsizetype(bytes.size())), 0600,
                                  journalHook_, temporary);
  } catch (const platform::FileError& error) {
    throw LibraryBackupFailure::posix(error.code());
  }
  LibraryBackupStorage::sync(root_);
}

// Accepts a journal only from the folder it was written for: one that names attempt A but lies in
// folder B is invalid, as is one of another format. The returned phase is not judged here; callers
// do that.
LibraryRecoveryJournal LibraryRecoveryStorage::read(const QString& attempt) const {
  check(attempt);
  const QString file = inFolder(attempt, kJournalName);
  check(file);
  const QByteArray bytes = readWholeFile(file);
  Journal journal = Journal::decode(std::string_view(bytes.constData(), std::size_t(bytes.size())));
  if (journal.format != kRecoveryJournalFormat) throw Failure(Failure::Kind::invalidJournal);
  const auto name = document::Uuid::parse(QFileInfo(attempt).fileName().toStdString());
  if (!name || *name != journal.attempt) throw Failure(Failure::Kind::invalidJournal);
  return journal;
}

// Tests and sets the flag in one step. Whoever is admitted must clear working_ on each way out,
// and whoever is refused must not, since the flag then belongs to another run. That is why callers
// admit before they enter the try block that clears it.
void LibraryRecoveryStorage::admit() {
  if (working_.exchange(true)) throw Failure(Failure::Kind::busy);
}

// Asks the registry which source it has for this URL now and compares that with the one consented
// to. It is repeated between the steps of a restore because the registry can change while they are
// awaited.
QCoro::Task<void> LibraryRecoveryStorage::requireRegistered(AccountRegistry& registry, const LibraryBackupSource& source) {
  const AccountRegistrySnapshot snapshot = co_await registry.load();
  const QUrl url = source.databaseURL;
  const LibraryBackupSource registered = co_await registry.backupSource(url, snapshot);
  if (!sameSource(registered, source)) throw Failure(Failure::Kind::staleConsent);
}

// Restores from a local backup. The backup is not opened here: select finds it later, and its
// digest must still be that of the proposal, so a backup replaced since the user consented gives
// staleConsent.
QCoro::Task<LibraryRestoration> LibraryRecoveryStorage::restore(LibraryRestoreConsent consent, LibraryCorruption kind,
                                                                AccountRegistry& registry, Operation closeSource,
                                                                platform::CancellationToken cancel) {
  const LibraryRestoreProposal& proposal = consent.proposal;
  const QString recoveryFolder = folderOf(root_);
  Restore restore{proposal.incident, proposal.source, proposal.sourceStamp, kind, proposal.backup.metadata.capturedAt,
                  std::nullopt, {}, []() -> QCoro::Task<void> { co_return; }, std::move(closeSource), cancel, {}, {}, {}};
  // A coroutine lambda reads its captures from the lambda object, not from its own frame. Stored
  // in restore.select, that object lives until the restore ends; a temporary lambda would be gone
  // after the first suspension.
  restore.select = [recoveryFolder, proposal]() -> QCoro::Task<LibraryRecoveryFile> {
    LibraryBackupStorage backups(recoveryFolder);
    const LibraryBackupIdentity identity = proposal.source.identity;
    const std::optional<LibraryBackupCopy> copy = co_await backups.restorable(identity);
    if (!copy || copy->metadata.digest != proposal.backup.metadata.digest) throw Failure(Failure::Kind::staleConsent);
    co_return LibraryRecoveryFile{copy->databaseURL, copy->metadata.digest, copy->metadata.fingerprint, copy->validation};
  };
  co_return co_await restoreCandidate(restore, registry);
}

// Restores from a downloaded copy. Its file is already known, so select merely hands it over, and
// prepareCandidate compares the digest. There is no backup time to record, and beforeInstall is
// the caller's.
QCoro::Task<LibraryRestoration> LibraryRecoveryStorage::restoreRemote(LibraryRemoteRestoreConsent consent,
                                                                      LibraryCorruption kind, AccountRegistry& registry,
                                                                      Operation beforeInstall, Operation closeSource,
                                                                      platform::CancellationToken cancel) {
  const LibraryRemoteRestoreProposal& proposal = consent.proposal;
  if (!sameSource(proposal.copy.source, proposal.source)) throw Failure(Failure::Kind::staleRemote);
  const LibraryRecoveryFile file = proposal.copy.file;
  Restore restore{proposal.incident, proposal.source, proposal.sourceStamp, kind, std::nullopt, proposal.copy,
                  [file]() -> QCoro::Task<LibraryRecoveryFile> { co_return file; }, std::move(beforeInstall),
                  std::move(closeSource), cancel, {}, {}, {}};
  co_return co_await restoreCandidate(restore, registry);
}

// Runs the steps of one restore in a fixed order and releases working_ at the end. A failure
// removes nothing from the attempt's folder: once the journal says ready, resumeInstalledOrReady
// can take the attempt up again.
QCoro::Task<LibraryRestoration> LibraryRecoveryStorage::restoreCandidate(Restore& restore, AccountRegistry& registry) {
  co_await executor_.run([this] { admit(); });
  try {
    co_await requireRegistered(registry, restore.source);
    co_await executor_.run([this, &restore] {
      if (LibraryFileStamp::read(restore.source.databaseURL) != restore.stamp) throw Failure(Failure::Kind::staleConsent);
      try {
        // Demands proof that there is something to repair. A corruption diagnosis suffices, an
        // unknown one only together with a lineage that went back, and any other failure is passed
        // on. A library that validates is replaced only if its lineage went back; otherwise the
        // restore ends with notCorruption.
        LibraryRecoveryValidator::validate(restore.source.databaseURL);
      } catch (const LibraryValidationFailure& failure) {
        // Cut back to before its notes schema, a library reads as none at all; its backup tells.
        const bool damaged = failure.diagnosis().kind() == LibraryFailureDiagnosis::Kind::corruption ||
                             (failure.diagnosis() == LibraryFailureDiagnosis::unknown() && wentBack(restore.source));
        if (!damaged) throw;
        // Damage is proven, so the lineage test below, meant for a library that validates, is
        // passed over.
        return;
      }
      if (!wentBack(restore.source)) throw Failure(Failure::Kind::notCorruption);
    });
    restore.file = co_await restore.select();
    co_await executor_.run([this, &restore] { prepareCandidate(restore); });
    // Checked again, since selecting and preparing the candidate took time in which the registry
    // may have changed.
    co_await requireRegistered(registry, restore.source);
    co_await executor_.run([this, &restore] { preserveEvidence(restore); });
    // The evidence is sealed before the source is closed, so what closing does to the files cannot
    // alter what was preserved.
    co_await restore.closeSource();
    co_await executor_.run([this, &restore] {
      callHook(Point::sourceClosed, restore.attempt);
      restore.cancel.throwIfCancelled();
      const LibraryFileStamp closed = LibraryFileStamp::read(restore.source.databaseURL);
      // Closing may itself write to the file, so only device and inode are compared with the
      // consented stamp: it must be the same file, not an unchanged one. The new stamp is kept,
      // and install compares it in full.
      if (closed.device != restore.stamp.device || closed.inode != restore.stamp.inode) {
        throw Failure(Failure::Kind::staleConsent);
      }
      restore.journal.installStamp = closed;
    });
    co_await restore.beforeInstall();
    co_await executor_.run([this, &restore] {
      // Written last, after beforeInstall has succeeded, because a ready journal permits a later
      // start to install the replacement without asking again.
      restore.journal.phase = Phase::ready;
      write(restore.journal, restore.attempt);
      callHook(Point::readyToInstall, restore.attempt);
    });
    co_await install(restore.journal, restore.attempt, restore.source, registry, false, restore.cancel);
  } catch (...) {
    working_ = false;
    throw;
  }
  working_ = false;
  co_return LibraryRestoration{QUrl::fromLocalFile(restore.attempt), restore.source.databaseURL, restore.incident};
}

bool LibraryRecoveryStorage::wentBack(const LibraryBackupSource& source) const {
  try {
    return LibraryBackupStorage(folderOf(root_)).lineage(source) == LibraryLineage::wentBack;
  } catch (const std::exception&) {
    return false;  // a backup that cannot be read proves nothing lost
  }
}

// Builds the replacement inside a new attempt folder and describes it in the first journal entry.
// The live library is only read here.
void LibraryRecoveryStorage::prepareCandidate(Restore& restore) {
  const QString recoveryFolder = folderOf(root_);
  // Both folders are tested before anything is created in them; on a first restore they may be
  // missing, which passes.
  requireOwnFolder(recoveryFolder);
  requireOwnFolder(root_);
  platform::createPrivateFolder(root_);
  LibraryBackupStorage::sync(recoveryFolder);
  // The id names the folder and is stored in the journal, and read later requires the two to
  // match.
  const document::Uuid attemptID = freshUuid();
  restore.attempt = inFolder(root_, QString::fromStdString(attemptID.upperText()));
  check(restore.attempt);
  createFolder(restore.attempt);
  const QString replacement = inFolder(restore.attempt, kReplacementName);
  check(replacement);
  copyRegularFile(localPath(restore.file.databaseURL), replacement);
  // The digest is taken from the copy, not from its source, so it covers the copying too.
  if (LibraryBackupStorage::digest(replacement) != restore.file.digest) throw Failure(Failure::Kind::staleConsent);
  validate(replacement);
  {
    // Marking the import as completed writes to the replacement. From here on its digest may
    // differ from restore.file.digest, so the file is validated again and the journal gets a
    // digest of its own.
    NoteDatabase database(replacement.toStdString());
    database.markLegacyImportCompletedForRecovery();
    database.db().close();
  }
  validate(replacement);
  Journal& journal = restore.journal;
  // The digest proves the replacement unchanged just before it is installed; the fingerprint below
  // is what recognises it once it lies at the live path.
  journal.candidateDigest = LibraryBackupStorage::digest(replacement);
  // Resuming uses this time to find the newest attempt of a library.
  journal.capturedAt = std::chrono::system_clock::now();
  journal.candidateFingerprint = fingerprint(replacement);
  journal.attempt = attemptID;
  journal.incident = restore.incident;
  journal.identity = restore.source.identity;
  journal.kind = restore.kind;
  journal.applicationSchemaVersion = kApplicationSchemaVersion;
  journal.applicationVersion = application_.version;
  journal.applicationBuild = application_.build;
  journal.originalStamp = restore.stamp;
  journal.backupCapturedAt = restore.backupCapturedAt;
  // The presence of remoteRoute later keeps resuming from installing this replacement by itself.
  // The registry's generation and route go back to the registry at the installation.
  if (restore.remote) {
    journal.remoteRoute = restore.remote->route;
    journal.remoteDownloadedAt = restore.remote->downloadedAt;
    journal.remoteRegistryGeneration = restore.remote->registryGeneration;
    journal.remoteRegistryRoute = restore.remote->registryRoute;
  }
  journal.phase = Phase::prepared;
  write(journal, restore.attempt);
  LibraryBackupStorage::sync(replacement);
  callHook(Point::candidateReady, restore.attempt);
  restore.cancel.throwIfCancelled();
  // Preparation may have taken a while: if the live file has changed meanwhile, the consent no
  // longer covers it.
  if (LibraryFileStamp::read(restore.source.databaseURL) != restore.stamp) throw Failure(Failure::Kind::staleConsent);
}

// Copies the damaged database and its existing side files into "originals" and records a digest
// for each. The journal says preserved only after the copies, their folder and the live file's
// stamp have been dealt with.
void LibraryRecoveryStorage::preserveEvidence(Restore& restore) {
  const QString live = localPath(restore.source.databaseURL);
  const QString liveFolder = folderOf(live);
  const QString databaseName = QFileInfo(live).fileName();
  const QString originals = inFolder(restore.attempt, kOriginalsName);
  check(originals);
  createFolder(originals);
  for (const QString& name : preservedNames(databaseName)) {
    const QString file = inFolder(liveFolder, name);
    // Absent, or a link that leads nowhere; any other link is refused by the stamp below.
    if (name != databaseName && !QFileInfo::exists(file)) continue;
    // The stamp is not kept; the call is made for its refusal.
    LibraryFileStamp::read(QUrl::fromLocalFile(file));
    const QString copy = inFolder(originals, name);
    check(copy);
    copyRegularFile(file, copy);
    const std::string digest = LibraryBackupStorage::digest(copy);
    // Both files are read again after the copying, so a source that changed meanwhile, or a copy
    // that went wrong, ends the attempt instead of being sealed.
    if (digest != LibraryBackupStorage::digest(file)) throw Failure(Failure::Kind::evidenceIncomplete);
    LibraryBackupStorage::sync(copy);
    restore.journal.originals[name.toStdString()] = digest;
  }
  callHook(Point::evidenceCopied, restore.attempt);
  if (!restore.journal.originals.contains(databaseName.toStdString())) throw Failure(Failure::Kind::evidenceIncomplete);
  // The digests vouch for single files; the unchanged stamp shows that the database did not move
  // on while its side files were being copied.
  if (LibraryFileStamp::read(restore.source.databaseURL) != restore.stamp) throw Failure(Failure::Kind::evidenceIncomplete);
  LibraryBackupStorage::sync(originals);
  restore.journal.phase = Phase::preserved;
  write(restore.journal, restore.attempt);
  callHook(Point::evidenceSealed, restore.attempt);
}

// Compares the preserved files with the digests in the journal. An empty list counts as
// incomplete, not as nothing to check. Files in the folder that the journal does not name are not
// looked at.
void LibraryRecoveryStorage::verifyEvidence(const Journal& journal, const QString& attempt) const {
  if (journal.originals.empty()) throw Failure(Failure::Kind::evidenceIncomplete);
  const QString originals = inFolder(attempt, kOriginalsName);
  requireOwnFolder(originals);
  for (const auto& [name, digest] : journal.originals) {
    // The names come from a journal on disk and become part of a path, so one such as ../x is
    // refused before a path is built from it.
    if (name.find('/') != std::string::npos || name == "." || name == ".." || name.empty()) {
      throw Failure(Failure::Kind::invalidJournal);
    }
    const QString file = inFolder(originals, QString::fromStdString(name));
    check(file);
    LibraryFileStamp::read(QUrl::fromLocalFile(file));
    if (LibraryBackupStorage::digest(file) != digest) throw Failure(Failure::Kind::evidenceIncomplete);
  }
}

// Expects a journal with evidence, a candidate digest and an install stamp. Evidence and
// replacement are verified first; then the renames are handed to the registry together with the
// source they depend on. With resuming set, a missing live file is accepted. The caller's journal
// is updated to installed on success.
QCoro::Task<void> LibraryRecoveryStorage::install(Journal& journal, QString attempt, LibraryBackupSource source,
                                                  AccountRegistry& registry, bool resuming,
                                                  platform::CancellationToken cancel) {
  const QString replacement = inFolder(attempt, kReplacementName);
  // Runs again even straight after the preparation, because a resumed attempt arrives here with
  // files left by an earlier start.
  co_await executor_.run([this, &journal, &attempt, &replacement] {
    requireOwnFolder(attempt);
    verifyEvidence(journal, attempt);
    check(replacement);
    if (LibraryBackupStorage::digest(replacement) != journal.candidateDigest) throw Failure(Failure::Kind::invalidJournal);
    validate(replacement);
  });
  const QString live = localPath(source.databaseURL);
  const QString liveFolder = folderOf(live);
  const QString displaced = inFolder(attempt, kDisplacedName);
  // Both are absent for a restore from a local backup, whose journal never had them set.
  const std::optional<std::uint64_t> generation = journal.remoteRegistryGeneration;
  const std::optional<AccountRoute> route = journal.remoteRegistryRoute;
  const std::optional<LibraryFileStamp> installStamp = journal.installStamp;
  // Named, not a temporary of the co_await: GCC 12 destroys those twice.
  const std::function<void()> rename = [&] {
    // The last point at which a cancellation counts: nothing has been moved yet, and the token is
    // not asked again after this.
    cancel.throwIfCancelled();
    if (!resuming || pathExists(live)) {
      if (!installStamp || LibraryFileStamp::read(source.databaseURL) != *installStamp) {
        throw Failure(Failure::Kind::staleConsent);
      }
    }
    // The replacement must not meet the damaged library's logs: move them into the attempt
    // (their copies are in "originals"). The lock file stays.
    for (const QString& name : replayedNames(QFileInfo(live).fileName())) {
      const QString side = inFolder(liveFolder, name);
      // Absent from the start, or already moved by a run that was interrupted between two renames.
      if (!pathExists(side)) continue;
      check(displaced);
      requireOwnFolder(displaced);
      if (!pathExists(displaced)) createFolder(displaced);
      renameOrThrow(side, inFolder(displaced, name));
    }
    check(replacement);
    LibraryFileStamp::read(QUrl::fromLocalFile(replacement));
    // Comes after the logs are out of the way. It also takes the replacement out of the attempt's
    // folder, and resuming reads that absence as a sign that the installation got this far.
    renameOrThrow(replacement, live);
  };
  co_await registry.withLibraryRecoverySource(source, generation, route, rename);
  co_await executor_.run([this, &journal, &attempt, &source] { finishInstall(journal, attempt, source); });
}

// Runs when the replacement already lies at the live path. A failure can no longer mean that
// nothing happened, so it is wrapped in LibraryActivationIncomplete with the restoration and the
// original cause.
void LibraryRecoveryStorage::finishInstall(Journal& journal, const QString& attempt, const LibraryBackupSource& source) {
  try {
    callHook(Point::beforeDirectorySync, attempt);
    // The renames are synced before the journal claims them; otherwise an interruption could leave
    // an installed entry for a file that is not there.
    LibraryBackupStorage::sync(folderOf(localPath(source.databaseURL)));
    journal.phase = Phase::installed;
    callHook(Point::beforeInstalledJournal, attempt);
    write(journal, attempt);
    callHook(Point::installed, attempt);
    callHook(Point::beforeActiveValidation, attempt);
    validate(localPath(source.databaseURL));
  } catch (...) {
    throw LibraryActivationIncomplete(LibraryRestoration{QUrl::fromLocalFile(attempt), source.databaseURL, journal.incident},
                                      std::current_exception());
  }
}

QCoro::Task<void> LibraryRecoveryStorage::markActivated(LibraryRestoration restoration) {
  co_await executor_.run([this, &restoration] { activate(restoration); });
}

// Confirms the last phase for an installed library that validates and whose evidence is intact.
// Calling it again is harmless to the journal: an activated attempt passes the same checks and
// returns without a write.
void LibraryRecoveryStorage::activate(const LibraryRestoration& restoration) {
  const QString attempt = localPath(restoration.artifactURL);
  Journal journal = read(attempt);
  if (journal.incident != restoration.incident) throw Failure(Failure::Kind::invalidJournal);
  if (journal.phase != Phase::installed && journal.phase != Phase::activated) throw Failure(Failure::Kind::invalidJournal);
  LibraryRecoveryValidator::validate(restoration.databaseURL);
  verifyEvidence(journal, attempt);
  if (journal.phase == Phase::activated) return;
  journal.phase = Phase::activated;
  write(journal, attempt);
  callHook(Point::activated, attempt);
}

// Brings the journal in line with a replacement that is already live, for instance after
// finishInstall failed between the rename and its entry. It moves no files of the library.
QCoro::Task<void> LibraryRecoveryStorage::reconcileInstalledActivation(LibraryRestoration restoration,
                                                                       LibraryBackupSource source,
                                                                       AccountRegistry& registry) {
  co_await executor_.run([this] { admit(); });
  try {
    if (restoration.databaseURL != source.databaseURL) throw Failure(Failure::Kind::staleConsent);
    co_await requireRegistered(registry, source);
    co_await executor_.run([this, &restoration, &source] {
      const QString attempt = localPath(restoration.artifactURL);
      Journal journal = read(attempt);
      // Ready is accepted too: the rename may have succeeded while the entry for it did not. The
      // fingerprint below then decides whether the live file really is this attempt's replacement.
      if (journal.incident != restoration.incident || journal.identity != source.identity ||
          (journal.phase != Phase::ready && journal.phase != Phase::installed && journal.phase != Phase::activated)) {
        throw Failure(Failure::Kind::invalidJournal);
      }
      verifyEvidence(journal, attempt);
      const QString live = localPath(source.databaseURL);
      validate(live);
      if (fingerprint(live) != journal.candidateFingerprint) throw Failure(Failure::Kind::staleConsent);
      LibraryBackupStorage::sync(folderOf(live));
      // An activated journal must not fall back to installed.
      if (journal.phase == Phase::activated) return;
      journal.phase = Phase::installed;
      write(journal, attempt);
    });
  } catch (...) {
    working_ = false;
    throw;
  }
  working_ = false;
}

// Finishes this library's interrupted attempts and returns those whose replacement is now in
// place. It first scans the journals under working_, then decides attempt by attempt from the
// state of the live file. An attempt that does not fit is passed over and its folder left as it
// is.
QCoro::Task<std::vector<LibraryRestoration>> LibraryRecoveryStorage::resumeInstalledOrReady(AccountRegistry& registry,
                                                                                            LibraryBackupSource source) {
  struct Entry {
    QString attempt;
    Journal journal;
  };
  // Journals of this library in phase ready or installed, in folder order; and the newest
  // capturedAt among all of this library's journals.
  struct Scan {
    std::vector<Entry> entries;
    std::optional<LibraryDate> newest;
  };
  const std::optional<Scan> scan = co_await executor_.run([this, &source]() -> std::optional<Scan> {
    if (working_) throw Failure(Failure::Kind::busy);
    // Leaves before admit, so working_ was never set and the early return on an empty scan has
    // nothing to release.
    if (!pathExists(root_)) return std::nullopt;
    admit();
    try {
      requireOwnFolder(folderOf(root_));
      requireOwnFolder(root_);
      QStringList names = folderEntries(root_);
      // Sorts by folder name to get a repeatable order. Names are ids and say nothing about age,
      // which is why newest is kept separately.
      std::stable_sort(names.begin(), names.end());
      Scan scan;
      for (const QString& name : names) {
        if (!document::Uuid::parse(name.toStdString())) continue;
        const QString attempt = inFolder(root_, name);
        std::optional<Journal> journal;
        try {
          journal = read(attempt);
        } catch (...) {
          continue;  // not an attempt this storage can act on
        }
        if (journal->identity != source.identity) continue;
        // Counts attempts of whatever phase. With one ready from 10:00 and one activated from
        // 12:00, newest is 12:00, and the earlier attempt cannot fill the place of a missing live
        // file.
        if (!scan.newest || journal->capturedAt > *scan.newest) scan.newest = journal->capturedAt;
        if (journal->phase == Phase::ready || journal->phase == Phase::installed) {
          scan.entries.push_back({attempt, std::move(*journal)});
        }
      }
      return scan;
    } catch (...) {
      working_ = false;
      throw;
    }
  });
  std::vector<LibraryRestoration> restorations;
  if (!scan) co_return restorations;
  try {
    const QString live = localPath(source.databaseURL);
    for (const Entry& found : scan->entries) {
      // A copy, because the scan is const and the steps below change the phase.
      Journal journal = found.journal;
      const QString attempt = found.attempt;
      const LibraryRestoration restoration{QUrl::fromLocalFile(attempt), source.databaseURL, journal.incident};
      // All but skip end with the attempt in the result: done has been settled inside the job,
      // install still needs the renames, and confirmRegistered needs the registry's word first.
      enum class Next { skip, done, install, confirmRegistered };
      const Next next = co_await executor_.run([this, &journal, &attempt, &live, &scan]() -> Next {
        bool liveValid = true;
        try {
          validate(live);
        } catch (...) {
          liveValid = false;
        }
        if (liveValid) {
          // A live library that validates is not replaced. If it carries this attempt's
          // fingerprint, the rename had succeeded and only the journal has to catch up; otherwise
          // the attempt is passed over.
          if (fingerprint(live) != journal.candidateFingerprint) return Next::skip;
          verifyEvidence(journal, attempt);
          LibraryBackupStorage::sync(folderOf(live));
          journal.phase = Phase::installed;
          write(journal, attempt);
          return Next::done;
        }
        // A downloaded replacement is not installed here over a library that fails validation: the
        // caller's beforeInstall step is not available to a resumed attempt.
        if (journal.remoteRoute) return Next::skip;
        verifyEvidence(journal, attempt);
        // Ready with the replacement still in its folder means the final rename did not happen, so
        // the installation can be run from its start.
        if (journal.phase == Phase::ready && pathExists(inFolder(attempt, kReplacementName))) {
          // Without a live file nothing proves the user still wants this attempt: only the
          // newest of this library's attempts may be put in its place.
          if (!pathExists(live) && journal.capturedAt != *scan->newest) return Next::skip;
          return Next::install;
        }
        // An installed replacement that is no longer what lies at the live path belongs to an
        // older restore; a later attempt may still answer the damage.
        std::string found;
        try {
          found = fingerprint(live);
        } catch (const LibraryValidationFailure&) {
          // The live file cannot even be fingerprinted, so nothing links it to this attempt.
          // Failures of other types end the whole resumption.
          return Next::skip;
        }
        if (found != journal.candidateFingerprint) return Next::skip;
        return Next::confirmRegistered;
      });
      if (next == Next::skip) continue;
      if (next == Next::install) {
        // A token that nobody cancels: a resumed installation runs to its end or fails.
        const platform::CancellationToken never;
        try {
          co_await install(journal, attempt, source, registry, true, never);
        } catch (const LibraryRestoreFailure& failure) {
          // The registry or the live file no longer matches this attempt, but a later one may
          // still fit. Other restore failures stop the loop.
          if (failure.kind() == Failure::Kind::staleConsent) continue;
          throw;
        }
      } else if (next == Next::confirmRegistered) {
        co_await requireRegistered(registry, source);
        co_await executor_.run([this, &journal, &attempt, &live] {
          // Both tests are repeated after the registry was awaited. Validation failed a moment ago
          // in the deciding job; if it fails again, the exception ends the resumption and the
          // journal keeps its phase.
          if (fingerprint(live) != journal.candidateFingerprint) throw Failure(Failure::Kind::staleConsent);
          validate(live);
          journal.phase = Phase::installed;
          write(journal, attempt);
        });
      }
      restorations.push_back(restoration);
    }
  } catch (...) {
    working_ = false;
    throw;
  }
  working_ = false;
  co_return restorations;
}

}  // namespace pallimer
