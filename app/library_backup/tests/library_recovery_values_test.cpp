/*
 * Checks how a file stamp is taken from a real file, and how stamps and recovery journals survive
 * a trip through JSON. The stamp tests work in a temporary folder and compare stamps taken before
 * and after a change to one path. The JSON tests encode a value, decode it and expect an equal
 * one, then hand the decoders text they must refuse with LibraryRecordDecodingError. The journal
 * cases start from one sample; ReaderRules edits its encoded text by searching for literal
 * fragments, so the sample's values and those fragments must change together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_backup_metadata.h"
#include "app/library_backup/library_file_stamp.h"
#include "app/library_backup/library_recovery_journal.h"
#include "document/json_reader.h"
#include "library_fixture.h"

namespace pallimer {
namespace {

// Text that does not parse raises the same exception type that the refused stamps below are
// expected to raise, so those literals must stay well-formed JSON to exercise the field rules.
LibraryFileStamp stampFromJSON(const std::string& json) {
  const auto read = document::readJSON(json);
  if (!read) throw LibraryRecordDecodingError("not JSON");
  return LibraryFileStamp::fromJSON(read->root);
}

std::string stampJSON(const LibraryFileStamp& stamp) {
  document::JSONWriter writer;
  stamp.writeJSON(writer);
  return writer.text();
}

using testing::writeFile;

TEST(LibraryFileStamp, ReadRefusesWhatIsNotARegularFile) {
  QTemporaryDir dir;
  const QString file = dir.filePath("file");
  writeFile(file, "bytes");
  // The link leads to an existing regular file, so a reader that followed it would succeed; the
  // refusal has to come from the link itself.
  ASSERT_EQ(::symlink(file.toLocal8Bit().constData(), dir.filePath("link").toLocal8Bit().constData()), 0);
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
  struct Case {
    const char* name;
    LibraryBackupFailure expected;
  } cases[] = {
      {"link", LibraryBackupFailure(LibraryBackupFailure::Kind::unsafePath)},
      {"folder", LibraryBackupFailure(LibraryBackupFailure::Kind::unsafePath)},
      {"missing", LibraryBackupFailure::posix(ENOENT)},
  };
  for (const auto& c : cases) {
    try {
      LibraryFileStamp::read(QUrl::fromLocalFile(dir.filePath(c.name)));
      ADD_FAILURE() << c.name << " was stamped";
    } catch (const LibraryBackupFailure& failure) {
      EXPECT_EQ(failure, c.expected) << c.name;
    }
  }
  const auto stamp = LibraryFileStamp::read(QUrl::fromLocalFile(file));
  EXPECT_EQ(stamp.size, 5);
}

TEST(LibraryFileStamp, RewritingInPlaceOrReplacingByRenameChangesTheStamp) {
  QTemporaryDir dir;
  const QString file = dir.filePath("file");
  writeFile(file, "aaaa");
  const auto before = LibraryFileStamp::read(QUrl::fromLocalFile(file));
  // Same size, later modification time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {before.seconds + 5, 0}};
  // The write comes before utimensat because writing sets the modification time to now. Setting it
  // five seconds past the first stamp afterwards makes the difference independent of clock
  // resolution; UTIME_OMIT leaves the access time alone.
  writeFile(file, "bbbb");
  ASSERT_EQ(::utimensat(AT_FDCWD, file.toLocal8Bit().constData(), times, 0), 0);
  const auto rewritten = LibraryFileStamp::read(QUrl::fromLocalFile(file));
  EXPECT_EQ(rewritten.inode, before.inode);
  EXPECT_EQ(rewritten.size, before.size);
  EXPECT_NE(rewritten, before);

  // Both files exist at once before the rename, so they cannot share an inode number. Deleting and
  // recreating the file could reuse the old one.
  writeFile(dir.filePath("other"), "bbbb");
  ASSERT_EQ(::rename(dir.filePath("other").toLocal8Bit().constData(), file.toLocal8Bit().constData()), 0);
  const auto replaced = LibraryFileStamp::read(QUrl::fromLocalFile(file));
  EXPECT_NE(replaced.inode, rewritten.inode);
  EXPECT_NE(replaced, rewritten);
}

TEST(LibraryFileStamp, JSONRoundTripsExactlyAndRequiresEveryKey) {
  // 2^53 + 1 is the first integer a double cannot hold: read through one, 9007199254740993 would
  // come back as 9007199254740992. The device has its top bit set and must come out negative.
  const LibraryFileStamp stamp{widenedDevice(0x8000000000000001ULL), (1ULL << 53) + 1, 4096, -3, 999999999};
  EXPECT_LT(stamp.device, 0);
  EXPECT_EQ(stampFromJSON(stampJSON(stamp)), stamp);
  EXPECT_EQ(stampFromJSON(stampJSON({0, std::numeric_limits<std::uint64_t>::max(), 0, 0, 0})).inode,
            std::numeric_limits<std::uint64_t>::max());
  // Keys arrive in reverse order with an unknown one added, so fields are matched by name and not
  // by position.
  EXPECT_EQ(stampFromJSON(R"({"nanoseconds":1,"seconds":2,"size":3,"inode":4,"device":5,"extra":true})"),
            (LibraryFileStamp{5, 4, 3, 2, 1}));
  // In turn: a missing key, a negative inode, a fractional size and a number given as a string.
  const char* refused[] = {
      R"({"device":5,"inode":4,"size":3,"seconds":2})",
      R"({"device":5,"inode":-4,"size":3,"seconds":2,"nanoseconds":1})",
      R"({"device":5,"inode":4,"size":3.5,"seconds":2,"nanoseconds":1})",
      R"({"device":"5","inode":4,"size":3,"seconds":2,"nanoseconds":1})",
  };
  for (const char* json : refused) EXPECT_THROW(stampFromJSON(json), LibraryRecordDecodingError) << json;
}

// Leaves the phase, the originals and the optional fields at their defaults; ReaderRules expects
// these to encode as "prepared" and an empty object.
LibraryRecoveryJournal sampleJournal() {
  LibraryRecoveryJournal journal;
  journal.attempt = *document::Uuid::parse("0F6A2C1E-5B7D-4E0A-9C3B-1D2E3F405162");
  journal.incident = *document::Uuid::parse("A1B2C3D4-E5F6-4789-8ABC-DEF012345678");
  journal.identity = {"local:notes.vaskmere", "notes.vaskmere", std::nullopt};
  journal.kind = LibraryCorruption::noteIdentity;
  journal.capturedAt = fromSecondsSinceRecordEpoch(12.5);
  journal.originalStamp = {1, 2, 3, 4, 5};
  journal.candidateDigest = std::string(64, 'a');
  journal.candidateFingerprint = "fingerprint";
  return journal;
}

TEST(LibraryRecoveryJournal, RoundTripsEveryShape) {
  LibraryRecoveryJournal remote = sampleJournal();
  remote.identity.account = AccountKey{"prod", "user"};
  remote.applicationSchemaVersion = 2;
  remote.applicationVersion = "1.2";
  remote.applicationBuild = "42";
  remote.installStamp = LibraryFileStamp{-7, (1ULL << 53) + 3, 9, 8, 7};
  remote.remoteRoute = AccountRoute{AccountKey{"prod", "user"}, "route", 3};
  // A negative time lies before the record epoch. The fractions used here are exact in binary, so
  // equality after decoding is a fair demand.
  remote.remoteDownloadedAt = fromSecondsSinceRecordEpoch(-1.25);
  remote.remoteRegistryGeneration = std::numeric_limits<std::uint64_t>::max();
  remote.remoteRegistryRoute = AccountRoute{AccountKey{"prod", "user"}, "old-route", -2};
  remote.originals = {{"notes.vaskmere", std::string(64, 'b')}, {"notes.vaskmere-wal", std::string(64, 'c')}};
  remote.phase = LibraryRecoveryPhase::installed;
  LibraryRecoveryJournal local = sampleJournal();
  local.backupCapturedAt = fromSecondsSinceRecordEpoch(100.75);
  for (const auto& journal : {sampleJournal(), local, remote}) {
    EXPECT_EQ(LibraryRecoveryJournal::decode(journal.encode()), journal) << journal.encode();
  }
}

TEST(LibraryRecoveryJournal, ReaderRules) {
  const std::string base = sampleJournal().encode();
  // Drops the closing brace and appends members, so {"a":1} with the tail "b":2 becomes
  // {"a":1,"b":2}. This needs the encoded text to end in the brace itself.
  auto withTail = [&](const std::string& tail) { return base.substr(0, base.size() - 1) + "," + tail + "}"; };
  // Null reads as absent; unknown keys are ignored; a zero date is the record epoch.
  const auto nulls = LibraryRecoveryJournal::decode(withTail(R"("installStamp":null,"remoteRoute":null,"unknown":[1])"));
  EXPECT_EQ(nulls, sampleJournal());
  std::string zero = base;
  // 17 is the length of the searched text. If the fragment is missing, find returns npos and
  // replace throws, so the test cannot pass on unedited text.
  zero.replace(zero.find("\"capturedAt\":12.5"), 17, "\"capturedAt\":0");
  EXPECT_EQ(LibraryRecoveryJournal::decode(zero).capturedAt, kRecordEpoch);

  // Each edit breaks one rule. The generation 18446744073709551616 is 2^64, one more than the
  // largest value RoundTripsEveryShape accepts.
  struct Case {
    const char* name;
    std::string json;
  } refused[] = {
      {"unknown phase", [&] { std::string s = base; s.replace(s.find("\"prepared\""), 10, "\"finished\""); return s; }()},
      {"unknown kind", [&] { std::string s = base; s.replace(s.find("\"noteIdentity\""), 14, "\"other\""); return s; }()},
      {"no originals", [&] { std::string s = base; s.replace(s.find("\"originals\":{}"), 14, "\"x\":{}"); return s; }()},
      {"generation beyond 64 bits", withTail(R"("remoteRegistryGeneration":18446744073709551616)")},
      {"not JSON", "{"},
  };
  for (const auto& c : refused) EXPECT_THROW(LibraryRecoveryJournal::decode(c.json), LibraryRecordDecodingError) << c.name;
}

}  // namespace
}  // namespace pallimer
