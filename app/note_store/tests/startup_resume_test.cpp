// The start-up restore finishing library restores that were installed before the application
// stopped, on a library folder with its registry, backup and real restore attempts.
#include <gtest/gtest.h>

#include "app/library_backup/tests/restore_fixture.h"
#include "app/note_store/tests/note_store_fixture.h"

namespace pallimer {
namespace {

using testing::Harness;
using testing::settle;
using testing::waitUntil;
using Phase = LibraryRecoveryPhase;

class StartupResume : public testing::RestoreFixture {};

TEST_F(StartupResume, EveryInstalledRestoreIsActivatedAndTheLastOneIsPublished) {
  auto restores = storage();
  // Each damage and restore pair leaves one more attempt folder under corrupted(). The second
  // damage comes after the first restore, so the second attempt again starts from a damaged
  // library.
  damageBySQL();
  restore(*restores, consent());
  damageBySQL();
  restore(*restores, consent());
  QStringList installed = attempts();
  ASSERT_EQ(installed.size(), 2);
  // Both attempts must still stand at installed here, otherwise the activated phase checked at the
  // end would not prove that the start-up finished them.
  for (const QString& name : installed) EXPECT_EQ(restores->read(corrupted() + "/" + name).phase, Phase::installed);

  Harness harness;
  auto environment = harness.environment(noteDatabaseWorkerOpener());
  environment.arguments = {"app"};
  NoteStore store(std::move(environment), std::nullopt, false);
  std::vector<LibraryRestoration> published;
  // Keeps every published value in order, so a skipped or repeated publication changes the count
  // of two checked below.
  QObject::connect(&store.recovery(), &LibraryRecoveryModel::lastLibraryRecoveryChanged, [&] { published.push_back(*store.recovery().lastLibraryRecovery()); });
  bool finished = false;
  // The lambda captures nothing because its closure is gone once this statement ends, while the
  // coroutine may still be suspended. Parameters live in the coroutine frame, and so do
  // databaseURL and root across the co_await.
  [](NoteStore& store, QUrl live, bool& finished) -> QCoro::Task<void> {
    const std::optional<QUrl> databaseURL = live;
    const std::optional<QUrl> root;
    co_await store.restoreCurrentLocalDatabase(databaseURL, false, root);
    finished = true;
  }(store, QUrl::fromLocalFile(live), finished);
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  settle();

  ASSERT_TRUE(store.isDatabaseReady()) << store.lastError().value_or("");
  EXPECT_EQ(store.list().notes().size(), 12u);
  EXPECT_EQ(testing::noteIDs(live), backupIDs);
  // The restore storage hands them over in the order of their folder names.
  installed.sort();
  ASSERT_EQ(published.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(published[i].artifactURL, QUrl::fromLocalFile(corrupted() + "/" + installed[i]));
    EXPECT_EQ(published[i].databaseURL, QUrl::fromLocalFile(live));
    EXPECT_EQ(restores->read(corrupted() + "/" + installed[i]).phase, Phase::activated);
  }
  // The model keeps the later of the two, which is the attempt whose folder name sorts last.
  EXPECT_EQ(store.recovery().lastLibraryRecovery(), published.back());
  EXPECT_FALSE(store.recovery().libraryRecoveryIssue());
}

}  // namespace
}  // namespace pallimer
