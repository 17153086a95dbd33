// Notes libraries for tests, made with SQL through the engine: a versioned file in a fresh
// temporary folder, the schemas of both versions, and rows with valid documents.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include "diagnosis_printer.h"

struct sqlite3;

namespace pallimer::testing {

// One read-write connection; created when missing.
class LibraryConnection {
 public:
  explicit LibraryConnection(const QString& path);
  ~LibraryConnection();
  LibraryConnection(const LibraryConnection&) = delete;
  LibraryConnection& operator=(const LibraryConnection&) = delete;

  // Runs every statement; fails the test on an error.
  void exec(const std::string& sql);
  // The first column of the first row, "" when there is none.
  std::string value(const std::string& sql);
  // Commits every change; returns the new commit hash.
  std::string commit(const std::string& message = "snapshot");
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

extern const char* const kVersion2Schema;
extern const char* const kVersion1Schema;

// The canonical JSON of a one-run document, ready to store.
std::string documentJSON(const std::string& text, const std::string& noteID);
// A fixed note id as the notes table stores it: the n-th of a sequence, upper case.
std::string storedNoteID(int n);
// "INSERT INTO notes ..." of a version-2 row with a valid document and timestamps.
std::string noteRow(int n, const std::string& archivedAt = "NULL");

class TemporaryLibrary {
 public:
  explicit TemporaryLibrary(const QString& fileName = "notes.vaskmere");
  QString folder() const { return dir_.path(); }
  QString path() const { return path_; }
  QUrl url() const { return QUrl::fromLocalFile(path_); }

 private:
  QTemporaryDir dir_;
  QString path_;
};

// Operations for the storages' hooks that do nothing and a capture that is always current.
QCoro::Task<void> nothing();
QCoro::Task<bool> stillCurrent();
// What sha256sum(1) prints for the file.
std::string sha256sum(const QString& path);
// Replaces the file's bytes; fails the test when it cannot be written.
void writeFile(const QString& path, const QByteArray& bytes);

// A committed version-2 library holding notes 1..count.
void writeVersion2Library(const QString& path, int count);
// The note ids of a library in order, comma-separated: what a restore must bring back.
std::string noteIDs(const QString& path);

}  // namespace pallimer::testing

namespace pallimer::testing {

// Copies the live library to destination with the engine's online backup of "main" in one step;
// fails the test on an error.
void onlineBackup(const QString& live, const QString& destination);

}  // namespace pallimer::testing

