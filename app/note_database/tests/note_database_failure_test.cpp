/*
 * Pins the message of each failure case listed here and the rules of equality between failures.
 * The texts are compared whole, so changing a word, a code's place or the case of an id in a
 * message breaks the test.
 */
#include <gtest/gtest.h>

#include "app/library_backup/note_database_failure.h"

namespace pallimer {
namespace {

TEST(NoteDatabaseFailure, TextsOfEveryCase) {
  // The id is parsed from lowercase, while the messages below expect it in uppercase.
  const document::Uuid id = *document::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
  VaskmereSyncError sync;
  // Code 1 is the operation that the expected text names "fetch".
  sync.operation = VaskmereSyncOperation::fromCode(1);
  sync.sqliteCode = 14;
  sync.message = "sync failed";
  struct Case {
    NoteDatabaseFailure failure;
    const char* text;
  };
  const Case cases[] = {
      {NoteDatabaseFailure::Sql{"legacy notes table has unsupported columns"},
       "vaskmere: legacy notes table has unsupported columns"},
      {NoteDatabaseFailure::Sqlite{2067, "UNIQUE constraint failed: notes.id"},
       "vaskmere (2067): UNIQUE constraint failed: notes.id"},
      {sync, "vaskmere sync fetch failed (SQLite 14): sync failed"},
      {NoteDatabaseFailure::UnsupportedSchema{3}, "Unsupported notes schema version 3; this app supports 2"},
      {NoteDatabaseFailure::MalformedRow{"created_at"}, "Malformed note row: created_at"},
      {NoteDatabaseFailure::OpaqueDocumentConflict{id},
       "Refusing to overwrite opaque note document 0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D."},
      {NoteDatabaseFailure::MissingLifecycleTarget{id},
       "Lifecycle target 0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D does not exist."},
      {NoteDatabaseFailure::InvalidSchemaVersion{}, "The notes database has a missing or invalid schema version."},
  };
  // EXPECT_STREQ compares the characters; a plain comparison of the two C strings would compare
  // pointers.
  for (const Case& c : cases) EXPECT_STREQ(c.failure.what(), c.text);
}

TEST(NoteDatabaseFailure, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(NoteDatabaseFailure(NoteDatabaseFailure::UnsupportedSchema{3}),
            NoteDatabaseFailure(NoteDatabaseFailure::UnsupportedSchema{3}));
  EXPECT_NE(NoteDatabaseFailure(NoteDatabaseFailure::UnsupportedSchema{3}),
            NoteDatabaseFailure(NoteDatabaseFailure::UnsupportedSchema{4}));
  // Both hold the same payload "a", so only the case can make them unequal.
  EXPECT_NE(NoteDatabaseFailure(NoteDatabaseFailure::Sql{"a"}), NoteDatabaseFailure(NoteDatabaseFailure::MalformedRow{"a"}));
}

}  // namespace
}  // namespace pallimer
