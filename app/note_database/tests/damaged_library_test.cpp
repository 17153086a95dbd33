// A library the note database wrote, a few hundred notes saved and committed a few at a time, then
// damaged on disk, and what its validation makes of each kind of damage. Damage that later commits
// built on is damaged storage; a file cut short, or ending in zeros however many, is what a crash
// leaves mid-write (a file's new length can reach the disk before its data), and opens at its last
// complete commit as the engine's open promises.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include <QByteArray>
#include <QFile>

#include "app/library_backup/library_recovery_validator.h"
#include "app/library_backup/tests/diagnosis_printer.h"
#include "note_database_fixture.h"

namespace pallimer {
namespace {

using D = LibraryFailureDiagnosis;
using namespace pallimer::testing;

constexpr qsizetype kPage = 4096;
constexpr int kNotes = 300;
constexpr int kNotesPerCommit = 20;

std::optional<D> diagnosisOf(const std::string& path) {
  try {
    LibraryRecoveryValidator::validate(QUrl::fromLocalFile(QString::fromStdString(path)));
    return std::nullopt;
  } catch (const LibraryValidationFailure& failure) {
    return failure.diagnosis();
  }
}

QByteArray readBytes(const std::string& path) {
  QFile file(QString::fromStdString(path));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

void writeBytes(const std::string& path, const QByteArray& bytes) {
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray zeroedFrom(QByteArray bytes, qsizetype from) {
  std::memset(bytes.data() + from, 0, static_cast<size_t>(bytes.size() - from));
  return bytes;
}

TEST(DamagedLibrary, WhatValidationMakesOfEachKindOfDamage) {
  LibraryFolder folder;
  {
    NoteDatabase database(folder.path());
    for (int first = 1; first <= kNotes; first += kNotesPerCommit) {
      std::vector<document::Note> notes;
      for (int n = first; n < first + kNotesPerCommit; ++n) notes.push_back(textNote(n, "note " + std::to_string(n)));
      commitNotes(database, notes, "Edit notes");
    }
  }
  const QByteArray original = readBytes(folder.path());
  ASSERT_GT(original.size(), 16 * kPage);
  // The leaf that first held a note from the middle: a batch that later commits built on.
  const qsizetype inLeaf = original.indexOf(QByteArray::fromStdString(noteID(kNotes / 2).upperText()));
  ASSERT_GT(inLeaf, kPage);
  QByteArray flipped = original;
  flipped[inLeaf + 3] = static_cast<char>(flipped[inLeaf + 3] ^ 0x10);

  struct Case {
    const char* name;
    QByteArray bytes;
    std::optional<D> diagnosis;
  };
  const Case cases[] = {
      {"zeroed past its first 4 KiB", zeroedFrom(original, kPage), std::nullopt},
      {"its last 4 KiB zeroed", zeroedFrom(original, original.size() - kPage), std::nullopt},
      {"one byte flipped in a leaf", flipped, D::corruption(LibraryCorruption::storage)},
      {"truncated at 4 KiB", original.left(kPage), std::nullopt},
  };
  const std::string copy = folder.path("copy.vaskmere");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(copy, c.bytes);
    EXPECT_EQ(diagnosisOf(copy), c.diagnosis);
    QFile::remove(QString::fromStdString(copy));
  }
  EXPECT_EQ(diagnosisOf(folder.path()), std::nullopt);
}

}  // namespace
}  // namespace pallimer
