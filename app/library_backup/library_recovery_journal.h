// The restore journal "activation.json" of one attempt folder: which library the attempt
// restores, what the replacement must be, what the live file looked like, the preserved originals
// with their digests, where a copy from sync came from, and how far the attempt got. It is
// rewritten whole at every change of phase. One compact JSON object; the keys are the field names
// below; UUIDs are upper-case text, dates seconds since 2001-01-01 UTC with fraction, integers
// exact (remoteRegistryGeneration over the whole unsigned 64-bit range). An absent optional field
// is left out; a reader takes a missing key and null alike as absent, ignores unknown keys and
// accepts any key order and escaping.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/library_backup/account_route.h"
#include "app/library_backup/library_backup_identity.h"
#include "app/library_backup/library_date.h"
#include "app/library_backup/library_failure_diagnosis.h"
#include "app/library_backup/library_file_stamp.h"
#include "document/uuid.h"

namespace pallimer {

// How far an attempt got, in the order an attempt passes them; stored as the case name.
enum class LibraryRecoveryPhase { prepared, preserved, ready, installed, activated };

std::string_view rawValue(LibraryRecoveryPhase phase);
std::optional<LibraryRecoveryPhase> libraryRecoveryPhaseFromRaw(std::string_view raw);

inline constexpr std::int64_t kRecoveryJournalFormat = 1;

struct LibraryRecoveryJournal {
  std::int64_t format = kRecoveryJournalFormat;
  document::Uuid attempt;  // the name of the folder that holds the journal
  document::Uuid incident;
  LibraryBackupIdentity identity;
  LibraryCorruption kind = LibraryCorruption::storage;
  LibraryDate capturedAt;
  std::optional<std::int64_t> applicationSchemaVersion;
  std::optional<std::string> applicationVersion;
  std::optional<std::string> applicationBuild;
  LibraryFileStamp originalStamp;
  std::optional<LibraryFileStamp> installStamp;
  std::string candidateDigest;
  std::string candidateFingerprint;
  std::optional<LibraryDate> backupCapturedAt;
  std::optional<AccountRoute> remoteRoute;
  std::optional<LibraryDate> remoteDownloadedAt;
  std::optional<std::uint64_t> remoteRegistryGeneration;
  std::optional<AccountRoute> remoteRegistryRoute;
  std::map<std::string, std::string> originals;  // preserved file name to its digest
  LibraryRecoveryPhase phase = LibraryRecoveryPhase::prepared;

  bool operator==(const LibraryRecoveryJournal&) const = default;

  // Throws LibraryBackupFailure(invalidMetadata) for a date that JSON cannot hold.
  std::string encode() const;
  // The plain keyed decoding: LibraryRecordDecodingError for text that is not JSON, a missing
  // required key, a value of the wrong type or an unknown kind or phase. The format and the
  // attempt are the reader's to check.
  static LibraryRecoveryJournal decode(std::string_view json);
};

}  // namespace pallimer
