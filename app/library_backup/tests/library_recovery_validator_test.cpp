/*
 * Exercises LibraryRecoveryValidator against throwaway library files on disk: its validation, its
 * fingerprint and its history. Typically a test builds a library from SQL text through a
 * LibraryConnection, lets that connection close, and only then runs the validator on the file's
 * URL. A good library yields a ValidatedLibrary with counts and commit hashes; a bad one raises
 * LibraryValidationFailure, whose diagnosis and cause are compared with the expected ones. The
 * table-driven tests also compare the folder before and after, so a validator that writes or
 * leaves a side file fails them. Helpers compose the SQL, count descriptors and threads, drop
 * root's file access, and record what a CheckedNotesReceiver is handed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <thread>
#include <sys/fsuid.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/library_backup/library_file_reader.h"
#include "app/library_backup/library_recovery_validator.h"
#include "app/vaskmere/vaskmere_database.h"
#include "document/semantic_document_codec.h"
#include "library_fixture.h"

namespace pallimer {
namespace {

using D = LibraryFailureDiagnosis;
using C = LibraryCorruption;
using testing::LibraryConnection;
using testing::storedNoteID;
using testing::noteRow;
using testing::TemporaryLibrary;
using testing::writeVersion2Library;

// What a folder holds, byte for byte, with every entry's modification time.
struct FolderState {
  // Sorted by name; contents and modified run parallel to it, so index i means the same entry in
  // all three lists.
  QStringList entries;
  QList<QByteArray> contents;
  QList<qint64> modified;
  // Compares all three lists. A file rewritten with identical bytes still differs by its
  // modification time, and a leftover lock or journal file shows as an extra entry.
  bool operator==(const FolderState&) const = default;
};

FolderState folderState(const QString& folder) {
  FolderState state;
  const QDir dir(folder);
  // Hidden and System are needed so that dot files and special entries count too; sorting by name
  // makes two snapshots comparable whatever order the file system lists them in.
  state.entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& name : state.entries) {
    QFile file(dir.filePath(name));
    // An entry that cannot be opened, such as a subfolder, adds empty bytes instead of being
    // skipped, which keeps the three lists aligned.
    state.contents.append(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    state.modified.append(QFileInfo(file).lastModified().toMSecsSinceEpoch());
  }
  return state;
}

// Turns the outcome into a value that can be compared: nullopt means the library passed. Only
// LibraryValidationFailure is caught, so an exception of another type still escapes and fails the
// calling test.
std::optional<D> diagnosisOfValidation(const QUrl& url) {
  try {
    LibraryRecoveryValidator::validate(url);
    return std::nullopt;
  } catch (const LibraryValidationFailure& failure) {
    return failure.diagnosis();
  }
}

// Both tables in the version-2 layout but with no schema_version row. It ends in a semicolon so
// that version() can append its INSERT.
const char* const kSchemaWithoutRow =
    "CREATE TABLE notes (id TEXT PRIMARY KEY, document TEXT NOT NULL, created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL, archived_at TEXT);"
    "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value INTEGER NOT NULL);";

// Pastes the value in as an SQL literal, so the caller picks its storage type: 2.5 stays a real
// and 'two' stays text, because SQLite's INTEGER affinity converts only what it can without loss.
std::string version(const std::string& value) {
  return std::string(kSchemaWithoutRow) + "INSERT INTO app_metadata (key, value) VALUES ('schema_version', " + value + ");";
}

// The arguments are SQL expressions, pasted unchanged. Text must bring its own quotes, for which
// quoted() serves, while NULL, CAST(x'ff' AS TEXT) or lower('...') can be passed to store values a
// plain literal could not.
std::string v2Row(const std::string& id, const std::string& document, const std::string& created,
                  const std::string& updated = "'2024-05-06T07:08:09Z'", const std::string& archived = "NULL") {
  return "INSERT INTO notes (id, document, created_at, updated_at, archived_at) VALUES (" + id + ", " + document + ", " +
         created + ", " + updated + ", " + archived + ");";
}

std::string validDocument(int n) { return "'" + testing::documentJSON("text", storedNoteID(n)) + "'"; }
// Adds the quotes but escapes nothing, so the text must not contain an apostrophe.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

struct FailureCase {
  const char* name;
  std::string sql;
  D diagnosis;
};

// Every case runs on a fresh committed file; each also proves the validator wrote nothing.
TEST(LibraryRecoveryValidator, FailuresAndTheirDiagnoses) {
  const std::string v2 = testing::kVersion2Schema;
  const std::string okTime = "'2024-05-06T07:08:09Z'";
  // Roughly ordered as the checks bite. Without a usable app_metadata table and a known notes
  // layout the file is not recognised and gets unknown. A newer version is judged before the
  // layout: version 3 with a one-column notes table is updateRequired(3), not corruption. After
  // that a bad version value or a layout that does not fit the version is schema corruption, and
  // only then do the rows count. Ids differing in letter case alone both get past the TEXT primary
  // key, which compares bytes, so the validator has to find them.
  const FailureCase cases[] = {
      {"empty database", "CREATE TABLE other (x)", D::unknown()},
      {"version 3 without notes", "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
                                  "INSERT INTO app_metadata VALUES ('schema_version', 3);",
       D::updateRequired(3)},
      {"version 3 with a bad layout", "CREATE TABLE notes (x); CREATE TABLE app_metadata (key, value);"
                                      "INSERT INTO app_metadata VALUES ('schema_version', 3);",
       D::updateRequired(3)},
      {"version 0", version("0"), D::corruption(C::schema)},
      {"version -1", version("-1"), D::corruption(C::schema)},
      {"version 2.5", version("2.5"), D::corruption(C::schema)},
      {"version 'two'", version("'two'"), D::corruption(C::schema)},
      {"version '2' as text", "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value);"
                              "CREATE TABLE notes (id TEXT PRIMARY KEY, document TEXT NOT NULL, created_at TEXT NOT NULL,"
                              " updated_at TEXT NOT NULL, archived_at TEXT);"
                              "INSERT INTO app_metadata VALUES ('schema_version', '2x');",
       D::corruption(C::schema)},
      {"no version row", kSchemaWithoutRow, D::corruption(C::schema)},
      {"two version rows", "CREATE TABLE app_metadata (key TEXT, value INTEGER NOT NULL);"
                           "INSERT INTO app_metadata VALUES ('schema_version', 2), ('schema_version', 2);",
       D::corruption(C::schema)},
      {"metadata without key", "CREATE TABLE app_metadata (name TEXT, value INTEGER)", D::unknown()},
      {"metadata columns reordered", "CREATE TABLE app_metadata (value INTEGER NOT NULL, key TEXT PRIMARY KEY);"
                                     "CREATE TABLE notes (id TEXT PRIMARY KEY, document TEXT NOT NULL, created_at TEXT "
                                     "NOT NULL, updated_at TEXT NOT NULL, archived_at TEXT);"
                                     "INSERT INTO app_metadata (key, value) VALUES ('schema_version', 2);",
       D::corruption(C::schema)},
      {"metadata with a third column", "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value INTEGER, extra);"
                                       "CREATE TABLE notes (id TEXT PRIMARY KEY, document TEXT NOT NULL, created_at "
                                       "TEXT NOT NULL, updated_at TEXT NOT NULL, archived_at TEXT);"
                                       "INSERT INTO app_metadata (key, value) VALUES ('schema_version', 2);",
       D::corruption(C::schema)},
      {"version 2 without notes", "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
                                  "INSERT INTO app_metadata VALUES ('schema_version', 2);",
       D::corruption(C::schema)},
      {"version 1 with the version-2 layout", version("1"), D::corruption(C::schema)},
      {"version 2 with the version-1 layout", testing::kVersion1Schema + std::string("UPDATE app_metadata SET value = 2"),
       D::corruption(C::schema)},
      {"no metadata, notes of another layout", "CREATE TABLE notes (id TEXT PRIMARY KEY, body TEXT)", D::unknown()},
      {"no metadata, no notes", "CREATE TABLE other (x)", D::unknown()},
      {"id not a UUID", v2 + v2Row("'bad'", validDocument(1), okTime), D::corruption(C::noteIdentity)},
      {"id a braced UUID", v2 + v2Row(quoted("{" + storedNoteID(1) + "}"), validDocument(1), okTime),
       D::corruption(C::noteIdentity)},
      {"id as bytes that are not UTF-8", v2 + v2Row("CAST(x'ff' AS TEXT)", validDocument(1), okTime),
       D::corruption(C::noteIdentity)},
      {"ids equal but for case",
       v2 + v2Row(quoted(storedNoteID(10)), validDocument(10), okTime) +
           v2Row(quoted("0000000a-0000-4000-8000-00000000000a"), validDocument(10), okTime),
       D::corruption(C::noteIdentity)},
      {"empty archive time", v2 + v2Row(quoted(storedNoteID(1)), validDocument(1), okTime, okTime, "''"),
       D::corruption(C::timestamp)},
      {"fraction in internet form", v2 + v2Row(quoted(storedNoteID(1)), validDocument(1), "'2024-05-06T07:08:09.5Z'"),
       D::corruption(C::timestamp)},
      {"a word as time", v2 + v2Row(quoted(storedNoteID(1)), validDocument(1), "'yesterday'"), D::corruption(C::timestamp)},
      {"update time invalid", v2 + v2Row(quoted(storedNoteID(1)), validDocument(1), okTime, "'2024-13-01T00:00:00Z'"),
       D::corruption(C::timestamp)},
      {"document not JSON", v2 + v2Row(quoted(storedNoteID(1)), "'{'", okTime), D::corruption(C::document)},
      {"document of no known shape", v2 + v2Row(quoted(storedNoteID(1)), "'[1]'", okTime), D::corruption(C::document)},
      {"version-1 text not UTF-8",
       testing::kVersion1Schema + std::string("INSERT INTO notes VALUES ('") + storedNoteID(1) +
           "', CAST(x'c0' AS TEXT), '2024-05-06 07:08:09', '2024-05-06 07:08:09')",
       D::corruption(C::document)},
  };
  for (const FailureCase& c : cases) {
    TemporaryLibrary library;
    {
      // The inner scope closes the connection before the snapshot is taken; otherwise what closing
      // does to the folder would be blamed on the validator.
      LibraryConnection connection(library.path());
      connection.exec(c.sql);
      connection.commit();
    }
    const FolderState before = folderState(library.folder());
    // The left side is an optional, so a library that passes unexpectedly gives nullopt and fails
    // here as well.
    EXPECT_EQ(diagnosisOfValidation(library.url()), c.diagnosis) << c.name;
    EXPECT_EQ(folderState(library.folder()), before) << c.name;
  }
}

struct SuccessCase {
  const char* name;
  std::string sql;
  // 0 is reported for a file that has the version-1 notes layout but no app_metadata table.
  std::int64_t schemaVersion;
  std::int64_t noteCount;
  // Archived notes are part of noteCount: two live and one archived give 3 and 1.
  std::int64_t archivedCount;
};

TEST(LibraryRecoveryValidator, ValidLibrariesAndWhatTheyHold) {
  const std::string v2 = testing::kVersion2Schema;
  // Counterparts to the failures above. A fraction of a second is accepted in the form with a
  // space, as in '2024-05-06 07:08:09.123', though '2024-05-06T07:08:09.5Z' is refused there. A
  // lower-case id is fine as long as no other row holds the same id. Version-1 text is plain text,
  // so 'not json' passes where a version-2 document of '{' does not.
  const SuccessCase cases[] = {
      {"empty version 2", v2, 2, 0, 0},
      {"live and archived", v2 + noteRow(1) + noteRow(2) + noteRow(3, "'2024-06-01T00:00:00+02:00'"), 2, 3, 1},
      {"older timestamp forms",
       v2 + v2Row(quoted(storedNoteID(1)), validDocument(1), "'2024-05-06 07:08:09'", "'2024-05-06 07:08:09.123'",
                  "'2024-05-06 07:08:09.123456+02:00'"),
       2, 1, 1},
      {"lower-case id", v2 + v2Row("lower('" + storedNoteID(11) + "')", validDocument(11), "'2024-05-06T07:08:09Z'"), 2, 1, 0},
      {"version 1", testing::kVersion1Schema + std::string("INSERT INTO notes VALUES ('") + storedNoteID(1) +
                        "', 'plain', '2024-05-06 07:08:09', '2024-05-06T07:08:09Z')",
       1, 1, 0},
      {"no metadata, version-1 layout",
       "CREATE TABLE notes (id TEXT PRIMARY KEY, text TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
       "INSERT INTO notes VALUES ('" + storedNoteID(1) + "', 'not json', '2024-05-06T07:08:09Z', '2024-05-06T07:08:09Z')",
       0, 1, 0},
  };
  for (const SuccessCase& c : cases) {
    TemporaryLibrary library;
    std::string head;
    {
      LibraryConnection connection(library.path());
      connection.exec(c.sql);
      // The hash returned by the commit is kept, to be compared with the first one the validator
      // lists.
      head = connection.commit();
    }
    const FolderState before = folderState(library.folder());
    try {
      const ValidatedLibrary result = LibraryRecoveryValidator::validate(library.url());
      EXPECT_EQ(result.schemaVersion, c.schemaVersion) << c.name;
      EXPECT_EQ(result.noteCount, c.noteCount) << c.name;
      EXPECT_EQ(result.archivedCount, c.archivedCount) << c.name;
      // Calling front() on an empty vector is undefined, hence ASSERT, which leaves the whole test
      // at this point.
      ASSERT_FALSE(result.commitHashes.empty()) << c.name;
      EXPECT_EQ(result.commitHashes.front(), head) << c.name;
    } catch (const LibraryValidationFailure& failure) {
      ADD_FAILURE() << c.name << ": " << failure.what();
    }
    // Placed after the try block so that the folder is compared even when validation threw.
    EXPECT_EQ(folderState(library.folder()), before) << c.name;
  }
}

TEST(LibraryRecoveryValidator, CommitHashesHeadFirst) {
  TemporaryLibrary library;
  // Filled oldest first, the reverse of the order expected from the validator: commits[1] must
  // come back at index 0.
  std::vector<std::string> commits;
  {
    LibraryConnection connection(library.path());
    connection.exec(testing::kVersion2Schema);
    commits.push_back(connection.commit("one"));
    connection.exec(noteRow(1));
    commits.push_back(connection.commit("two"));
  }
  const ValidatedLibrary result = LibraryRecoveryValidator::validate(library.url());
  // A lower bound rather than an exact count: only the two newest entries are pinned, and older
  // ones may follow. It also guards the two index accesses below.
  ASSERT_GE(result.commitHashes.size(), 2u);
  EXPECT_EQ(result.commitHashes[0], commits[1]);
  EXPECT_EQ(result.commitHashes[1], commits[0]);
}

// The descriptors of the process open on the file.
int openDescriptorsOf(const QString& path) {
  int count = 0;
  // The links under /proc/self/fd name the resolved path, so the given path must have its symbolic
  // links resolved before the two can match.
  const QString target = QFileInfo(path).canonicalFilePath();
  // Each entry is a link to what the descriptor has open. Pipes and sockets link to something that
  // is no file path and so never match.
  for (const QFileInfo& entry : QDir("/proc/self/fd").entryInfoList(QDir::Files | QDir::System)) {
    if (entry.symLinkTarget() == target) ++count;
  }
  return count;
}

// Linux keeps one directory per thread under /proc/self/task, so the number of directories is the
// number of threads now alive.
int threadCount() { return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }

// A check given up (the process quits) ends with CancelledError, whether it was given up before it
// began or while it reads: never with a diagnosis of the library, never with a result. The storage's
// walk of the history runs on a thread and a connection of its own beside the other checks: a
// cancellation at any moment ends both, and neither the thread nor a connection outlives the check.
TEST(LibraryRecoveryValidator, ACancelledCheckEndsWithCancelledError) {
  TemporaryLibrary library;
  // Enough rows, together with the commits below, to give both the row check and the history walk
  // some work to be interrupted in.
  testing::writeVersion2Library(library.path(), 400);
  {
    LibraryConnection connection(library.path());
    // Edit 1 sets note 7 to July 11, edit 19 sets note 133 to July 29, and edit 20 wraps to July
    // 10. The day stays within 10 to 29, two digits and a real date, so the timestamps remain
    // valid, and the highest note touched is 280 of 400.
    for (int edit = 1; edit <= 40; ++edit) {
      connection.exec("UPDATE notes SET updated_at = '2024-07-" + std::to_string(10 + edit % 20) +
                      "T00:00:00Z' WHERE id = '" + storedNoteID(edit * 7) + "'");
      connection.commit("edit");
    }
  }
  // The baseline is taken before the first validation, so a thread left behind by any attempt
  // shows as a difference.
  const int threadsBefore = threadCount();
  platform::CancellationSource before;
  before.cancel();
  // The token is already cancelled when validate() is entered, so this covers giving up before the
  // check begins.
  EXPECT_THROW(LibraryRecoveryValidator::validate(library.url(), before.token()), platform::CancelledError);

  // Cancelled from another thread while the check runs: it ends at once, or had already finished.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // A cancelled source stays cancelled, so each attempt needs its own; otherwise the later ones
    // would all start out cancelled.
    platform::CancellationSource during;
    std::thread canceller([&] {
      // The delay grows from 0 to 3800 microseconds over the twenty attempts, so that the
      // cancellation lands at different stages of the check.
      std::this_thread::sleep_for(std::chrono::microseconds(200 * attempt));
      during.cancel();
    });
    try {
      const ValidatedLibrary result = LibraryRecoveryValidator::validate(library.url(), during.token());
      // Reached only if the check finished before the cancellation took effect; the result must
      // then be complete, not cut short.
      EXPECT_EQ(result.noteCount, 400);
    } catch (const platform::CancelledError&) {
    } catch (const std::exception& other) {
      // Anything but CancelledError is an error here, a LibraryValidationFailure included: an
      // interrupted read must not pass for damage. Catching it also lets control reach the join
      // below.
      ADD_FAILURE() << "attempt " << attempt << ": " << other.what();
    }
    // Must come before the thread count, which would otherwise include the canceller, and before
    // the scope ends: the thread refers to the local source, and destroying a std::thread that is
    // still joinable terminates the process.
    canceller.join();
    EXPECT_EQ(openDescriptorsOf(library.path()), 0) << "attempt " << attempt;
    EXPECT_EQ(threadCount(), threadsBefore) << "attempt " << attempt;
  }
}

// The reader opens its file by an SQLite URI: characters a URI gives a meaning to still name the
// file itself, never another one or a parameter.
TEST(LibraryRecoveryValidator, FileNamesWithURICharactersOpenTheirOwnFile) {
  // Taken unescaped, %41 would decode to A and lead to aA.vaskmere, a question mark would start
  // the parameters and cut the name to "what", and # would start a fragment. The last name adds a
  // space, an ampersand and a letter outside ASCII.
  for (const QString name : {"a%41.vaskmere", "what?.vaskmere", "notes #2.vaskmere", "née & co.vaskmere"}) {
    TemporaryLibrary library(name);
    testing::writeVersion2Library(library.path(), 3);
    try {
      EXPECT_EQ(LibraryRecoveryValidator::validate(library.url()).noteCount, 3) << name.toStdString();
      // history() is called as well as validate(), so both entry points are shown to reach the
      // right file.
      EXPECT_EQ(LibraryRecoveryValidator::history(library.url()).size(), 2u) << name.toStdString();
    } catch (const LibraryValidationFailure& failure) {
      ADD_FAILURE() << name.toStdString() << ": " << failure.what();
    }
  }
}

// The library is open in the store meanwhile: the validator's reader waits for a moment of the
// store's lock as every connection of the application does, instead of failing busy at once.
TEST(LibraryRecoveryValidator, TheReaderWaitsForABusyLibrary) {
  TemporaryLibrary library;
  testing::writeVersion2Library(library.path(), 1);
  LibraryFileReader reader(library.url());
  const std::vector<LibraryFileReader::Row> waits = {{std::to_string(Vaskmere::kBusyTimeoutMilliseconds)}};
  EXPECT_EQ(reader.rows("PRAGMA busy_timeout"), waits);
}

TEST(LibraryRecoveryValidator, URLsThatNameNoFileOpenNothing) {
  // A scheme other than file, an empty URL, and a local path with a NUL inside, which a C string
  // would cut short to /tmp/a and so name a different file.
  for (const QUrl& url : {QUrl("https://example.invalid/notes.vaskmere"), QUrl(), QUrl::fromLocalFile(QString("/tmp/a") + QChar(0) + "b")}) {
    try {
      LibraryRecoveryValidator::validate(url);
      ADD_FAILURE() << url.toString().toStdString();
    } catch (const LibraryValidationFailure& failure) {
      EXPECT_EQ(failure.diagnosis(), D::unknown());
      // monostate means that no underlying error is attached: the URL was refused before the
      // database engine could report anything.
      EXPECT_TRUE(std::holds_alternative<std::monostate>(failure.cause()));
    }
  }
}

TEST(LibraryRecoveryValidator, AMissingFileIsAnIOFailureAndStaysMissing) {
  // Creates the folder and a path in it, but no file, as nothing here opens a connection to it.
  TemporaryLibrary library;
  try {
    LibraryRecoveryValidator::validate(library.url());
    ADD_FAILURE() << "validated a missing file";
  } catch (const LibraryValidationFailure& failure) {
    EXPECT_EQ(failure.diagnosis(), D::operational(LibraryOperationalFailure::io));
    // get_if returns null when the variant holds another alternative, so each step is asserted
    // before it is dereferenced.
    const auto* cause = std::get_if<NoteDatabaseFailure>(&failure.cause());
    ASSERT_NE(cause, nullptr);
    const auto* sqlite = std::get_if<NoteDatabaseFailure::Sqlite>(&cause->value());
    ASSERT_NE(sqlite, nullptr);
    // SQLite's extended result codes keep the primary code in the low byte, and 14 is
    // SQLITE_CANTOPEN. Masking accepts an extended form too: 526 & 0xFF is 14.
    EXPECT_EQ(sqlite->code & 0xFF, 14);
    EXPECT_FALSE(sqlite->message.empty());
  }
  // SQLite can create a file it is asked to open; an empty folder proves that neither the library
  // nor a side file was made.
  EXPECT_TRUE(QDir(library.folder()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// Checks file permissions as an unprivileged user for as long as it lives, also when the test runs
// as root, whom no permission stops.
class UnprivilegedFileAccess {
 public:
  UnprivilegedFileAccess() : privileged_(geteuid() == 0) {
    // Changes only the file system identity of the calling thread, and Linux then drops root's
    // power to override permissions. The effective user stays root, which is what allows the
    // destructor to switch back. Threads started meanwhile inherit the identity.
    if (privileged_) setfsuid(kNobody);
  }
  ~UnprivilegedFileAccess() {
    if (privileged_) setfsuid(0);
  }

 private:
  static constexpr uid_t kNobody = 65534;
  // Remembered from the constructor, so the destructor undoes the switch only where one was made.
  bool privileged_;
};

struct PlacedFileCase {
  const char* name;
  // Puts something at the path, or nothing readable. It runs before the file access is dropped, so
  // it may still do what only the original user can.
  std::function<void(const QString& path)> place;
  D diagnosis;
};

// The engine reports these opens as failures to open or to read the file; what stands at the path
// decides the diagnosis.
TEST(LibraryRecoveryValidator, AnOpenThatFailsIsDiagnosedByWhatStandsAtThePath) {
  // ASSERT_TRUE needs a function returning void, and on failure it leaves only this lambda, not
  // the test. Opening for writing already creates the file, so empty bytes give a file of length
  // zero.
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  const PlacedFileCase cases[] = {
      {"a folder", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }, D::unknown()},
      {"an empty file", [&](const QString& path) { write(path, {}); }, D::unknown()},
      {"a text file", [&](const QString& path) { write(path, "Shopping: milk, eggs\n"); }, D::unknown()},
      {"a library nobody may read",
       [](const QString& path) {
         writeVersion2Library(path, 1);
         // The empty set clears every permission bit, the owner's included, so the file is also
         // unreadable for an ordinary user who owns it. It has to follow the writing of the
         // library.
         ASSERT_TRUE(QFile::setPermissions(path, {}));
       },
       D::operational(LibraryOperationalFailure::permission)},
  };
  for (const PlacedFileCase& c : cases) {
    TemporaryLibrary library;
    // The unprivileged user may work in the folder (the engine's lock file goes there).
    const auto everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                          QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(library.folder(), everyone));
    c.place(library.path());
    // Declared after library, hence destroyed before it: the original identity is back by the time
    // the temporary folder is cleaned up.
    UnprivilegedFileAccess unprivileged;
    EXPECT_EQ(diagnosisOfValidation(library.url()), c.diagnosis) << c.name;
  }
}

TEST(LibraryRecoveryValidator, ADocumentTheCodecRefusesKeepsTheCodecsError) {
  TemporaryLibrary library;
  {
    LibraryConnection connection(library.path());
    // The row is sound apart from its document, '{', so the id and the times cannot be what fails.
    connection.exec(std::string(testing::kVersion2Schema) + v2Row(quoted(storedNoteID(1)), "'{'", "'2024-05-06T07:08:09Z'"));
    connection.commit();
  }
  try {
    LibraryRecoveryValidator::validate(library.url());
    ADD_FAILURE() << "validated a broken document";
  } catch (const LibraryValidationFailure& failure) {
    EXPECT_TRUE(std::holds_alternative<document::SemanticDocumentError>(failure.cause()));
  }
}

std::string fingerprintOf(const QUrl& url) { return LibraryRecoveryValidator::fingerprint(url); }

TEST(LibraryRecoveryValidator, FingerprintIsTheWorkingCatalogOnTheHeadCommit) {
  TemporaryLibrary library;
  std::string head;
  {
    LibraryConnection connection(library.path());
    connection.exec(std::string(testing::kVersion2Schema) + noteRow(1));
    head = connection.commit();
  }
  // Forty hex digits for the working catalog, a colon at index 40, then the head commit or the
  // word unborn. Hence substr(0, 40) is the catalog, substr(41) the head, and substr(40) the head
  // with its colon.
  const std::regex form("^[0-9a-f]{40}:([0-9a-f]{40}|unborn)$");
  const FolderState before = folderState(library.folder());
  const std::string committed = fingerprintOf(library.url());
  EXPECT_TRUE(std::regex_match(committed, form)) << committed;
  EXPECT_EQ(committed.substr(41), head);
  // Asking again must give the same text, and the folder comparison after it shows that two
  // readings wrote nothing.
  EXPECT_EQ(fingerprintOf(library.url()), committed);
  EXPECT_EQ(folderState(library.folder()), before);

  // An uncommitted edit changes the catalog part only.
  {
    LibraryConnection connection(library.path());
    // No commit() follows, so the row stays in the working catalog after the connection closes.
    connection.exec(noteRow(2));
  }
  const std::string edited = fingerprintOf(library.url());
  EXPECT_TRUE(std::regex_match(edited, form)) << edited;
  EXPECT_NE(edited.substr(0, 40), committed.substr(0, 40));
  EXPECT_EQ(edited.substr(40), committed.substr(40));

  // Committing it moves the head; the catalog stays what the edit made it.
  std::string next;
  {
    LibraryConnection connection(library.path());
    // A new connection commits what the previous one left uncommitted; no SQL runs in between, so
    // the catalog part has no reason to change.
    next = connection.commit("second");
  }
  const std::string recommitted = fingerprintOf(library.url());
  EXPECT_EQ(recommitted.substr(0, 40), edited.substr(0, 40));
  EXPECT_EQ(recommitted.substr(41), next);
}

// What a receiver of the checked rows was handed.
class CheckedRows final : public CheckedNotesReceiver {
 public:
  struct Row {
    std::vector<std::optional<std::string>> columns;
    document::SemanticDocument document;
  };
  void checked(const std::vector<LibraryFileReader::Column>& row, CheckedNote note) override {
    // Copies the columns into strings of its own and moves the document in, so the recorded rows
    // outlive the call and can be inspected after validation.
    rows.push_back({{row.begin(), row.end()}, std::move(note.document)});
  }
  void readFrom(std::optional<std::string> from) override { catalog = std::move(from); }

  std::vector<Row> rows;
  // Two levels: the outer one tells whether readFrom() was called at all, the inner one whether it
  // was given a catalog.
  std::optional<std::optional<std::string>> catalog;  // absent: never told
};

// A receiver is handed every row of a current library as the row check read it, with the document
// it decoded and the working catalog the rows came from; nothing of a version-1 library. It changes
// nothing of the outcome: a later row that fails fails the validation as it would without one.
TEST(LibraryRecoveryValidator, HandsTheRowsItCheckedToAReceiver) {
  const std::string v2 = testing::kVersion2Schema;
  TemporaryLibrary library;
  {
    LibraryConnection connection(library.path());
    // Three rows made to differ: note 2 is the only archived one, and note 3 stores its update
    // time as a BLOB, which SQLite keeps as such even in a TEXT column.
    connection.exec(v2 + noteRow(1) + noteRow(2, "'2024-06-01T00:00:00Z'") +
                    v2Row(quoted(storedNoteID(3)), validDocument(3), "'2024-05-06T07:08:09Z'",
                          "CAST('2024-05-06T07:08:09Z' AS BLOB)"));
    connection.commit();
    connection.exec(noteRow(4));  // uncommitted: the working catalog holds it
  }
  CheckedRows received;
  EXPECT_EQ(LibraryRecoveryValidator::validate(library.url(), {}, &received).noteCount, 4);
  ASSERT_TRUE(received.catalog && *received.catalog);
  // The receiver's catalog is the same value as the first part of the fingerprint, so the two can
  // be compared to tell whether the library has changed since the rows were read.
  EXPECT_EQ(**received.catalog, fingerprintOf(library.url()).substr(0, 40));
  ASSERT_EQ(received.rows.size(), 4u);
  for (const CheckedRows::Row& row : received.rows) {
    ASSERT_EQ(row.columns.size(), 6u);
    // Decodes the stored text a second time, independently, to show that the document handed over
    // belongs to the row it came with.
    const auto stored = document::SemanticDocumentCodec::decodeStored(*row.columns[1]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(row.document, *stored) << *row.columns[0];
    const bool second = *row.columns[0] == storedNoteID(2);
    // Column 4 is the archive time, absent when the stored value is NULL; of the four rows only
    // note 2 has one.
    EXPECT_EQ(row.columns[4].has_value(), second) << *row.columns[0];
    // The sixth column is "1" just for note 3, the row with the BLOB update time, and "0" for the
    // others.
    EXPECT_EQ(row.columns[5], *row.columns[0] == storedNoteID(3) ? "1" : "0") << *row.columns[0];
  }

  TemporaryLibrary older;
  {
    LibraryConnection connection(older.path());
    connection.exec(testing::kVersion1Schema + std::string("INSERT INTO notes VALUES ('") + storedNoteID(1) +
                    "', 'plain', '2024-05-06 07:08:09', '2024-05-06T07:08:09Z')");
    connection.commit();
  }
  CheckedRows none;
  EXPECT_EQ(LibraryRecoveryValidator::validate(older.url(), {}, &none).schemaVersion, 1);
  EXPECT_TRUE(none.rows.empty());
  // The outer optional is empty: for a version-1 library readFrom() is not called at all, not even
  // with nullopt.
  EXPECT_FALSE(none.catalog);

  TemporaryLibrary damaged;
  {
    LibraryConnection connection(damaged.path());
    connection.exec(v2 + noteRow(1) + noteRow(2) + "UPDATE notes SET document = '{' WHERE id = '" + storedNoteID(2) + "';");
    connection.commit();
  }
  CheckedRows partial;
  try {
    LibraryRecoveryValidator::validate(damaged.url(), {}, &partial);
    ADD_FAILURE() << "validated a broken document";
  } catch (const LibraryValidationFailure& failure) {
    // Validates the same file again without a receiver; the diagnosis must not depend on whether
    // one is listening.
    EXPECT_EQ(failure.diagnosis(), diagnosisOfValidation(damaged.url()));
    EXPECT_EQ(failure.diagnosis(), D::corruption(C::document));
    EXPECT_TRUE(std::holds_alternative<document::SemanticDocumentError>(failure.cause()));
  }
  // After a failed row no catalog is announced, although earlier rows may already have been handed
  // over. Having received rows therefore does not mean the check was completed.
  EXPECT_FALSE(partial.catalog);
}

// A library of several hundred notes: the row check reads it in batches and decodes each batch's
// documents beside the reading. The rows are judged in the table's order all the same: of two damaged
// rows the earlier is reported, whether they share a batch or not, with a receiver (several decoding
// threads) or without, and the receiver is handed exactly the rows before it, in order.
TEST(LibraryRecoveryValidator, TheFirstDamagedRowInTheTablesOrderIsReported) {
  constexpr int kNotes = 300;
  // Returns one complete statement with its semicolon, so two kinds of damage can simply be
  // concatenated. UPDATE alters the row in place and leaves the order of the table as it was.
  const auto brokenDocument = [](int n) {
    return "UPDATE notes SET document = '{' WHERE id = '" + storedNoteID(n) + "';";
  };
  const auto brokenTime = [](int n) {
    return "UPDATE notes SET created_at = 'yesterday' WHERE id = '" + storedNoteID(n) + "';";
  };
  struct Case {
    const char* name;
    std::string damage;
    int firstDamaged;  // 0: none
    std::optional<D> diagnosis;
  };
  // The names take row 128 for the last of a batch. The expected results depend only on which
  // damaged row comes first, so they hold for another batch size too, but the pairs might then no
  // longer sit on either side of a boundary.
  const Case cases[] = {
      {"no damage", "", 0, std::nullopt},
      {"a document, then a time in the same batch", brokenDocument(150) + brokenTime(151), 150,
       D::corruption(C::document)},
      {"a time, then a document in the same batch", brokenTime(150) + brokenDocument(151), 150,
       D::corruption(C::timestamp)},
      {"a document at a batch's end, then a time", brokenDocument(128) + brokenTime(129), 128,
       D::corruption(C::document)},
      {"a time early, then a document batches later", brokenTime(20) + brokenDocument(290), 20,
       D::corruption(C::timestamp)},
      {"a document early, then a time batches later", brokenDocument(20) + brokenTime(290), 20,
       D::corruption(C::document)},
      {"the last row's document", brokenDocument(kNotes), kNotes, D::corruption(C::document)},
  };
  std::string notes = testing::kVersion2Schema;
  // Inserted in ascending order, so note n is the nth row of the table, which the index arithmetic
  // below relies on.
  for (int n = 1; n <= kNotes; ++n) notes += noteRow(n);
  for (const Case& c : cases) {
    TemporaryLibrary library;
    {
      LibraryConnection connection(library.path());
      connection.exec(notes + c.damage);
      connection.commit();
    }
    EXPECT_EQ(diagnosisOfValidation(library.url()), c.diagnosis) << c.name;
    CheckedRows received;
    // Stays empty when validation passes, so it compares directly with the case's diagnosis, which
    // is nullopt for no damage.
    std::optional<D> withReceiver;
    try {
      EXPECT_EQ(LibraryRecoveryValidator::validate(library.url(), {}, &received).noteCount, kNotes) << c.name;
    } catch (const LibraryValidationFailure& failure) {
      withReceiver = failure.diagnosis();
    }
    EXPECT_EQ(withReceiver, c.diagnosis) << c.name;
    // The rows ahead of the first damaged one: 127 when row 128 is broken, 299 for the last row,
    // and all 300 when nothing is.
    const int passed = c.firstDamaged == 0 ? kNotes : c.firstDamaged - 1;
    // Must be an ASSERT, because the loop indexes up to passed - 1. An exact count also rules out
    // rows handed over from beyond the damage.
    ASSERT_EQ(received.rows.size(), static_cast<std::size_t>(passed)) << c.name;
    for (int n = 1; n <= passed; ++n) {
      const CheckedRows::Row& row = received.rows[static_cast<std::size_t>(n - 1)];
      ASSERT_EQ(row.columns[0], storedNoteID(n)) << c.name;
      const auto stored = document::SemanticDocumentCodec::decodeStored(*row.columns[1]);
      ASSERT_TRUE(stored) << c.name;
      EXPECT_EQ(row.document, *stored) << c.name << " " << n;
    }
  }
}

TEST(LibraryRecoveryValidator, FingerprintFailuresAreValidationFailures) {
  TemporaryLibrary missing;
  try {
    fingerprintOf(missing.url());
    ADD_FAILURE() << "fingerprinted a missing file";
  } catch (const LibraryValidationFailure& failure) {
    // The same diagnosis that validate() gives for a missing file, so callers can handle both
    // alike.
    EXPECT_EQ(failure.diagnosis(), D::operational(LibraryOperationalFailure::io));
  }
  // Fingerprinting must not create the file it fails to find, any more than validating does.
  EXPECT_TRUE(QDir(missing.folder()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  try {
    fingerprintOf(QUrl("https://example.invalid/notes.vaskmere"));
    ADD_FAILURE() << "fingerprinted a web address";
  } catch (const LibraryValidationFailure& failure) {
    EXPECT_EQ(failure.diagnosis(), D::unknown());
  }
}

}  // namespace
}  // namespace pallimer
