/*
 * Checks how archived notes are listed and how, for notes that are blank now, the last document
 * with content is found in the commit history. Most tests write a history commit by commit, take a
 * snapshot of the library and ask the static fallbackDocuments to read that copy. The expected
 * documents are written out by hand, taken from lastNonEmptyDocument, which reads one note's whole
 * history, or both. The rest covers HistoryReadControl, which reports progress, carries a cancel
 * into a running read and announces the end once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "document/semantic_document_error.h"
#include "note_database_fixture.h"
#include "platform/async/cancellation.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;
using document::SemanticDocument;
using document::Uuid;
using Documents = std::unordered_map<Uuid, SemanticDocument>;

class ArchivedNotesTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<NoteDatabase>(folder_.path()); }

  // Takes a new snapshot on each call, so the read sees the library as it is at that moment. The
  // ids may repeat or be unknown, and control may be null.
  Documents fallback(const std::vector<Uuid>& ids, HistoryReadControl* control = nullptr) {
    const std::string copy = db_->historySnapshot();
    // Removes the copy on every way out, also when the read throws, as several tests expect it to.
    struct Remove {
      std::string path;
      ~Remove() { NoteDatabase::removeScratchCopy(path); }
    } remove{copy};
    return NoteDatabase::fallbackDocuments(ids, copy, control);
  }

  // Declared before db_, so it is destroyed after it: the database is closed before its folder
  // goes.
  LibraryFolder folder_;
  std::unique_ptr<NoteDatabase> db_;
};

TEST_F(ArchivedNotesTest, ArchivedNotesComeLatestFirstWithoutExcludedOnes) {
  commitNotes(*db_, {textNote(1, "one"), textNote(2, "two"), textNote(3, "three"), textNote(4, "live")}, "Seed");
  // Notes 1 and 3 get the same stamp and note 2 a later one, which makes the expected order 2, 1,
  // 3. Note 4 keeps a NULL archived_at and must not be listed.
  db_->db().execute(
      "UPDATE notes SET archived_at = '2024-02-01T00:00:00Z' WHERE id IN ('" + noteID(1).upperText() + "', '" +
      noteID(3).upperText() + "'); UPDATE notes SET archived_at = '2024-03-01T00:00:00Z' WHERE id = '" +
      noteID(2).upperText() + "'");
  const auto notes = db_->archivedNotes({});
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].note, textNote(2, "two"));
  EXPECT_EQ(notes[0].archivedAt, at("2024-03-01T00:00:00Z"));
  EXPECT_EQ(notes[1].note.id, noteID(1));  // equal stamps: by id
  EXPECT_EQ(notes[2].note.id, noteID(3));
  for (const auto& note : notes) EXPECT_FALSE(note.fallbackDocument);

  // Note 4 is live, so excluding it changes nothing; excluding note 2 leaves 1 and 3.
  const auto without = db_->archivedNotes({noteID(2), noteID(4)});
  ASSERT_EQ(without.size(), 2u);
  EXPECT_EQ(without[0].note.id, noteID(1));

  // A malformed row fails the read even when it is excluded.
  db_->db().execute("UPDATE notes SET created_at = 'yesterday' WHERE id = '" + noteID(2).upperText() + "'");
  try {
    db_->archivedNotes({noteID(2)});
    FAIL() << "an unreadable created_at must fail";
  } catch (const NoteDatabase::Failure& failure) {
    EXPECT_EQ(failure, NoteDatabase::Failure(NoteDatabase::Failure::MalformedRow{"archive created_at"}));
  }
}

TEST_F(ArchivedNotesTest, FallbackIsTheNearestDocumentWithContent) {
  // From the newest version back, note 1 reads "", "newer text", "old text"; note 3 reads blank,
  // opaque, "opaque soon"; note 5 reads "\n", "x". Note 2 holds a single space throughout, and
  // white space alone does not count as content.
  commitNotes(*db_,
              {textNote(1, "old text"), textNote(2, " "), textNote(3, "opaque soon"), textNote(4, "kept"),
               textNote(5, "x")},
              "Seed");
  commitNotes(*db_, {textNote(1, "newer text"), textNote(5, "\n")}, "Edit");
  commitStoredDocument(*db_, noteID(3), "'" + std::string(kOpaqueDocument) + "'", "Opaque");
  commitNotes(*db_, {textNote(1, "")}, "Empty");
  commitBlank(*db_, noteID(3), "Empty opaque");

  // Duplicates do not matter; a note whose every version is blank has none.
  const Documents documents = fallback({noteID(1), noteID(1), noteID(2), noteID(3), noteID(5), noteID(9)});
  Documents expected{{noteID(1), SemanticDocument::legacy("newer text", noteID(1))},
                     {noteID(5), SemanticDocument::legacy("x", noteID(5))}};
  SemanticDocument opaque;
  opaque.opaqueJSON = std::string(kOpaqueDocument);
  EXPECT_EQ(documents.size(), 3u);
  EXPECT_EQ(documents.at(noteID(1)), expected.at(noteID(1)));
  EXPECT_EQ(documents.at(noteID(5)), expected.at(noteID(5)));
  // An opaque document counts as content, and its JSON must come back exactly as it was stored.
  EXPECT_EQ(documents.at(noteID(3)).opaqueJSON, opaque.opaqueJSON);
  EXPECT_FALSE(documents.contains(noteID(4)));  // not asked for
}

TEST_F(ArchivedNotesTest, FallbackReadsTheVersionOneTextColumn) {
  db_.reset();
  const std::string path = folder_.path("legacy.vaskmere");
  // Without app_metadata this file is version 0, which is upgraded by the same path as version 1.
  // Its text lies only in the old commit's text column, since the upgrade writes the blank text of
  // the second commit into the document column. The fallback read must therefore look into both
  // columns.
  executeSQL(path, "CREATE TABLE notes (id TEXT PRIMARY KEY, text TEXT, created_at TEXT, updated_at TEXT);"
                   "INSERT INTO notes VALUES ('" + noteID(1).lowerText() +
                   "', 'legacy text', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');"
                   "SELECT vask_commit('-A', '-m', 'V1');"
                   "UPDATE notes SET text = '' WHERE id = '" + noteID(1).lowerText() + "';"
                   "SELECT vask_commit('-A', '-m', 'V1 blank');");
  db_ = std::make_unique<NoteDatabase>(path);
  const Documents documents = fallback({noteID(1)});
  ASSERT_TRUE(documents.contains(noteID(1)));
  EXPECT_EQ(documents.at(noteID(1)), SemanticDocument::legacy("legacy text", noteID(1)));
}

TEST_F(ArchivedNotesTest, FallbackMatchesIdsInEitherLetterCase) {
  // An id with letters in it, so that its upper and lower case forms differ as texts.
  const Uuid id = *Uuid::parse("ABCDEF01-2345-4789-ABCD-EF0123456789");
  commitNotes(*db_, {{id, SemanticDocument::legacy("text", id), at("2024-01-01T00:00:00Z"), at("2024-01-01T00:00:00Z")}},
              "Seed");
  // The history now holds the row under the upper case id in the first commit and the lower case
  // id in the second; both must lead to the same Uuid.
  db_->db().execute("UPDATE notes SET id = lower(id)");
  db_->commitIfChanged("Lower case");
  const Documents documents = fallback({id});
  ASSERT_TRUE(documents.contains(id));
  EXPECT_EQ(documents.at(id), SemanticDocument::legacy("text", id));
}

TEST_F(ArchivedNotesTest, FallbackTakesEveryIdInOneBinding) {
  commitNotes(*db_, {textNote(1, "text")}, "Seed");
  commitNotes(*db_, {textNote(1, "")}, "Empty");
  // More ids than the engine accepts host parameters in one statement.
  std::vector<Uuid> ids;
  for (int n = 1; n <= 40000; ++n) ids.push_back(noteID(n));
  // Ids without a row in the history are left out of the result, not mapped to an empty document:
  // 40,000 asked, one returned.
  const Documents documents = fallback(ids);
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents.at(noteID(1)), SemanticDocument::legacy("text", noteID(1)));
}

TEST_F(ArchivedNotesTest, AStoredDocumentThatDoesNotDecodeFailsTheFallbackRead) {
  commitNotes(*db_, {textNote(1, "text")}, "Seed");
  // The value carries its own SQL quotes; the stored text is an array cut off after its first
  // comma. The read must throw rather than pass over it to the readable "text" one commit further
  // back.
  commitStoredDocument(*db_, noteID(1), "'[1,'", "Broken");
  EXPECT_THROW(fallback({noteID(1)}), document::SemanticDocumentError);
}

TEST_F(ArchivedNotesTest, ControlFinishesOnceOnEveryPath) {
  commitNotes(*db_, {textNote(1, "text")}, "Seed");
  struct Case {
    const char* name;
    std::vector<Uuid> ids;
    bool cancelFirst;
    bool failsCancelled;
  };
  const Case cases[] = {
      {"empty request", {}, false, false},
      {"cancelled before", {noteID(1)}, true, true},
      {"read to the end", {noteID(1)}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> finished = 0;
    HistoryReadControl control([&](const HistoryReadControl::Event& event) {
      if (event.kind == HistoryReadControl::EventKind::finished) ++finished;
    });
    if (c.cancelFirst) control.cancel();
    // Opening a library at this path would create the file, so its absence afterwards shows that
    // the read returned or threw before touching the copy.
    const std::string missing = folder_.path("never-opened.vaskmere");
    if (c.failsCancelled) {
      EXPECT_THROW(NoteDatabase::fallbackDocuments(c.ids, missing, &control), platform::CancelledError);
      EXPECT_FALSE(std::filesystem::exists(missing));  // the copy is not opened
    } else if (c.ids.empty()) {
      EXPECT_TRUE(NoteDatabase::fallbackDocuments(c.ids, missing, &control).empty());
      EXPECT_FALSE(std::filesystem::exists(missing));
    } else {
      EXPECT_EQ(fallback(c.ids, &control).size(), 1u);
    }
    // A finish after the read must not send a second event, whichever way the read ended.
    control.finish();
    EXPECT_EQ(finished, 1);
  }
}

TEST_F(ArchivedNotesTest, CancellingWhileTheStatementRunsInterruptsIt) {
  // Enough history rows for the statement to run past the progress interval, even read at the
  // notes' keys alone.
  std::vector<document::Note> many;
  std::vector<document::Uuid> ids;
  // 200 notes over 6 commits make 1,200 pairs of note and commit.
  for (int n = 1; n <= 200; ++n) {
    many.push_back(textNote(n, "text"));
    ids.push_back(noteID(n));
  }
  commitNotes(*db_, many, "Seed");
  for (int c = 0; c < 5; ++c) commitNotes(*db_, {textNote(1, "edit " + std::to_string(c))}, "Edit");
  std::atomic<int> progress = 0;
  // The callback needs the control that it is itself passed to, so it goes through this pointer,
  // which must be set before the read starts.
  HistoryReadControl* self = nullptr;
  HistoryReadControl control([&](const HistoryReadControl::Event& event) {
    if (event.kind != HistoryReadControl::EventKind::progress) return;
    ++progress;
    self->cancel();  // from inside the statement, as a cancel from another thread lands
  });
  self = &control;
  try {
    fallback(ids, &control);
    FAIL() << "the read must stop";
  } catch (const NoteDatabase::Failure& failure) {
    // A cancel that lands while the statement runs comes out as SQLite's interrupt code, unlike
    // one made before the read, which throws CancelledError.
    const auto* sqlite = std::get_if<NoteDatabase::Failure::Sqlite>(&failure.value());
    ASSERT_TRUE(sqlite) << failure.what();
    EXPECT_EQ(sqlite->code, SQLITE_INTERRUPT);
  }
  // The first progress call already cancels, and the statement must stop there without making
  // another.
  EXPECT_EQ(progress, 1);
}

// Notes emptied at different points of a history with a merged branch: each shows the document
// with content nearest the head in the log's order, as the whole history read of the note finds it.
TEST_F(ArchivedNotesTest, FallbackOfNotesEmptiedAtDifferentPointsOfHistory) {
  commitNotes(*db_,
              {textNote(1, "one"), textNote(2, "two"), textNote(3, "three"), textNote(4, " "), textNote(5, "five"),
               textNote(6, "six"), textNote(7, "seven"), textNote(9, "nine")},
              "Seed");
  commitNotes(*db_, {textNote(2, "")}, "Empty two early");
  commitNotes(*db_, {textNote(3, "")}, "Empty three");
  commitNotes(*db_, {textNote(3, "three again")}, "Fill three again");
  db_->db().execute("DELETE FROM notes WHERE id = '" + noteID(5).upperText() + "'");
  db_->commitIfChanged("Delete five");
  commitNotes(*db_, {textNote(5, "five again")}, "Add five again");
  // The name of the starting branch is asked for, not assumed, as it is needed to get back from
  // the side branch.
  const std::string main = db_->db().query("SELECT active_branch()").front().front().value_or("");
  db_->db().execute("SELECT vask_branch('side')");
  db_->db().execute("SELECT vask_checkout('side')");
  // Note 6 changes only here, so the merge takes "six on the side" over the main line's "six".
  // Once the head empties it, the merge commit is the nearest one with text.
  commitNotes(*db_, {textNote(6, "six on the side"), textNote(9, "nine on the side")}, "Side edits");
  // Note 11 exists on this branch alone and is emptied before the merge, so its text can be
  // reached only through the merge's second parent.
  commitNotes(*db_, {textNote(7, ""), textNote(9, ""), textNote(11, "eleven on the side")}, "Side empties");
  commitNotes(*db_, {textNote(11, "")}, "Side empties eleven");
  db_->db().execute("SELECT vask_checkout('" + main + "')");
  // Moves the main line on as well, so that the two lines have really parted when they are merged.
  commitNotes(*db_, {textNote(8, "eight")}, "Main edit");
  db_->db().execute("SELECT vask_merge('--no-ff', 'side')");
  // One commit for each note, so the number of blank versions between the head and the last text
  // differs from note to note.
  for (int n : {1, 3, 5, 6, 8}) commitNotes(*db_, {textNote(n, "\n ")}, "Empty " + std::to_string(n));

  struct Case {
    int note;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {1, "one"},              // emptied at the head
      {2, "two"},              // emptied right after the seed
      {3, "three again"},      // emptied, filled again, emptied
      {4, std::nullopt},       // never held text
      {5, "five again"},       // deleted and added again
      {6, "six on the side"},  // edited on the merged branch
      {7, "seven"},            // emptied by the branch: the first parent still held text
      {8, "eight"},            // added after the branch point
      {9, "nine"},             // the first parent comes before the branch's older edit
      {11, "eleven on the side"},
      {12, std::nullopt},      // never existed
  };
  std::vector<Uuid> ids;
  for (const Case& c : cases) ids.push_back(noteID(c.note));
  const Documents documents = fallback(ids);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const auto reference = db_->lastNonEmptyDocument(noteID(c.note));
    if (!c.shown) {
      EXPECT_FALSE(documents.contains(noteID(c.note)));
      EXPECT_FALSE(reference);
      continue;
    }
    ASSERT_TRUE(documents.contains(noteID(c.note)));
    // Checked against the written text as well as the other read, so a mistake that both reads
    // share would still show.
    EXPECT_EQ(documents.at(noteID(c.note)), SemanticDocument::legacy(*c.shown, noteID(c.note)));
    ASSERT_TRUE(reference);
    EXPECT_EQ(documents.at(noteID(c.note)), *reference);
  }
}

// Random edits, emptyings, deletions and merged branches: for every note the fallback read gives
// what the note's whole history read gives. PALLIMER_FALLBACK_ROUNDS sets the number of rounds.
TEST_F(ArchivedNotesTest, FallbackAgreesWithTheWholeHistoryReadOnRandomHistories) {
  constexpr int kNotes = 12;
  const char* rounds = std::getenv("PALLIMER_FALLBACK_ROUNDS");
  const int roundCount = rounds != nullptr ? std::atoi(rounds) : 12;
  // A fixed seed gives the same history on each run, so a failure can be repeated. The values are
  // reduced with %, as the standard distributions may give different numbers in different
  // libraries.
  std::mt19937 random(86);
  const std::string main = db_->db().query("SELECT active_branch()").front().front().value_or("");
  std::vector<Uuid> ids;
  for (int n = 1; n <= kNotes; ++n) ids.push_back(noteID(n));
  // One step on the notes first <= n < last: new text, blank, or gone.
  const auto step = [&](int first, int last, const std::string& message) {
    // With first = 7 and last = 13 the remainder is 0 to 5, so n is 7 to 12. The range must not be
    // empty, or this divides by zero.
    const int n = first + static_cast<int>(random() % static_cast<unsigned>(last - first));
    switch (random() % 3) {
      case 0:
        commitNotes(*db_, {textNote(n, message + " text of " + std::to_string(n))}, message);
        break;
      case 1:
        commitNotes(*db_, {textNote(n, random() % 2 == 0 ? "" : " \n")}, message);
        break;
      default:
        db_->db().execute("DELETE FROM notes WHERE id = '" + noteID(n).upperText() + "'");
        // Deleting a note that is already gone changes nothing and makes no commit; the note is
        // then written with text instead, so the step still adds to the history.
        if (!db_->commitIfChanged(message)) commitNotes(*db_, {textNote(n, message)}, message);
    }
  };
  for (int round = 0; round < roundCount; ++round) {
    const std::string name = "round " + std::to_string(round);
    for (int i = 0; i < 3; ++i) step(1, kNotes + 1, name);
    // Only rounds 2, 5, 8 and so on go on to a merge: four of the default twelve.
    if (round % 3 != 2) continue;
    // A branch and the main line change different notes, then the branch is merged.
    const std::string branch = "side" + std::to_string(round);
    db_->db().execute("SELECT vask_branch('" + branch + "')");
    db_->db().execute("SELECT vask_checkout('" + branch + "')");
    // The branch touches notes 1 to 6 and the main line notes 7 to 12. Were the ranges to overlap,
    // both sides could change one row and the merge could meet a conflict.
    for (int i = 0; i < 3; ++i) step(1, kNotes / 2 + 1, name + " side");
    db_->db().execute("SELECT vask_checkout('" + main + "')");
    for (int i = 0; i < 2; ++i) step(kNotes / 2 + 1, kNotes + 1, name + " main");
    db_->db().execute("SELECT vask_merge('--no-ff', '" + branch + "')");
  }
  const Documents documents = fallback(ids);
  for (const Uuid& id : ids) {
    SCOPED_TRACE(id.upperText());
    const auto reference = db_->lastNonEmptyDocument(id);
    // Checked in both directions: the fallback may neither miss a document nor find one where the
    // whole history has none.
    ASSERT_EQ(documents.contains(id), reference.has_value());
    if (reference) {
      EXPECT_EQ(documents.at(id), *reference);
    }
  }
}

// The read follows what changed: asking for every note of a long history costs about what asking
// for one does, where reading every note's row in every commit grows with notes times commits.
// The work is counted in the engine's progress calls, one per 1,000 virtual-machine instructions.
TEST_F(ArchivedNotesTest, FallbackWorkFollowsTheChangesNotNotesTimesCommits) {
  constexpr int kNotes = 60;
  std::vector<document::Note> seed;
  std::vector<Uuid> ids;
  for (int n = 1; n <= kNotes; ++n) {
    seed.push_back(textNote(n, "text of note " + std::to_string(n)));
    ids.push_back(noteID(n));
  }
  commitNotes(*db_, seed, "Seed");
  // After this the history has 61 commits. Reading every note in each would take 60 × 61 = 3,660
  // rows, while only 120 row versions were ever written: 60 in the seed and 60 here.
  for (int n = 1; n <= kNotes; ++n) commitNotes(*db_, {textNote(n, "")}, "Empty " + std::to_string(n));

  const auto progressCalls = [&](const std::vector<Uuid>& asked) {
    std::atomic<int> calls = 0;
    HistoryReadControl control([&](const HistoryReadControl::Event& event) {
      if (event.kind == HistoryReadControl::EventKind::progress) ++calls;
    });
    // Each note had text in the seed, so a count below the number asked would mean that the work
    // was saved by skipping notes.
    EXPECT_EQ(fallback(asked, &control).size(), asked.size());
    return calls.load();
  };
  // Note 30 is emptied about halfway through the history, so the single read is neither the
  // shortest nor the longest case.
  const int one = progressCalls({noteID(kNotes / 2)});
  const int all = progressCalls(ids);
  // If one note takes 10 calls, all sixty may take 24. The added 4 keeps the bound usable when the
  // counts are very small.
  EXPECT_LE(all, 2 * one + 4) << "one note: " << one << " calls";
}

TEST(HistoryReadControlTest, FinishSendsFinishedOnceAndCancelStays) {
  int finished = 0;
  HistoryReadControl control([&](const HistoryReadControl::Event& event) {
    if (event.kind == HistoryReadControl::EventKind::finished) ++finished;
  });
  EXPECT_FALSE(control.isCancelled());
  control.finish();
  control.finish();
  EXPECT_EQ(finished, 1);
  // Cancelling after the end, and twice, is allowed, and the flag stays set.
  control.cancel();
  control.cancel();
  EXPECT_TRUE(control.isCancelled());
  // The result is what SQLite expects of a progress handler: 0 lets the statement run on, anything
  // else interrupts it. A read without a control is thus never stopped.
  EXPECT_EQ(historyReadProgress(nullptr), 0);
  EXPECT_EQ(historyReadProgress(&control), 1);
}

}  // namespace
}  // namespace pallimer
