/*
 * Reads and replaces the registry file under a lock held per folder. A change passes through
 * locked(), read(), the caller's body, validateRegistry() and write() in that order, while load()
 * stops after read(). The constructor settles the layout first, because the registry, lock and
 * database paths are derived from the resolved root. File errors of the platform layer leave here
 * as AccountRegistryFailure with their errno.
 */
#include "app/account_state/account_registry_store.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include "app/account_state/account_registry_codec.h"
#include "platform/crypto/sha256.h"
#include "platform/files/atomic_file.h"
#include "platform/files/file_error.h"
#include "platform/files/posix_files.h"

namespace pallimer {
namespace {

using Failure = AccountRegistryFailure;

constexpr const char* kStorageFolder = "AccountSync";

// The lock files this thread holds: entering a second locked section of one folder would wait on
// itself forever.
thread_local std::set<std::string> heldLocks;

// The name becomes one path component directly under the root. A separator or dot name would lead
// elsewhere, the storage folder's name would collide with the registry's own folder, and a NUL
// would cut the path short in a system call.
bool isSafeDatabaseFileName(const QString& name) {
  return !name.isEmpty() && name != "." && name != ".." && name != kStorageFolder && !name.contains('/') &&
         !name.contains('\\') && !name.contains(QChar(0));
}

// The root is the library's own folder, which need not be private; the registry's folder is.
void createFolder(const QString& path, bool isPrivate) {
  try {
    isPrivate ? platform::createPrivateFolder(path) : platform::createFolders(path);
  } catch (const platform::FileError& error) {
    throw Failure::io(error.code(), error.path());
  }
}

}  // namespace

AccountRegistryStore::AccountRegistryStore(const QUrl& root, const std::optional<QString>& databaseFilename,
                                           WriteHook writeHook, uid_t owner)
    : layout_({}, {}, {}), writeHook_(std::move(writeHook)), owner_(owner) {
  if (!root.isLocalFile()) throw Failure(Failure::Kind::unsafePath, root.toString());
  std::string prefix = kStorageFolder;
  std::string original = RegistryLayout::kDatabaseFileName;
  if (databaseFilename) {
    if (!isSafeDatabaseFileName(*databaseFilename)) throw Failure(Failure::Kind::unsafePath, *databaseFilename);
    original = databaseFilename->toStdString();
    // Each other file name gets its own registry and lock under the same root. The digest makes
    // any name a fixed-length component: "a.db" gives "AccountSync/fixtures/" and 64 hexadecimal
    // digits.
    prefix += "/fixtures/" + platform::sha256(QByteArrayView(original.data(), qsizetype(original.size()))).toHex().toStdString();
  }
  const QString standardised = QDir::cleanPath(root.toLocalFile());
  createFolder(standardised, false);
  // canonicalFilePath() is empty for a path that does not exist, so the root has to be created
  // first. Later containment checks then compare against a root without links.
  const QString resolved = QFileInfo(standardised).canonicalFilePath();
  if (resolved.isEmpty()) throw Failure::io(ENOENT, standardised);
  layout_ = RegistryLayout(resolved, std::move(prefix), std::move(original));
  // The first check keeps the folder from being created through a link or inside another user's
  // folder. The second covers the components that were still missing the first time.
  checkRegistryFolder();
  createFolder(layout_.metadataDirectory(), true);
  checkRegistryFolder();
}

void AccountRegistryStore::checkRegistryFolder() const {
  RegistryLayout::checkContained(layout_.metadataDirectory(), layout_.root());
  // Each folder of the prefix must be ours: a folder made by another user could be replaced or
  // filled under us.
  QString folder = layout_.root();
  for (const QString& component : QString::fromStdString(layout_.storagePrefix()).split('/')) {
    folder += "/" + component;
    struct stat status;
    // lstat looks at the entry itself, so for a link it is the link's owner that counts, not the
    // target's.
    if (::lstat(platform::nativePath(folder).constData(), &status) != 0) {
      // Nothing can lie below a missing folder, so the walk ends without an error. This is the
      // normal case on first use, before the constructor creates the folders.
      if (errno == ENOENT) return;
      throw Failure::io(errno, folder);
    }
    if (status.st_uid != owner_) throw Failure(Failure::Kind::unsafePath, folder);
  }
}

AccountRegistryStore::LockedSection::LockedSection(const AccountRegistryStore& store)
    : lockPath_(store.lockPath().toStdString()) {
  assert(!heldLocks.contains(lockPath_) && "a second locked section of one registry folder on one thread");
  store.checkRegistryFolder();
  try {
    lock_.emplace(store.lockPath());
  } catch (const platform::FileError& error) {
    throw Failure::io(error.code(), error.path());
  }
  // Recorded only once the lock is held. If the constructor throws, the destructor does not run,
  // and an earlier entry would stay in the set and trip the assertion on the next attempt.
  heldLocks.insert(lockPath_);
}

AccountRegistryStore::LockedSection::~LockedSection() { heldLocks.erase(lockPath_); }

AccountRegistrySnapshot AccountRegistryStore::initialSnapshot() const {
  AccountRegistrySnapshot snapshot;
  snapshot.anonymousDatabasePath = layout_.originalAnonymousDatabasePath();
  return snapshot;
}

// The caller must hold the lock. Only a missing file counts as a new registry; an empty or damaged
// one is still decoded and can be refused.
AccountRegistrySnapshot AccountRegistryStore::read() {
  const QString path = registryPath();
  RegistryLayout::checkContained(path, layout_.root());
  platform::UniqueFd fd;
  try {
    fd = platform::openNoFollow(path, O_RDONLY);
  } catch (const platform::FileError& error) {
    if (error.code() != ENOENT) throw Failure::io(error.code(), path);
    AccountRegistrySnapshot snapshot = initialSnapshot();
    validateRegistry(snapshot, layout_);
    return snapshot;
  }
  // One byte more than allowed tells an oversized file from one of exactly the limit. The buffer
  // grows as the file is read: a registry of a few kilobytes is read on every change, and zeroing
  // the whole limit each time cost more than the rest of the change.
  const std::size_t limit = std::size_t(kMaximumFileSize) + 1;
  std::string bytes;
  std::size_t filled = 0;
  while (filled < limit) {
    // Grows only when full, so read() is never asked for zero bytes, whose result would look like
    // the end of the file. The sizes run 16 KiB, 32 KiB and on to 4,194,304 bytes, then one last
    // byte more.
    if (filled == bytes.size()) bytes.resize(std::min(limit, std::max<std::size_t>(16 * 1024, 2 * bytes.size())));
    const ssize_t count = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw Failure::io(errno, path);
    if (count == 0) break;
    filled += std::size_t(count);
  }
  if (filled > std::size_t(kMaximumFileSize)) throw Failure(Failure::Kind::invalidRegistry, path);
  // Cuts off the unused zero bytes of the buffer, which would otherwise reach the decoder as
  // trailing text.
  bytes.resize(filled);
  auto snapshot = decodeRegistry(bytes);
  if (!snapshot) throw Failure(Failure::Kind::invalidRegistry, path);
  validateRegistry(*snapshot, layout_);
  return std::move(*snapshot);
}

// Expects the lock to be held and the snapshot to be validated already; it checks neither.
void AccountRegistryStore::write(const AccountRegistrySnapshot& snapshot) {
  const std::string bytes = encodeRegistry(snapshot);
  const QString temporaryName = "registry-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".tmp";
  auto step = [this](platform::AtomicWriteStep reached) {
    if (!writeHook_) return;
    if (reached == platform::AtomicWriteStep::temporaryFlushed) writeHook_(WritePoint::beforeReplace);
    // A throw from the hook at this point reports failure although the new snapshot is already in
    // place.
    if (reached == platform::AtomicWriteStep::folderFlushed) writeHook_(WritePoint::afterReplace);
  };
  try {
    platform::writeFileAtomically(registryPath(), QByteArrayView(bytes.data(), qsizetype(bytes.size())), 0600, step,
                                  temporaryName);
  } catch (const platform::FileError& error) {
    throw Failure::io(error.code(), error.path());
  }
}

AccountRegistrySnapshot AccountRegistryStore::load() {
  return locked([&] { return read(); });
}

// The reference points into snapshot.accounts, so adding or removing a record can invalidate it.
// Thrown inside a mutate() body, the failure comes before the write and leaves the file as it was.
AccountRecord& AccountRegistryStore::requireRecord(AccountRegistrySnapshot& snapshot, const AccountKey& account) const {
  AccountRecord* found = snapshot.record(account);
  if (found == nullptr) throw Failure(Failure::Kind::unknownAccount);
  return *found;
}

bool AccountRegistryStore::dropInterruptedSwitch() {
  return mutateIfChanged([](AccountRegistrySnapshot& snapshot) {
    if (!snapshot.pendingSwitch) return false;
    snapshot.pendingSwitch.reset();
    return true;
  });
}

}  // namespace pallimer
