/*
 * Checks how rows of the notes table become notes and back: which stored timestamps load, which
 * error a bad row gives, what saving keeps of a time, and in which order notes are listed. The
 * tests put raw text into the library by SQL, then load it through NoteDatabase and compare the
 * notes or the text of the error. Raw rows need the tables to exist, so NoteDatabase has to open
 * the path once before the first insert.
 */
#include <gtest/gtest.h>

#include "app/note_database/note_database.h"
#include "document/semantic_document_codec.h"
#include "library_fixture.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;

// An operation that succeeds gives "no error", so a missing failure shows up as a plain text
// mismatch. Only std::exception is caught; anything else thrown fails the test by itself.
std::string failureText(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

class NoteRowsTest : public ::testing::Test {
 protected:
  std::string path() const { return folder_.path(); }
  // Writes one row as an older build or another program might have.
  void insertRow(std::string_view id, std::string_view created, std::string_view updated) {
    // The document is a well-formed one for note 1 whatever id the row gets, which leaves the id
    // and the times as the fields under test.
    const auto document =
        *document::SemanticDocumentCodec::encodeNew(document::SemanticDocument::legacy("x", noteID(1)));
    // The table is emptied first, so each case loads exactly one row. The values are pasted
    // between quotes without escaping and must not contain a single quote.
    executeSQL(path(), "DELETE FROM notes; INSERT INTO notes VALUES ('" + std::string(id) + "', '" + document + "', '" +
                           std::string(created) + "', '" + std::string(updated) + "', NULL)");
  }

  LibraryFolder folder_;
};

TEST_F(NoteRowsTest, ReadsEveryStoredTimestampFormAndRefusesOthers) {
  NoteDatabase{path()};  // a new library
  using std::chrono::microseconds;
  const document::NoteTime base = at("2024-05-06T07:08:09Z");
  struct Case {
    const char* created;
    std::optional<document::NoteTime> time;  // absent: the load fails
  };
  // 09:08:09+02:00 is 07:08:09 UTC, the same instant as base. A fraction is read in the form with
  // a space but refused in the form with a T, and 30 February is refused although its digits fit
  // the pattern.
  const Case cases[] = {
      {"2024-05-06T07:08:09Z", base},
      {"2024-05-06T09:08:09+02:00", base},
      {"2024-05-06 07:08:09", base},  // no zone: UTC
      {"2024-05-06 07:08:09.123", base + microseconds(123000)},
      {"2024-05-06 09:08:09.123456+02:00", base + microseconds(123456)},
      {"2024-05-06T07:08:09.5Z", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-02-30 07:08:09", std::nullopt},
  };
  for (const Case& c : cases) {
    insertRow(noteID(1).upperText(), c.created, "2024-05-06T07:08:09Z");
    if (!c.time) {
      EXPECT_EQ(failureText([&] { NoteDatabase(path()).loadNotes(); }), "Malformed note row: created_at") << c.created;
      continue;
    }
    const auto notes = NoteDatabase(path()).loadNotes();
    // An assertion, because notes[0] below would be out of range if nothing had loaded.
    ASSERT_EQ(notes.size(), 1u) << c.created;
    EXPECT_EQ(notes[0].createdAt, *c.time) << c.created;
  }
}

TEST_F(NoteRowsTest, MalformedRowsNameTheirField) {
  NoteDatabase{path()};  // a new library
  struct Case {
    const char* id;
    const char* created;
    const char* updated;
    const char* error;
  };
  // The second id has the right length and hyphens but ends in g, which is no hex digit. The empty
  // updated_at satisfies NOT NULL and still has to fail as a timestamp.
  const Case cases[] = {
      {"not-a-uuid", "2024-05-06T07:08:09Z", "2024-05-06T07:08:09Z", "Malformed note row: id"},
      {"00000000-0000-0000-0000-00000000000g", "2024-05-06T07:08:09Z", "2024-05-06T07:08:09Z",
       "Malformed note row: id"},
      {"00000000-0000-0000-0000-000000000001", "a word", "2024-05-06T07:08:09Z", "Malformed note row: created_at"},
      {"00000000-0000-0000-0000-000000000001", "2024-05-06T07:08:09Z", "", "Malformed note row: updated_at"},
  };
  for (const Case& c : cases) {
    insertRow(c.id, c.created, c.updated);
    EXPECT_EQ(failureText([&] { NoteDatabase(path()).loadAllNotes(); }), c.error) << c.id << " " << c.created;
  }
}

TEST_F(NoteRowsTest, SavedFractionsOfASecondReadBackAsWholeSeconds) {
  NoteDatabase db(path());
  document::Note note = textNote(1, "fraction");
  // One microsecond short of the next second: rounding to the nearest would store 07:08:10, so the
  // expected 07:08:09 shows that the fraction is cut off.
  note.createdAt += std::chrono::microseconds(999999);
  note.updatedAt += std::chrono::milliseconds(1);
  db.db().execute("BEGIN IMMEDIATE");
  db.syncUnlocked({note}, {});
  db.db().execute("COMMIT");
  EXPECT_EQ(db.loadNotes(), std::vector<document::Note>{textNote(1, "fraction")});
  EXPECT_EQ(querySQL(path(), "SELECT created_at, updated_at FROM notes"),
            (std::vector<Vaskmere::Row>{{"2024-05-06T07:08:09Z", "2024-05-06T07:08:09Z"}}));
}

TEST_F(NoteRowsTest, LoadsLiveNotesNewestFirstAndAllNotesWithArchived) {
  NoteDatabase db(path());
  const auto older = textNote(1, "older", "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z");
  const auto newer = textNote(2, "newer", "2024-01-01T00:00:00Z", "2024-02-01T00:00:00Z");
  const auto archived = textNote(3, "archived", "2024-01-01T00:00:00Z", "2024-03-01T00:00:00Z");
  // All three share one creation time, so the order expected below can come only from updatedAt.
  // They are saved oldest first, the reverse of that order.
  db.commitInitialContents({older, newer, archived}, {}, "Seed");
  executeSQL(path(),
             "UPDATE notes SET archived_at = '2024-03-02T00:00:00Z' WHERE id = '" + archived.id.upperText() + "'");
  EXPECT_EQ(db.loadNotes(), (std::vector<document::Note>{newer, older}));
  EXPECT_EQ(db.loadAllNotes(), (std::vector<document::Note>{archived, newer, older}));
}

TEST_F(NoteRowsTest, EngineLabelPiecesAndTheirFallback) {
  NoteDatabase db(path());
  EXPECT_EQ(db.engine(), "prolly");
  EXPECT_TRUE(db.version().starts_with("v")) << db.version();
  // With the connection closed, the two label getters fall back to "unknown" instead of throwing,
  // while loading and committing do throw.
  db.db().close();
  EXPECT_EQ(db.engine(), "unknown");
  EXPECT_EQ(db.version(), "unknown");
  EXPECT_EQ(failureText([&] { db.loadNotes(); }), "vaskmere (21): unknown error");
  EXPECT_EQ(failureText([&] { db.commitIfChanged("m"); }), "vaskmere (21): unknown error");
}

}  // namespace
}  // namespace pallimer
