// An open with a validation started ahead of it takes what that validation found only for the same
// file, unchanged since it began; a file written or replaced since, or another path, is validated at
// the open as it would have been without one.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "app/library_backup/library_validation_failure.h"
#include "app/note_database/note_database_worker.h"
#include "note_database_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"

namespace pallimer {
namespace {

using D = LibraryFailureDiagnosis;
using platform::testing::awaitBlocking;
using namespace pallimer::testing;

constexpr int kNotesAhead = 40;

// A library of kNotesAhead notes; with damaged, the first one's stored document is no JSON.
void writeLibraryAhead(const std::string& path, bool damaged) {
  NoteDatabase database(path);
  std::vector<document::Note> notes;
  for (int n = 1; n <= kNotesAhead; ++n) notes.push_back(textNote(n, "note " + std::to_string(n)));
  commitNotes(database, notes, "Edit notes");
  if (damaged) commitStoredDocument(database, notes[0].id, "'{'", "Damage");
}

// The live notes the open loads, or the diagnosis of the validation failure it threw, or that the
// open or the load failed otherwise.
struct Opened {
  std::optional<std::size_t> notes;
  std::optional<D> failure;
  bool failedOtherwise = false;
  bool operator==(const Opened&) const = default;
};

Opened openWith(const std::string& path, std::shared_ptr<NoteDatabaseWorker::ValidationAhead> ahead) {
  try {
    auto worker = awaitBlocking(NoteDatabaseWorker::open(path, std::move(ahead)));
    return {awaitBlocking(worker->loadState()).notes.size(), std::nullopt};
  } catch (const LibraryValidationFailure& failure) {
    return {std::nullopt, failure.diagnosis()};
  } catch (...) {
    return {std::nullopt, std::nullopt, true};
  }
}

const Opened kLoaded{kNotesAhead, std::nullopt};
const Opened kDamaged{std::nullopt, D::corruption(LibraryCorruption::document)};

struct AheadCase {
  const char* name;
  bool damagedAhead;  // the library when the validation ahead starts
  // What happens to the folder between the start of the validation ahead and the open.
  std::function<void(LibraryFolder&)> between;
  const char* opened;  // the file the open asks for
  Opened expected;
};

TEST(ValidationAhead, TheOpenTakesItsOutcomeOnlyForTheSameFileUnchanged) {
  platform::testing::coreApplication();
  const auto nothing = [](LibraryFolder&) {};
  const AheadCase cases[] = {
      {"a sound file, unchanged", false, nothing, "notes.vaskmere", kLoaded},
      {"a damaged file, unchanged", true, nothing, "notes.vaskmere", kDamaged},
      {"a sound file damaged in place since", false,
       [](LibraryFolder& folder) {
         NoteDatabase database(folder.path());
         commitStoredDocument(database, textNote(2, "").id, "'{'", "Damage");
       },
       "notes.vaskmere", kDamaged},
      {"a damaged file replaced by a sound one since", true,
       [](LibraryFolder& folder) {
         writeLibraryAhead(folder.path("sound.vaskmere"), false);
         ASSERT_EQ(std::rename(folder.path("sound.vaskmere").c_str(), folder.path().c_str()), 0);
       },
       "notes.vaskmere", kLoaded},
      {"a damaged file, another file opened", true,
       [](LibraryFolder& folder) { writeLibraryAhead(folder.path("other.vaskmere"), false); }, "other.vaskmere", kLoaded},
      {"a sound file, another damaged file opened", false,
       [](LibraryFolder& folder) { writeLibraryAhead(folder.path("other.vaskmere"), true); }, "other.vaskmere", kDamaged},
  };
  for (const AheadCase& c : cases) {
    LibraryFolder folder;
    writeLibraryAhead(folder.path(), c.damagedAhead);
    auto ahead = NoteDatabaseWorker::validateAhead(folder.path());
    ASSERT_TRUE(ahead) << c.name;
    c.between(folder);
    EXPECT_EQ(openWith(folder.path(c.opened), ahead), c.expected) << c.name;
    // The same opens without a validation ahead.
    EXPECT_EQ(openWith(folder.path(c.opened), nullptr), c.expected) << c.name;
  }
}

TEST(ValidationAhead, NothingStartsWithoutAFileAndAnUnusedOneEndsWhenDropped) {
  LibraryFolder folder;
  EXPECT_FALSE(NoteDatabaseWorker::validateAhead(folder.path()));
  writeLibraryAhead(folder.path(), false);
  for (int round = 0; round < 10; ++round) EXPECT_TRUE(NoteDatabaseWorker::validateAhead(folder.path()));
}

}  // namespace
}  // namespace pallimer
