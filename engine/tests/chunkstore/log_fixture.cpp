/*
 * Keeps a numbered history of commits on one store file and checks what a fresh load makes of it.
 * Commits go through a shared writer, opened on first use, or through a new one, and their results
 * are collected in commits_. commitOf() matches a loaded store against that list, so commits must
 * be made in the order 1, 2, 3 for the numbers to agree.
 */
#include "log_fixture.h"

#include "chunkstore/refs/refs_model.h"
#include "chunkstore/store/internal/store_load.h"
#include "support/alloc_faults.h"

namespace {
// The log callback and the allocator must be configured before any file is open.
class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Constructed only for what its constructor sets up; the object ends with this call.
    LogCapture install;
    alloc_faults::install();
  }
};
// Initialising this constant registers the environment before main runs the tests. gtest owns the
// object and deletes it.
[[maybe_unused]] ::testing::Environment* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogEnvironment);
}  // namespace

ChunkStore* LogFixture::writer() {
  if (!writer_) writer_ = std::make_unique<StoreOnFile>(path_, vfs_);
  return writer_->get();
}

namespace {
AppendedCommit appendAs(ChunkStore* writer, const ProllyHash& commit, const std::vector<std::string>& chunks) {
  RefsState refs = makeRefs({{"main", commit}});
  AppendedCommit appended{};
  EXPECT_EQ(appendCommit(writer, chunks, refs, &appended), SQLITE_OK);
  chunkStoreFreeRefsState(&refs);
  return appended;
}
}  // namespace

AppendedCommit LogFixture::commit(int n) {
  const std::string tag = std::to_string(n);
  return commitChunks(n, {"first chunk of " + tag, "second chunk of commit " + tag});
}

AppendedCommit LogFixture::commitChunks(int n, const std::vector<std::string>& chunks) {
  commits_.push_back(appendAs(writer(), commitHash(n), chunks));
  return commits_.back();
}

AppendedCommit LogFixture::commitChunksFromANewWriter(int n, const std::vector<std::string>& chunks) {
  StoreOnFile other(path_, vfs_);
  commits_.push_back(appendAs(other.get(), commitHash(n), chunks));
  return commits_.back();
}

LogFixture::Opened LogFixture::open() {
  Opened opened{std::make_unique<StoreOnFile>(path_, vfs_), 0};
  opened.rc = chunkStoreLoadStoreFile(opened.store->get());
  return opened;
}

LogFixture::Opened LogFixture::openChanged(std::vector<uint8_t> bytes,
                                           const std::function<void(std::vector<uint8_t>&)>& change) {
  change(bytes);
  setBytes(bytes);
  // Drops lines logged by earlier steps, so the line checks see only this load.
  log_.clear();
  return open();
}

// Returns 0 for an empty root and -1 for a state that matches no recorded commit. Root and branch
// head must both match; commits_[0] is commit 1, hence the + 1.
int LogFixture::commitOf(ChunkStore* store) {
  if (prollyHashIsEmpty(&store->rootHash)) return 0;
  if (store->refs.branchCount != 1) return -1;
  for (size_t i = 0; i < commits_.size(); ++i) {
    if (store->rootHash == commits_[i].rootHash && store->refs.branches[0].commitHash == commitHash(static_cast<int>(i) + 1)) {
      return static_cast<int>(i) + 1;
    }
  }
  return -1;
}

void LogFixture::expectOneLine(int code, const std::string& message) {
  // Stops here on an empty list, before element 0 is read.
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0].code, code);
  EXPECT_EQ(log_.lines()[0].message, message);
}

void LogFixture::expectOnlyLine(int code, const std::string& message) {
  if (message.empty()) {
    EXPECT_TRUE(log_.lines().empty());
  } else {
    expectOneLine(code, message);
  }
}
