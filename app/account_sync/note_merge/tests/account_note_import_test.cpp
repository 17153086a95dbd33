// The import of one notes library into another: what is written in which of the two commits, what
// stays untouched, and that a bad row anywhere stops the import before any write.
#include <gtest/gtest.h>

#include "app/account_sync/note_merge/account_note_import.h"
#include "app/account_sync/note_merge/tests/note_merge_fixture.h"
#include "app/note_database/tests/library_fixture.h"
#include "document/semantic_document_error.h"

namespace pallimer::testing {
namespace {

class NoteImportTest : public ::testing::Test {
 protected:
  static void library(const std::string& path, const std::vector<Values>& rows) {
    NoteDatabase database(path);
    putRows(database.db(), rows);
    if (!rows.empty()) commitAll(database.db(), "Rows");
  }
  std::optional<std::string> importNotes() { return AccountNoteImport::importNotes(source, target); }
  std::vector<Vaskmere::Row> targetRows() {
    NoteDatabase database(target);
    return noteRows(database.db());
  }
  std::vector<std::string> targetMessages() {
    NoteDatabase database(target);
    return commitMessages(database.db());
  }
  std::optional<std::string> targetHead() {
    NoteDatabase database(target);
    return headOf(database.db());
  }

  LibraryFolder folder;
  std::string source = folder.path("source.vaskmere");
  std::string target = folder.path("target.vaskmere");
};

TEST_F(NoteImportTest, NothingToBringWritesNothing) {
  const std::vector<Values> rows = {noteRow(1, "one", kLater), noteRow(2, "two", kLater, kLater)};
  struct Case {
    const char* name;
    std::vector<Values> source;
    std::vector<Values> target;
  };
  const Case cases[] = {
      {"an identical source", rows, rows},
      {"an empty source", {}, rows},
      {"a document in another normal form", {noteRow(1, "caf\u00e9", kLater)}, {noteRow(1, "cafe\u0301", kLater)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(source);
    std::filesystem::remove(target);
    library(source, c.source);
    library(target, c.target);
    const auto head = targetHead();
    const auto before = targetRows();
    EXPECT_EQ(importNotes(), std::nullopt);
    EXPECT_EQ(targetHead(), head);
    EXPECT_EQ(targetRows(), before);
  }
}

TEST_F(NoteImportTest, AnEmptyTargetTakesEveryRowInOneCommit) {
  const std::vector<Values> rows = {noteRow(1, "one", kLater), noteRow(2, "two", kEarlier, kLater)};
  library(source, rows);
  library(target, {});
  const auto hash = importNotes();
  ASSERT_TRUE(hash);
  EXPECT_EQ(targetHead(), hash);
  EXPECT_EQ(targetRows(), (std::vector<Vaskmere::Row>(rows.begin(), rows.end())));
  const auto messages = targetMessages();
  EXPECT_EQ(messages.front(), AccountNoteImport::kImportMessage);
  EXPECT_EQ(std::string(AccountNoteImport::kImportMessage), "Import this device\xE2\x80\x99s local notes");
  EXPECT_EQ(countOf(messages, AccountNoteImport::kResolveMessage), 0u);
}

TEST_F(NoteImportTest, TheLaterWriteOfEachNoteEndsInTheTarget) {
  // Note 1: the source is later. Note 2: the target is later. Note 3: only in the target. Note 4:
  // only in the source. Note 5: the same instant, the source with a fraction: the target's ":09Z"
  // is the greater text. Note 6: a tie the source's archive wins. Note 7: the source's id in upper
  // case, the target's in lower case.
  Values upper7 = noteRow(7, "seven from source", kLater);
  Values lower7 = noteRow(7, "seven", kEarlier);
  upper7[0] = "0000000A-0000-0000-0000-000000000007";
  lower7[0] = "0000000a-0000-0000-0000-000000000007";
  library(source, {noteRow(1, "one from source", kLater), noteRow(2, "two from source", kEarlier),
                   noteRow(4, "four", kEarlier), noteRow(5, "five", "2024-02-01T10:00:09.000Z"),
                   noteRow(6, "six", kLater, kEarlier), upper7});
  library(target, {noteRow(1, "one", kEarlier), noteRow(2, "two", kLater), noteRow(3, "three", kEarlier),
                   noteRow(5, "five", kLater), noteRow(6, "six", kLater), lower7});
  const auto hash = importNotes();
  ASSERT_TRUE(hash);
  EXPECT_EQ(targetHead(), hash);
  Values imported7 = upper7;
  imported7[0] = lower7[0];
  EXPECT_EQ(targetRows(), (std::vector<Vaskmere::Row>{
                              noteRow(1, "one from source", kLater), noteRow(2, "two", kLater),
                              noteRow(3, "three", kEarlier), noteRow(4, "four", kEarlier),
                              noteRow(5, "five", kLater), noteRow(6, "six", kLater, kEarlier), imported7}));
  const auto messages = targetMessages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], AccountNoteImport::kResolveMessage);
  EXPECT_EQ(messages[1], AccountNoteImport::kImportMessage);

}

TEST_F(NoteImportTest, NotesInEveryTimestampFormTheNoteDatabaseReadsAreImportedByTheirInstant) {
  // Older libraries hold spaced forms that the note database still reads. Each source note is
  // written at 10:00:07 UTC in one form: later than the target's note 1, earlier than its note 2,
  // and every spaced form sorts below the internet form by its bytes.
  const char* const forms[] = {
      "2024-02-01T10:00:07Z",
      "2024-02-01T12:00:07+02:00",
      "2024-02-01 12:00:07.25+02:00",
      "2024-02-01 10:00:07.123456Z",
      "2024-02-01 10:00:07.123",
      "2024-02-01 10:00:07",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    std::filesystem::remove(source);
    std::filesystem::remove(target);
    Values one = noteRow(1, "one from source", form);
    Values two = noteRow(2, "two from source", form);
    one[2] = form;
    two[2] = form;
    library(source, {one, two});
    library(target, {noteRow(1, "one", kEarlier), noteRow(2, "two", kLater)});
    NoteDatabase readable(source);
    ASSERT_EQ(readable.loadNotes().size(), 2u);
    ASSERT_TRUE(importNotes());
    EXPECT_EQ(targetRows(), (std::vector<Vaskmere::Row>{one, noteRow(2, "two", kLater)}));
  }
}

TEST_F(NoteImportTest, DocumentBytesArriveUnchanged) {
  const std::vector<Values> rows = {noteRow(1, "quote \\\" back\\\\slash \\n line \u00e9\u4e2d \xF0\x9F\x98\x80", kLater),
                                    noteRow(2, "it's", kLater)};
  library(source, rows);
  library(target, {});
  ASSERT_TRUE(importNotes());
  EXPECT_EQ(targetRows(), (std::vector<Vaskmere::Row>(rows.begin(), rows.end())));
}

TEST_F(NoteImportTest, ABadRowOnEitherSideStopsTheImportBeforeAnyWrite) {
  Values badTime = noteRow(3, "bad", kLater);
  badTime[3] = "yesterday";
  Values badID = noteRow(3, "bad", kLater);
  badID[0] = "note-3";
  Values badDocument = noteRow(3, "bad", kLater);
  badDocument[1] = "{";
  // With a bad row on both sides the source's failure is the one reported, as when the target is
  // read only after the source.
  struct Case {
    const char* name;
    std::optional<Values> badInSource;
    std::optional<Values> badInTarget;
    bool codec;
  };
  const Case cases[] = {
      {"source updated_at", badTime, std::nullopt, false},
      {"source id", badID, std::nullopt, false},
      {"source document", badDocument, std::nullopt, true},
      {"target updated_at", std::nullopt, badTime, false},
      {"target document", std::nullopt, badDocument, true},
      {"source document, target updated_at", badDocument, badTime, true},
      {"source updated_at, target document", badTime, badDocument, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(source);
    std::filesystem::remove(target);
    std::vector<Values> sourceRows = {noteRow(1, "one", kLater), noteRow(2, "two", kLater)};
    std::vector<Values> targetRowsBefore = {noteRow(1, "old", kEarlier)};
    if (c.badInSource) sourceRows.push_back(*c.badInSource);
    if (c.badInTarget) targetRowsBefore.push_back(*c.badInTarget);
    library(source, sourceRows);
    library(target, targetRowsBefore);
    const auto head = targetHead();
    const auto before = targetRows();
    if (c.codec) {
      EXPECT_THROW(importNotes(), document::SemanticDocumentError);
    } else {
      try {
        importNotes();
        ADD_FAILURE() << "imported";
      } catch (const AccountNoteImportFailure& failure) {
        EXPECT_EQ(failure, AccountNoteImportFailure::malformedRow());
      }
    }
    EXPECT_EQ(targetHead(), head);
    EXPECT_EQ(targetRows(), before);
  }
}

TEST_F(NoteImportTest, AMissingOrBusyTargetChangesNothing) {
  library(source, {noteRow(1, "one", kLater)});
  EXPECT_THROW(importNotes(), NoteDatabase::Failure);
  library(target, {});
  const auto head = targetHead();
  NoteDatabase holder(target);
  holder.db().execute("BEGIN IMMEDIATE");
  EXPECT_THROW(importNotes(), Vaskmere::Error);
  holder.db().execute("ROLLBACK");
  EXPECT_EQ(targetHead(), head);
  EXPECT_TRUE(targetRows().empty());
}

}  // namespace
}  // namespace pallimer::testing
