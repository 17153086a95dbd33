/*
 * Reduces whatever error stopped work on a library to one of four diagnoses, and turns the names
 * of causes to and from text. classify rethrows the error and chooses by its C++ type: wrappers
 * are opened down to their cause, errors that carry a system or SQLite code go through fromErrno
 * or sqlite, and a validation failure already holds its diagnosis. A code that neither table lists
 * becomes unknown. Nothing is kept between calls.
 */
#include "app/library_backup/library_failure_diagnosis.h"

#include <cerrno>
#include <array>
#include <system_error>
#include <variant>

#include <sqlite3.h>

#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_validation_failure.h"
#include "app/library_backup/note_database_failure.h"
#include "app/vaskmere/vaskmere_error.h"
#include "platform/async/cancellation.h"
#include "platform/files/file_error.h"

namespace pallimer {
namespace {

// Indexed by the enumerator's number, so the order must match LibraryCorruption: timestamp is 3
// and finds the fourth name. Reordering one side alone still compiles but gives wrong names, and
// after a renaming libraryCorruptionFromRaw no longer recognises the old name in a stored journal.
constexpr std::array<std::string_view, 5> kCorruptionNames = {"storage", "schema", "noteIdentity", "timestamp",
                                                              "document"};
// The same order rule holds here against LibraryOperationalFailure.
constexpr std::array<std::string_view, 5> kOperationalNames = {"permission", "diskFull", "busy", "io", "cancelled"};

using Op = LibraryOperationalFailure;

// A failed system call, by errno symbol (the numbers differ between platforms).
LibraryFailureDiagnosis fromErrno(int code) {
  switch (code) {
    case EPERM:
    case EACCES:
    case EROFS: return LibraryFailureDiagnosis::operational(Op::permission);
    case EIO: return LibraryFailureDiagnosis::operational(Op::io);
    case EBUSY:
    // On Linux EWOULDBLOCK has the same number as EAGAIN, so it is covered here, and a label of
    // its own would not compile.
    case EAGAIN: return LibraryFailureDiagnosis::operational(Op::busy);
    case ENOSPC:
    case EDQUOT: return LibraryFailureDiagnosis::operational(Op::diskFull);
    default: return LibraryFailureDiagnosis::unknown();
  }
}

LibraryFailureDiagnosis fromNoteDatabase(const NoteDatabaseFailure& failure) {
  if (const auto* sqlite = std::get_if<NoteDatabaseFailure::Sqlite>(&failure.value())) {
    return LibraryFailureDiagnosis::sqlite(sqlite->code);
  }
  if (const auto* schema = std::get_if<NoteDatabaseFailure::UnsupportedSchema>(&failure.value())) {
    // A version equal to or below the supported one falls through to unknown, because an update is
    // offered only for a newer schema.
    if (schema->version > kSupportedNotesSchemaVersion) return LibraryFailureDiagnosis::updateRequired(schema->version);
  }
  return LibraryFailureDiagnosis::unknown();
}

LibraryFailureDiagnosis fromVaskmere(const VaskmereError& error) {
  if (const auto* open = std::get_if<VaskmereError::Open>(&error.value())) return LibraryFailureDiagnosis::sqlite(open->code);
  if (const auto* close = std::get_if<VaskmereError::Close>(&error.value())) {
    return LibraryFailureDiagnosis::sqlite(close->code);
  }
  return LibraryFailureDiagnosis::unknown();
}

}  // namespace

// There is no range check, so the value must be one of the enumerators. The view points at a
// string literal and stays valid.
std::string_view rawValue(LibraryCorruption corruption) { return kCorruptionNames[static_cast<std::size_t>(corruption)]; }
std::string_view rawValue(LibraryOperationalFailure failure) {
  return kOperationalNames[static_cast<std::size_t>(failure)];
}

// The match is exact, including case: "schema" gives LibraryCorruption::schema, "Schema" gives
// nothing.
std::optional<LibraryCorruption> libraryCorruptionFromRaw(std::string_view raw) {
  for (std::size_t i = 0; i < kCorruptionNames.size(); ++i) {
    if (kCorruptionNames[i] == raw) return static_cast<LibraryCorruption>(i);
  }
  return std::nullopt;
}

std::optional<LibraryOperationalFailure> libraryOperationalFailureFromRaw(std::string_view raw) {
  for (std::size_t i = 0; i < kOperationalNames.size(); ++i) {
    if (kOperationalNames[i] == raw) return static_cast<LibraryOperationalFailure>(i);
  }
  return std::nullopt;
}

LibraryFailureDiagnosis LibraryFailureDiagnosis::sqlite(int code) {
  // An extended code keeps its primary code in the low byte: SQLITE_IOERR_READ is 266, which is
  // 256 + 10, and the mask leaves 10, SQLITE_IOERR, so the result is operational(io).
  switch (code & 0xFF) {
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH: return operational(Op::permission);
    case SQLITE_ABORT:
    case SQLITE_INTERRUPT: return operational(Op::cancelled);
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return operational(Op::busy);
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN: return operational(Op::io);
    case SQLITE_CORRUPT: return corruption(LibraryCorruption::storage);
    case SQLITE_FULL: return operational(Op::diskFull);
    default: return unknown();
  }
}

LibraryFailureDiagnosis LibraryFailureDiagnosis::classify(const std::exception_ptr& error) {
  if (!error) return unknown();
  // Rethrowing is the way to learn the type behind an exception_ptr. The last handler takes
  // whatever the others do not, so the error does not leave this function.
  try {
    std::rethrow_exception(error);
  } catch (const LibrarySnapshotSourceFailure& e) {
    // The wrapper itself says nothing about the reason, so its cause is classified in turn. A
    // wrapper with a null cause ends as unknown through the check at the top.
    return classify(e.cause());
  } catch (const LibraryActivationIncomplete& e) {
    return classify(e.cause());
  } catch (const LibraryBackupFailure& e) {
    return e.kind() == LibraryBackupFailure::Kind::posix ? fromErrno(e.errnoValue()) : unknown();
  } catch (const LibraryValidationFailure& e) {
    return e.diagnosis();
  } catch (const platform::CancelledError&) {
    return operational(Op::cancelled);
  } catch (const NoteDatabaseFailure& e) {
    return fromNoteDatabase(e);
  } catch (const VaskmereError& e) {
    return fromVaskmere(e);
  } catch (const platform::FileError& e) {
    return fromErrno(e.code());
  } catch (const std::system_error& e) {
    const auto& category = e.code().category();
    // Only in these two categories is the value read as an errno. Another category numbers its
    // errors its own way, so its 1 must not be taken for EPERM, which is 1 on Linux.
    if (category == std::generic_category() || category == std::system_category()) return fromErrno(e.code().value());
    return unknown();
  } catch (...) {
    return unknown();
  }
}

std::string LibraryFailureDiagnosis::text() const {
  switch (kind_) {
    case Kind::updateRequired: return "updateRequired(" + std::to_string(value_) + ")";
    case Kind::corruption: return "corruption(" + std::string(rawValue(corruption())) + ")";
    case Kind::operational: return "operational(" + std::string(rawValue(operational())) + ")";
    case Kind::unknown: return "unknown";
  }
  // Reached only if kind_ holds none of the enumerators. The switch has no default, which lets the
  // compiler warn when a new Kind is not handled.
  return "unknown";
}

}  // namespace pallimer
