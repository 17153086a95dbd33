/*
 * Tables of inputs and expected results fix how SQLite codes, errno values and thrown exceptions
 * turn into a LibraryFailureDiagnosis. The SQLite table goes straight to D::sqlite; the other two
 * build exceptions and hand them to D::classify as exception pointers, the way a catch block
 * would. A last test fixes the texts, the raw names and equality. The tests share only the small
 * helpers that make exceptions, no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <future>
#include <system_error>

#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_failure_diagnosis.h"
#include "app/library_backup/library_validation_failure.h"
#include "app/library_backup/note_database_failure.h"
#include "app/vaskmere/vaskmere_error.h"
#include "diagnosis_printer.h"
#include "platform/async/cancellation.h"
#include "platform/files/file_error.h"

namespace pallimer {
namespace {

using D = LibraryFailureDiagnosis;
using C = LibraryCorruption;
using O = LibraryOperationalFailure;

// An extended SQLite result code keeps its primary code in the low eight bits, and that part alone
// decides the diagnosis. 266 is 256 + 10 and so reads as 10, io; 517 is 2 * 256 + 5, busy; 779 is
// 3 * 256 + 11, damaged storage; 1032 is 4 * 256 + 8, permission.
TEST(LibraryFailureDiagnosis, SqliteLooksAtThePrimaryCodeOnly) {
  struct Case {
    int code;
    D diagnosis;
  };
  // Code 11 is the one primary code here that means corruption. 26, SQLite's answer to a file that
  // is not a database, stays unknown, and 14, a file that cannot be opened, counts as io. Success,
  // 0, is unknown too, since it names no failure.
  const Case cases[] = {
      {0, D::unknown()},
      {1, D::unknown()},
      {2, D::unknown()},
      {3, D::operational(O::permission)},
      {4, D::operational(O::cancelled)},
      {5, D::operational(O::busy)},
      {6, D::operational(O::busy)},
      {7, D::unknown()},
      {8, D::operational(O::permission)},
      {9, D::operational(O::cancelled)},
      {10, D::operational(O::io)},
      {11, D::corruption(C::storage)},
      {12, D::unknown()},
      {13, D::operational(O::diskFull)},
      {14, D::operational(O::io)},
      {15, D::unknown()},
      {16, D::unknown()},
      {17, D::unknown()},
      {18, D::unknown()},
      {19, D::unknown()},
      {20, D::unknown()},
      {21, D::unknown()},
      {22, D::unknown()},
      {23, D::operational(O::permission)},
      {24, D::unknown()},
      {26, D::unknown()},
      {266, D::operational(O::io)},       // SQLITE_IOERR_READ
      {517, D::operational(O::busy)},     // SQLITE_BUSY_SNAPSHOT
      {779, D::corruption(C::storage)},   // SQLITE_CORRUPT_INDEX
      {1032, D::operational(O::permission)},  // SQLITE_READONLY_DBMOVED
  };
  // The rows carry no name, so the code is printed to tell which one failed.
  for (const Case& c : cases) EXPECT_EQ(D::sqlite(c.code), c.diagnosis) << c.code;
}

// Packs a value as if it had been thrown, without a throw. The stored type is the deduced E, so
// classify can catch it by its exact type. Calls nest: the pointer made by an inner call becomes
// the cause held by an outer wrapper. E need not derive from std::exception, which the row with 42
// uses.
template <typename E>
std::exception_ptr error(E e) {
  return std::make_exception_ptr(std::move(e));
}

// Makes the exception that already carries a diagnosis; classify must hand that one back
// unchanged, however deeply it is wrapped.
LibraryValidationFailure validation(D diagnosis) { return LibraryValidationFailure(diagnosis); }

// A wrapper has no diagnosis of its own: the innermost cause decides. A snapshot source failure
// around an incomplete activation around SQLite code 5 is therefore busy, the same as code 5
// alone.
TEST(LibraryFailureDiagnosis, ClassifiesEveryKindOfError) {
  // Only fills the conflict error; the expected diagnosis does not depend on which note it names.
  const document::Uuid id{};
  struct Case {
    const char* name;
    std::exception_ptr error;
    D diagnosis;
  };
  // Messages are not interpreted: the exec error stays unknown although its text speaks of a
  // malformed image, because it carries no code. Schema 3 asks for an update, while schema 2 gives
  // unknown. A system_error counts as errno only in the generic category; the number of a future
  // error means something else. The null pointer must be answered before any rethrow, as
  // rethrowing one is undefined.
  const Case cases[] = {
      {"validation", error(validation(D::corruption(C::schema))), D::corruption(C::schema)},
      {"activation wraps validation", error(LibraryActivationIncomplete(error(validation(D::corruption(C::document))))),
       D::corruption(C::document)},
      {"snapshot source wraps validation",
       error(LibrarySnapshotSourceFailure(error(validation(D::corruption(C::document))))), D::corruption(C::document)},
      {"snapshot source wraps activation wraps sqlite",
       error(LibrarySnapshotSourceFailure(error(LibraryActivationIncomplete(error(NoteDatabaseFailure(
           NoteDatabaseFailure::Sqlite{5, "database is locked"})))))),
       D::operational(O::busy)},
      {"backup posix ENOSPC", error(LibraryBackupFailure::posix(ENOSPC)), D::operational(O::diskFull)},
      {"backup posix ENOENT", error(LibraryBackupFailure::posix(ENOENT)), D::unknown()},
      {"backup unsafePath", error(LibraryBackupFailure(LibraryBackupFailure::Kind::unsafePath)), D::unknown()},
      {"backup changedCandidate", error(LibraryBackupFailure(LibraryBackupFailure::Kind::changedCandidate)),
       D::unknown()},
      {"cancelled", error(platform::CancelledError()), D::operational(O::cancelled)},
      {"note db sqlite", error(NoteDatabaseFailure(NoteDatabaseFailure::Sqlite{266, "disk I/O error"})),
       D::operational(O::io)},
      {"note db schema 3", error(NoteDatabaseFailure(NoteDatabaseFailure::UnsupportedSchema{3})), D::updateRequired(3)},
      {"note db schema 2", error(NoteDatabaseFailure(NoteDatabaseFailure::UnsupportedSchema{2})), D::unknown()},
      {"note db malformed row", error(NoteDatabaseFailure(NoteDatabaseFailure::MalformedRow{"id"})), D::unknown()},
      {"note db opaque", error(NoteDatabaseFailure(NoteDatabaseFailure::OpaqueDocumentConflict{id})), D::unknown()},
      {"note db sync", error(NoteDatabaseFailure(VaskmereSyncError{})), D::unknown()},
      {"wrapper open 14", error(VaskmereError(VaskmereError::Open{14, "unable to open database file"})),
       D::operational(O::io)},
      {"wrapper close 5", error(VaskmereError(VaskmereError::Close{5, "busy"})), D::operational(O::busy)},
      {"wrapper exec", error(VaskmereError(VaskmereError::Exec{"database disk image is malformed"})), D::unknown()},
      {"wrapper prepare", error(VaskmereError(VaskmereError::Prepare{"x"})), D::unknown()},
      {"wrapper sync", error(VaskmereError(VaskmereSyncError{})), D::unknown()},
      {"other exception", error(std::runtime_error("x")), D::unknown()},
      {"not an exception", error(42), D::unknown()},
      {"none", std::exception_ptr(), D::unknown()},
      {"system_error EACCES", error(std::system_error(EACCES, std::generic_category())), D::operational(O::permission)},
      {"system_error of another category", error(std::system_error(std::make_error_code(std::future_errc::no_state))),
       D::unknown()},
  };
  for (const Case& c : cases) EXPECT_EQ(D::classify(c.error), c.diagnosis) << c.name;
}

// The symbols are used because errno numbers differ between platforms: EAGAIN is 11 on Linux and
// 35 on macOS. A missing or already existing path is unknown, not io.
TEST(LibraryFailureDiagnosis, FileErrorsByErrnoSymbol) {
  struct Case {
    int code;
    D diagnosis;
  };
  const Case cases[] = {
      {EPERM, D::operational(O::permission)},  {EACCES, D::operational(O::permission)},
      {EROFS, D::operational(O::permission)},  {EIO, D::operational(O::io)},
      {EBUSY, D::operational(O::busy)},        {EAGAIN, D::operational(O::busy)},
      {ENOSPC, D::operational(O::diskFull)},   {EDQUOT, D::operational(O::diskFull)},
      {ENOENT, D::unknown()},                  {EEXIST, D::unknown()},
      {ELOOP, D::unknown()},                   {EINVAL, D::unknown()},
  };
  for (const Case& c : cases) {
    // One errno reaches classify through two exception types, and both must give the same
    // diagnosis.
    EXPECT_EQ(D::classify(error(platform::FileError("open", "/x", c.code))), c.diagnosis) << c.code;
    EXPECT_EQ(D::classify(error(LibraryBackupFailure::posix(c.code))), c.diagnosis) << c.code;
  }
}

TEST(LibraryFailureDiagnosis, TextsAndRawValues) {
  EXPECT_EQ(D::corruption(C::schema).text(), "corruption(schema)");
  EXPECT_EQ(D::operational(O::busy).text(), "operational(busy)");
  EXPECT_EQ(D::updateRequired(3).text(), "updateRequired(3)");
  EXPECT_EQ(D::unknown().text(), "unknown");
  // Each raw name must lead back to its enumerator. The lists are written by hand, so a new
  // enumerator is tested only once it is added here.
  for (const C c : {C::storage, C::schema, C::noteIdentity, C::timestamp, C::document}) {
    EXPECT_EQ(libraryCorruptionFromRaw(rawValue(c)), c);
  }
  for (const O o : {O::permission, O::diskFull, O::busy, O::io, O::cancelled}) {
    EXPECT_EQ(libraryOperationalFailureFromRaw(rawValue(o)), o);
  }
  EXPECT_EQ(rawValue(C::noteIdentity), "noteIdentity");
  EXPECT_EQ(rawValue(O::diskFull), "diskFull");
  // Raw names are matched with their case, and a name that does not match gives nullopt instead of
  // a default.
  EXPECT_EQ(libraryCorruptionFromRaw("Storage"), std::nullopt);
  // Equality takes in the kind of diagnosis as well as its value, and for updateRequired the
  // version number.
  EXPECT_NE(D::corruption(C::storage), D::operational(O::permission));
  EXPECT_NE(D::updateRequired(3), D::updateRequired(4));
}

}  // namespace
}  // namespace pallimer
