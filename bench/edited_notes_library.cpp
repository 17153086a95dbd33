/*
 * Writes every commit through one database worker, waiting for each job before starting the next,
 * so the returned list matches the last commit.
 */
#include "edited_notes_library.h"

#include "app/note_database/note_database_worker.h"
#include "bench_notes.h"
#include "platform/testing/await_blocking.h"

std::vector<document::Note> writeEditedNotesLibrary(const std::string& path, int noteCount, int editCommits) {
  using benchnotes::Accents;
  using platform::testing::awaitBlocking;
  auto worker = awaitBlocking(pallimer::NoteDatabaseWorker::open(path));
  auto list = benchnotes::notes(noteCount, Accents::everyTenthNote);
  awaitBlocking(worker->commitInitialContents(list, "Seed"));
  for (int edit = 1; edit <= editCommits; ++edit) {
    // The index wraps: with 3 notes, edits 1, 2, 3, 4 replace entries 1, 2, 0, 1.
    list[edit % noteCount] = benchnotes::note(edit % noteCount, edit, Accents::everyTenthNote);
    awaitBlocking(worker->commit(list, "Edit " + std::to_string(edit), false));
  }
  return list;
}
