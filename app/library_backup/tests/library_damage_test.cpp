// Damaged library files and the diagnoses they get. A damaged or missing chunk of the note tree or
// of the catalog must read as damaged storage, so that a restore is offered; a truncated file and a
// text file get the diagnoses of what their open reports.
//
// The chunk damage works on the engine's append log as stored: a chunk record is a tag byte 1, the
// chunk's 20-byte address (the first 20 bytes of the BLAKE3 of its body), a little-endian u32 body
// length and the body. A record is found by the text it holds and proven by its address.
#include <gtest/gtest.h>

#include <cstring>

#include <QFile>

#include <blake3.h>

#include "app/library_backup/library_recovery_validator.h"
#include "library_fixture.h"

namespace pallimer {
namespace {

using D = LibraryFailureDiagnosis;

constexpr qsizetype kAddressSize = 20;
constexpr qsizetype kLengthField = 1 + kAddressSize;
constexpr qsizetype kHeaderSize = kLengthField + 4;

std::optional<D> diagnosisOf(const QString& path) {
  try {
    LibraryRecoveryValidator::validate(QUrl::fromLocalFile(path));
    return std::nullopt;
  } catch (const LibraryValidationFailure& failure) {
    return failure.diagnosis();
  }
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

using testing::writeFile;

QByteArray address(const char* body, qsizetype length) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, body, static_cast<size_t>(length));
  QByteArray out(kAddressSize, '\0');
  blake3_hasher_finalize(&hasher, reinterpret_cast<uint8_t*>(out.data()), kAddressSize);
  return out;
}

struct ChunkRecord {
  qsizetype start;  // the tag byte
  qsizetype bodyLength;
};

// The last chunk record whose body holds needle.
std::optional<ChunkRecord> chunkHolding(const QByteArray& file, const QByteArray& needle) {
  for (qsizetype at = file.lastIndexOf(needle); at >= 0; at = at > 0 ? file.lastIndexOf(needle, at - 1) : -1) {
    for (qsizetype start = at - kHeaderSize; start >= 0; --start) {
      if (file[start] != 1) continue;
      std::uint32_t length = 0;
      std::memcpy(&length, file.constData() + start + kLengthField, 4);
      const qsizetype body = start + kHeaderSize;
      if (body + qsizetype(length) < at + needle.size() || body + qsizetype(length) > file.size()) continue;
      if (address(file.constData() + body, length) == file.mid(start + 1, kAddressSize)) return ChunkRecord{start, length};
    }
  }
  return std::nullopt;
}

enum class Damage {
  zeroed,   // the body's bytes are zero, its recorded address unchanged
  missing,  // the body is changed and filed under its new address: the old address names no chunk
};

QByteArray damaged(QByteArray file, const ChunkRecord& record, Damage damage) {
  char* body = file.data() + record.start + kHeaderSize;
  if (damage == Damage::zeroed) {
    std::memset(body, 0, static_cast<size_t>(record.bodyLength));
  } else {
    for (qsizetype i = 0; i < record.bodyLength; ++i) body[i] = static_cast<char>(~body[i]);
    const QByteArray moved = address(body, record.bodyLength);
    std::memcpy(file.data() + record.start + 1, moved.constData(), kAddressSize);
  }
  return file;
}

TEST(LibraryDamage, ADamagedOrMissingNoteTreeOrCatalogChunkIsDamagedStorage) {
  testing::TemporaryLibrary library;
  testing::writeVersion2Library(library.path(), 200);
  const QByteArray original = readFile(library.path());
  struct Case {
    const char* name;
    QByteArray needle;
    Damage damage;
  };
  const Case cases[] = {
      {"note-tree chunk zeroed", QByteArray::fromStdString(testing::storedNoteID(100)), Damage::zeroed},
      {"note-tree chunk missing", QByteArray::fromStdString(testing::storedNoteID(100)), Damage::missing},
      {"catalog chunk zeroed", "CREATE TABLE app_metadata", Damage::zeroed},
      {"catalog chunk missing", "CREATE TABLE app_metadata", Damage::missing},
  };
  for (const Case& c : cases) {
    const auto record = chunkHolding(original, c.needle);
    ASSERT_TRUE(record.has_value()) << c.name;
    const QString copy = library.folder() + "/copy.vaskmere";
    writeFile(copy, damaged(original, *record, c.damage));
    EXPECT_EQ(diagnosisOf(copy), D::corruption(LibraryCorruption::storage)) << c.name;
    QFile::remove(copy);
  }
  EXPECT_EQ(diagnosisOf(library.path()), std::nullopt);
}

TEST(LibraryDamage, TruncatedAndForeignFiles) {
  testing::TemporaryLibrary library;
  testing::writeVersion2Library(library.path(), 20);
  const QByteArray original = readFile(library.path());
  struct Case {
    const char* name;
    QByteArray bytes;
    std::optional<D> diagnosis;
  };
  // What is diagnosed of each: an empty file, a cut header and foreign bytes are no library (the
  // engine cannot open an empty file read-only, which is no fault of the disk), and a log cut in the
  // middle replays to its last complete commit, which is a valid library.
  const Case cases[] = {
      {"empty file", QByteArray(), D::unknown()},
      {"truncated to its first bytes", original.left(40), D::unknown()},
      {"truncated in the middle", original.left(original.size() / 2), std::nullopt},
      {"a text file", "These are my notes.\nNothing else.\n", D::unknown()},
  };
  for (const Case& c : cases) {
    const QString copy = library.folder() + "/copy.vaskmere";
    writeFile(copy, c.bytes);
    EXPECT_EQ(diagnosisOf(copy), c.diagnosis) << c.name;
    QFile::remove(copy);
  }
}

// The storage is checked beside the schema and the rows; when more than one of them fails, the
// diagnosis is the one of the first in the order schema, storage, rows, whichever ends first. The
// damage is a chunk of an older commit only, so the schema and the rows still read.
TEST(LibraryDamage, DamagedHistoryBesideOtherFailuresReportsTheFirstCheckInOrder) {
  const std::string okTime = "'2024-05-06T07:08:09Z'";
  const std::string badTime =
      "UPDATE notes SET created_at = 'yesterday' WHERE id = '" + testing::storedNoteID(2) + "';";
  const std::string badVersion = "UPDATE app_metadata SET value = 'two' WHERE key = 'schema_version';";
  struct Case {
    const char* name;
    bool damaged;
    std::string lastChange;  // besides the rewritten note
    std::optional<D> diagnosis;
  };
  const Case cases[] = {
      {"undamaged", false, "", std::nullopt},
      {"rows fail", false, badTime, D::corruption(LibraryCorruption::timestamp)},
      {"storage fails", true, "", D::corruption(LibraryCorruption::storage)},
      {"storage and rows fail", true, badTime, D::corruption(LibraryCorruption::storage)},
      {"schema and storage fail", true, badVersion, D::corruption(LibraryCorruption::schema)},
      {"schema, storage and rows fail", true, badVersion + badTime, D::corruption(LibraryCorruption::schema)},
  };
  const QByteArray formerText = "a sentence only the first commit holds";
  const std::string rewrite = "UPDATE notes SET document = '" + testing::documentJSON("rewritten", testing::storedNoteID(1)) +
                              "' WHERE id = '" + testing::storedNoteID(1) + "'";
  for (const Case& c : cases) {
    testing::TemporaryLibrary library;
    {
      testing::LibraryConnection connection(library.path());
      connection.exec(testing::kVersion2Schema);
      connection.exec("INSERT INTO notes VALUES ('" + testing::storedNoteID(1) + "', '" +
                      testing::documentJSON(formerText.toStdString(), testing::storedNoteID(1)) + "', " + okTime +
                      ", " + okTime + ", NULL)");
      connection.exec(testing::noteRow(2));
      connection.commit("first");
      connection.exec(rewrite);
      if (!c.lastChange.empty()) connection.exec(c.lastChange);
      connection.commit("second");
    }
    const QByteArray original = readFile(library.path());
    const auto record = chunkHolding(original, formerText);
    ASSERT_TRUE(record.has_value()) << c.name;
    if (c.damaged) writeFile(library.path(), damaged(original, *record, Damage::missing));
    // Repeated: which check ends first varies from one run to the next.
    for (int run = 0; run < 5; ++run) EXPECT_EQ(diagnosisOf(library.path()), c.diagnosis) << c.name;
  }
}

}  // namespace
}  // namespace pallimer
