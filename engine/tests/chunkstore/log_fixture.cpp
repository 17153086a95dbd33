#include "log_fixture.h"

#include "chunkstore/refs_model.h"
#include "chunkstore/store_load.h"
#include "support/alloc_faults.h"

namespace {
// The log callback and the allocator must be configured before any file is open.
class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    LogCapture install;
    alloc_faults::install();
  }
};
[[maybe_unused]] ::testing::Environment* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogEnvironment);
}  // namespace

ChunkStore* LogFixture::writer() {
  if (!writer_) writer_ = std::make_unique<StoreOnFile>(path_, vfs_);
  return writer_->get();
}

AppendedCommit LogFixture::commit(int n) {
  RefsState refs = makeRefs({{"main", commitHash(n)}});
  AppendedCommit appended{};
  const std::string tag = std::to_string(n);
  EXPECT_EQ(appendCommit(writer(), {"first chunk of " + tag, "second chunk of commit " + tag}, refs, &appended),
            SQLITE_OK);
  csFreeRefsState(&refs);
  commits_.push_back(appended);
  return appended;
}

LogFixture::Opened LogFixture::open() {
  Opened opened{std::make_unique<StoreOnFile>(path_, vfs_), 0};
  opened.rc = csLoadStoreFile(opened.store->get());
  return opened;
}

LogFixture::Opened LogFixture::openChanged(std::vector<uint8_t> bytes,
                                           const std::function<void(std::vector<uint8_t>&)>& change) {
  change(bytes);
  setBytes(bytes);
  log_.clear();
  return open();
}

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
