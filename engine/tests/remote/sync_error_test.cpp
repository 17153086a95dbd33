// The failure record the application reads after a failed remote procedure, the captures that fill
// it, and the request headers the application adds through its provider.
#include <cstring>
#include <string>
#include <vector>

#include "remote/http_headers.h"
#include "remote/remote_capture.h"
#include "remote/sync_error_reset.h"
#include "remote_fixture.h"
#include "vaskmere.h"

namespace {

// Has the length of a commit hash, but need not name a commit in the library: the record carries
// it as text.
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

// A connection with two prepared statements; the first one plays the failing procedure's.
class SyncErrorRecord : public RemoteFiles {
 protected:
  void SetUp() override {
    db_ = open("lib.db");
    ASSERT_EQ(sqlite3_prepare_v2(db_->get(), "SELECT 1", -1, &failed_, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(db_->get(), "SELECT 2", -1, &other_, nullptr), SQLITE_OK);
    SyncErrorState* state = nullptr;
    ASSERT_EQ(syncErrorStateGet(db_->get(), &state), SQLITE_OK);
    // The state is first told which statement and operation are running, then the remote is
    // attached to the same pair. A capture on a remote that was not attached is refused with
    // SQLITE_MISUSE.
    syncErrorStateReset(state, failed_, kRemotePush);
    ASSERT_EQ(vaskmereSyncErrorRemoteAttach(&remote_, db_->get(), failed_, kRemotePush), SQLITE_OK);
  }
  void TearDown() override {
    // The capture is cleared while its connection and statement still exist. The statements are
    // finalized before the connection goes, because SQLite cannot fully close a connection that
    // still has some.
    vaskmereSyncErrorRemoteClear(&remote_);
    sqlite3_finalize(failed_);
    sqlite3_finalize(other_);
    db_.reset();
  }

  // A push refused at its refs update after it may have reached the remote, then finished.
  void publishRefusedPush(const char* requestId = "req-1") {
    // Target, phase and publication are set before the capture, and Finish then makes the failure
    // readable through the failed statement. The retry delay of -7 must come out of the record as
    // -1.
    ASSERT_EQ(vaskmereSyncErrorRemoteSetPushTarget(&remote_, "main", kCommit), SQLITE_OK);
    remoteCaptureSetPhase(&remote_, kRemotePhaseRefs);
    remoteCaptureSetPublication(&remote_, kRemoteUnknownOutcome);
    ASSERT_EQ(
        vaskmereSyncErrorRemoteCapture(&remote_, kFailureHttp, SQLITE_BUSY, 409, -7, kMessageHttpError, requestId),
        SQLITE_OK);
    vaskmereSyncErrorRemoteFinish(&remote_, SQLITE_BUSY);
  }

  static sqlite3_vaskmere_sync_error emptyRecord() {
    sqlite3_vaskmere_sync_error record{};
    // The caller has to fill in the size before asking: it tells the getter how many bytes it may
    // write.
    record.size = sizeof(record);
    return record;
  }

  std::unique_ptr<SqlDb> db_;
  sqlite3_stmt* failed_ = nullptr;
  sqlite3_stmt* other_ = nullptr;
  // Starts zeroed, which means without a capture, until SetUp attaches one.
  VaskmereRemote remote_{};
};

TEST_F(SyncErrorRecord, PublishesTheFirstFailureWithItsPushTarget) {
  ASSERT_NO_FATAL_FAILURE(publishRefusedPush());
  // A later failure of the same operation changes nothing.
  EXPECT_EQ(vaskmereSyncErrorRemoteCapture(&remote_, kFailureTransport, SQLITE_IOERR, 0, -1, kMessageConnect, nullptr),
            SQLITE_OK);
  sqlite3_vaskmere_sync_error record = emptyRecord();
  ASSERT_EQ(sqlite3_vaskmere_sync_error_get(failed_, &record), SQLITE_OK);
  EXPECT_EQ(record.version, 1u);
  // The nine 4-byte words take 36 bytes, 4 bytes of padding follow, and four 8-byte pointers
  // (message, commit, branch and request id) bring it to 72. The number therefore holds for 64-bit
  // builds.
  EXPECT_EQ(record.size, 72u);
  EXPECT_EQ(record.category, uint32_t{kFailureHttp});
  EXPECT_EQ(record.operation, uint32_t{kRemotePush});
  EXPECT_EQ(record.phase, uint32_t{kRemotePhaseRefs});
  EXPECT_EQ(record.publication, uint32_t{kRemoteUnknownOutcome});
  EXPECT_EQ(record.sqlite_code, SQLITE_BUSY);
  EXPECT_EQ(record.http_status, 409);
  EXPECT_EQ(record.retry_after_seconds, -1);
  EXPECT_STREQ(record.message, "remote returned an HTTP error");
  EXPECT_STREQ(record.intended_commit, kCommit);
  EXPECT_STREQ(record.remote_branch, "main");
  ASSERT_NE(record.request_id, nullptr);
  // The request id is not handed out as the server sent it. "id-" and 40 hex digits of a hash make
  // 43 characters, and the original text must not be found in them.
  EXPECT_EQ(std::string(record.request_id).size(), 43u);
  EXPECT_EQ(std::string(record.request_id).rfind("id-", 0), 0u);
  EXPECT_EQ(std::string(record.request_id).find("req-1"), std::string::npos);
}

TEST_F(SyncErrorRecord, CopiesNoMoreThanTheCallersSizeAndKeepsIt) {
  ASSERT_NO_FATAL_FAILURE(publishRefusedPush());
  sqlite3_vaskmere_sync_error record = emptyRecord();
  // One byte short of the nine words, which are the smallest record accepted. A null record and a
  // null statement are misuse as well.
  record.size = 35;
  EXPECT_EQ(sqlite3_vaskmere_sync_error_get(failed_, &record), SQLITE_MISUSE);
  EXPECT_EQ(sqlite3_vaskmere_sync_error_get(failed_, nullptr), SQLITE_MISUSE);
  EXPECT_EQ(sqlite3_vaskmere_sync_error_get(nullptr, &record), SQLITE_MISUSE);

  // 36 bytes: the nine words, none of the pointers behind them.
  std::memset(&record, 0xAB, sizeof(record));
  // The whole record was filled with 0xAB, so the loop below sees any byte written at or after
  // offset 36. The size also has to come back as the caller's 36 and not as the full 72.
  record.size = 36;
  ASSERT_EQ(sqlite3_vaskmere_sync_error_get(failed_, &record), SQLITE_OK);
  EXPECT_EQ(record.size, 36u);
  EXPECT_EQ(record.http_status, 409);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (size_t i = 36; i < sizeof(record); ++i) ASSERT_EQ(bytes[i], 0xAB) << i;

  // A larger record gets 72 bytes and nothing beyond them.
  std::vector<unsigned char> large(200, 0xCD);
  auto* grown = reinterpret_cast<sqlite3_vaskmere_sync_error*>(large.data());
  // Until this line the size field holds fill bytes, which the getter would take for the size of
  // the record.
  grown->size = 200;
  ASSERT_EQ(sqlite3_vaskmere_sync_error_get(failed_, grown), SQLITE_OK);
  EXPECT_EQ(grown->size, 200u);
  EXPECT_STREQ(grown->message, "remote returned an HTTP error");
  for (size_t i = 72; i < large.size(); ++i) ASSERT_EQ(large[i], 0xCD) << i;
}

// Asking through the other statement finds nothing and leaves the record in place. Stepping that
// statement drops it, though the failed one was neither reset nor finalized, so an application has
// to read the record before it runs another statement on the connection.
TEST_F(SyncErrorRecord, BelongsToTheFailedStatementUntilItIsResetOrAnotherStarts) {
  ASSERT_NO_FATAL_FAILURE(publishRefusedPush());
  sqlite3_vaskmere_sync_error record = emptyRecord();
  EXPECT_EQ(sqlite3_vaskmere_sync_error_get(other_, &record), SQLITE_NOTFOUND);
  ASSERT_EQ(sqlite3_vaskmere_sync_error_get(failed_, &record), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(other_), SQLITE_ROW);
  EXPECT_EQ(sqlite3_vaskmere_sync_error_get(failed_, &record), SQLITE_NOTFOUND);
}

TEST_F(SyncErrorRecord, ResettingTheFailedStatementClearsIt) {
  ASSERT_NO_FATAL_FAILURE(publishRefusedPush());
  // Resetting is the usual clean-up after a failed step, so the record has to be read before it.
  sqlite3_reset(failed_);
  sqlite3_vaskmere_sync_error record = emptyRecord();
  EXPECT_EQ(sqlite3_vaskmere_sync_error_get(failed_, &record), SQLITE_NOTFOUND);
}

TEST_F(SyncErrorRecord, NothingIsPublishedWithoutAFailureOrForSuccess) {
  // An error code alone is not enough: without a capture there is nothing to publish.
  vaskmereSyncErrorRemoteFinish(&remote_, SQLITE_ERROR);
  sqlite3_vaskmere_sync_error record = emptyRecord();
  EXPECT_EQ(sqlite3_vaskmere_sync_error_get(failed_, &record), SQLITE_NOTFOUND);
  ASSERT_EQ(
      vaskmereSyncErrorRemoteCapture(&remote_, kFailureRemote, SQLITE_CONSTRAINT, 0, -1, kMessageRejected, nullptr),
      SQLITE_OK);
  // A failure was captured this time, but the procedure ends with SQLITE_OK, so it is held back.
  // The capture stays on the remote, and as the first one wins, it would keep the next from being
  // recorded if it were not discarded.
  vaskmereSyncErrorRemoteFinish(&remote_, SQLITE_OK);
  EXPECT_EQ(sqlite3_vaskmere_sync_error_get(failed_, &record), SQLITE_NOTFOUND);
  // A discarded failure is no failure; the next one is recorded instead.
  vaskmereSyncErrorRemoteDiscard(&remote_);
  ASSERT_EQ(vaskmereSyncErrorRemoteCapture(&remote_, kFailureProtocol, SQLITE_CORRUPT, 0, 5, kMessageProtocol, nullptr),
            SQLITE_OK);
  vaskmereSyncErrorRemoteFinish(&remote_, SQLITE_CORRUPT);
  ASSERT_EQ(sqlite3_vaskmere_sync_error_get(failed_, &record), SQLITE_OK);
  EXPECT_EQ(record.sqlite_code, SQLITE_CORRUPT);
  EXPECT_EQ(record.retry_after_seconds, 5);
  EXPECT_STREQ(record.message, "remote protocol error");
  // This failure came without a request id and without a push target, and the record shows both as
  // null pointers, not as empty strings.
  EXPECT_EQ(record.request_id, nullptr);
  EXPECT_EQ(record.remote_branch, nullptr);
}

TEST_F(SyncErrorRecord, TheFirstPublishedFailureOfAProcedureStays) {
  ASSERT_NO_FATAL_FAILURE(publishRefusedPush());
  // Attaching again gives the remote a new capture, so the transport failure is accepted. The
  // procedure already has a published record, however, and Finish leaves it alone: the status read
  // below is still 409 and not 0.
  ASSERT_EQ(vaskmereSyncErrorRemoteAttach(&remote_, db_->get(), failed_, kRemoteFetch), SQLITE_OK);
  ASSERT_EQ(vaskmereSyncErrorRemoteCapture(&remote_, kFailureTransport, SQLITE_IOERR, 0, -1, kMessageConnect, nullptr),
            SQLITE_OK);
  vaskmereSyncErrorRemoteFinish(&remote_, SQLITE_IOERR);
  sqlite3_vaskmere_sync_error record = emptyRecord();
  ASSERT_EQ(sqlite3_vaskmere_sync_error_get(failed_, &record), SQLITE_OK);
  EXPECT_EQ(record.http_status, 409);
}

// An id of 256 characters is the longest one kept. With 257 characters or none the id is dropped,
// but the capture itself still succeeds. What is stored has the same length for 1 character as for
// 256.
TEST_F(SyncErrorRecord, RequestIdsAreHashedAndOverlongOnesDropped) {
  const struct {
    std::string id;
    bool kept;
  } cases[] = {{"x", true}, {std::string(256, 'r'), true}, {std::string(257, 'r'), false}, {"", false}};
  for (const auto& c : cases) {
    // Each case needs a new attach, because the failure captured in the case before would win over
    // this one.
    ASSERT_EQ(vaskmereSyncErrorRemoteAttach(&remote_, db_->get(), failed_, kRemotePush), SQLITE_OK);
    ASSERT_EQ(
        vaskmereSyncErrorRemoteCapture(&remote_, kFailureHttp, SQLITE_ERROR, 500, -1, kMessageHttpError, c.id.c_str()),
        SQLITE_OK);
    const char* stored = remote_.capture->requestId;
    EXPECT_EQ(stored != nullptr, c.kept) << c.id.size();
    if (stored == nullptr) continue;
    const std::string text(stored);
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.substr(0, 3), "id-");
    // The search starts at 3, behind "id-", so the other 40 characters must all be lowercase hex
    // digits.
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  }
}

// The setters and Finish can be called on a remote without a capture, so callers need not test for
// one. Calls that cannot do their work answer SQLITE_MISUSE, but remoteCaptureSetPushTarget gives
// SQLITE_OK here, so a push without a capture does not fail because of it.
TEST_F(SyncErrorRecord, RoutinesOnARemoteWithoutCaptureDoNothing) {
  VaskmereRemote bare{};
  remoteCaptureMethodFailure(&bare, SQLITE_CONSTRAINT);
  remoteCaptureSetPhase(&bare, kRemotePhaseRefs);
  vaskmereSyncErrorRemoteFinish(&bare, SQLITE_CONSTRAINT);
  EXPECT_EQ(vaskmereSyncErrorRemoteCapture(&bare, 1, 1, 0, -1, 1, nullptr), SQLITE_MISUSE);
  EXPECT_EQ(vaskmereSyncErrorRemoteSetPushTarget(nullptr, "main", kCommit), SQLITE_MISUSE);
  EXPECT_EQ(vaskmereSyncErrorRemoteAttach(nullptr, nullptr, nullptr, 1), SQLITE_MISUSE);
  EXPECT_EQ(remoteCaptureSetPushTarget(&bare, "main", ProllyHash{}), SQLITE_OK);
}

// Running out of memory is not recorded, also when it comes as an extended code: SQLITE_NOMEM | (1
// << 8) is 263, and its low byte is 7, SQLITE_NOMEM. SQLITE_OK is no failure, and SQLITE_NOTFOUND
// is not taken as a protocol failure.
TEST_F(SyncErrorRecord, MethodAndProtocolCapturesKeepTheirOwnCodes) {
  const struct {
    void (*capture)(VaskmereRemote*, int);
    int rc;
    bool recorded;
    uint32_t category;
    const char* message;
  } cases[] = {
      {remoteCaptureMethodFailure, SQLITE_CONSTRAINT, true, kFailureRemote, "remote rejected sync"},
      {remoteCaptureMethodFailure, SQLITE_NOMEM, false, 0, nullptr},
      {remoteCaptureMethodFailure, SQLITE_NOMEM | (1 << 8), false, 0, nullptr},
      {remoteCaptureMethodFailure, SQLITE_OK, false, 0, nullptr},
      {remoteCaptureProtocolFailure, SQLITE_CORRUPT, true, kFailureProtocol, "remote protocol error"},
      {remoteCaptureProtocolFailure, SQLITE_NOTFOUND, false, 0, nullptr},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(vaskmereSyncErrorRemoteAttach(&remote_, db_->get(), failed_, kRemotePush), SQLITE_OK);
    c.capture(&remote_, c.rc);
    EXPECT_EQ(remote_.capture->captured != 0, c.recorded) << c.rc;
    if (!c.recorded) continue;
    EXPECT_EQ(remote_.capture->category, c.category);
    EXPECT_EQ(remote_.capture->sqliteCode, c.rc);
    EXPECT_STREQ(remoteMessageText(remote_.capture->messageKind), c.message);
  }
  // Kinds 0 and 10 have no text of their own and fall back to the general one.
  EXPECT_STREQ(remoteMessageText(0), "sync failed");
  EXPECT_STREQ(remoteMessageText(10), "sync failed");
}

// ---- Header list ----

struct HeaderListCall {
  std::string name;
  std::string value;
  int expected;
};

// Runs the calls on one list; returns it for further checks.
sqlite3_vaskmere_http_headers* applyCalls(const std::vector<HeaderListCall>& calls) {
  // The caller owns the list and has to destroy it. The calls go on after one has failed, which is
  // how the sticky result can be tested.
  sqlite3_vaskmere_http_headers* headers = vaskmereHttpHeadersCreate();
  for (const auto& call : calls) {
    EXPECT_EQ(sqlite3_vaskmere_http_header_set(headers, call.name.c_str(), call.value.c_str()), call.expected)
        << call.name.substr(0, 20) << " = " << call.value.substr(0, 20);
  }
  return headers;
}

TEST(HttpHeaders, RulesForNamesValuesAndSizes) {
  // A header costs the length of its name and value plus 4, for the colon, the space and the line
  // end, and may cost 8192 at most. So 8188 + 0 + 4 passes and 8189 is one too many; 4000 + 4188 +
  // 4 passes and 4189 does not. Reserved names are matched without regard to case. In a value a
  // tab is accepted, while a newline and the character 127 are not.
  const std::vector<std::vector<HeaderListCall>> sequences = {
      {{"Content-Type", "x", VASKMERE_HTTP_HEADER_RESERVED}},
      {{"content-TYPE", "x", VASKMERE_HTTP_HEADER_RESERVED}},
      {{"te", "x", VASKMERE_HTTP_HEADER_RESERVED}},
      {{"Authorization", "Bearer t", SQLITE_OK}},
      {{"X-Foo", "a\nb", VASKMERE_HTTP_HEADER_INVALID}},
      {{"X-Foo", "a\tb", SQLITE_OK}},
      {{"X-Foo", "a\x7f", VASKMERE_HTTP_HEADER_INVALID}},
      {{"", "x", VASKMERE_HTTP_HEADER_INVALID}},
      {{"X Foo", "x", VASKMERE_HTTP_HEADER_INVALID}},
      {{"X:Foo", "x", VASKMERE_HTTP_HEADER_INVALID}},
      {{"!#$%&'*+-.^_`|~09az", "x", SQLITE_OK}},
      {{std::string(8188, 'n'), "", SQLITE_OK}},
      {{std::string(8189, 'n'), "", VASKMERE_HTTP_HEADER_LIMIT}},
      {{std::string(4000, 'n'), std::string(4189, 'v'), VASKMERE_HTTP_HEADER_LIMIT}},
      {{std::string(4000, 'n'), std::string(4188, 'v'), SQLITE_OK}},
      // Sticky: after a failure even a valid call returns it.
      {{"Host", "x", VASKMERE_HTTP_HEADER_RESERVED}, {"X-Ok", "y", VASKMERE_HTTP_HEADER_RESERVED}},
      // Four headers of 8192 bytes fill the total of 32768 exactly; one more passes it.
      {{"A", std::string(8187, 'v'), SQLITE_OK},
       {"B", std::string(8187, 'v'), SQLITE_OK},
       {"C", std::string(8187, 'v'), SQLITE_OK},
       {"D", std::string(8187, 'v'), SQLITE_OK},
       {"E", "", VASKMERE_HTTP_HEADER_LIMIT}},
  };
  // Each sequence gets a list of its own, since a failure stays with its list.
  for (const auto& calls : sequences) vaskmereHttpHeadersDestroy(applyCalls(calls));
  EXPECT_EQ(sqlite3_vaskmere_http_header_set(nullptr, "X", "y"), SQLITE_MISUSE);
}

TEST(HttpHeaders, ReplacesByNameAndHoldsSixtyFourDistinctNames) {
  // The second call differs from the first only in the case of its name, so it replaces the
  // header, and the serialised line has the new spelling as well as the new value.
  sqlite3_vaskmere_http_headers* headers = applyCalls({{"X-Foo", "one", SQLITE_OK}, {"x-foo", "two", SQLITE_OK}});
  EXPECT_EQ(headers->count, 1);
  char* text = nullptr;
  ASSERT_EQ(vaskmereHttpHeadersSerialize(headers, &text), SQLITE_OK);
  EXPECT_STREQ(text, "x-foo: two\r\n");
  sqlite3_free(text);
  // The count starts at 1 because x-foo already takes one place; H1 to H63 fill the list to 64.
  for (int i = 1; i < kHttpHeaderMaxCount; ++i) {
    ASSERT_EQ(sqlite3_vaskmere_http_header_set(headers, ("H" + std::to_string(i)).c_str(), "v"), SQLITE_OK);
  }
  // A full list still takes a new value for a name that it holds; a new name is refused.
  EXPECT_EQ(sqlite3_vaskmere_http_header_set(headers, "H1", "replaced"), SQLITE_OK);
  EXPECT_EQ(sqlite3_vaskmere_http_header_set(headers, "H64", "v"), VASKMERE_HTTP_HEADER_LIMIT);
  // The refusal of H64 sticks to the list, so serialising returns the same code and sets the
  // pointer to null. There is no string to free in that case.
  EXPECT_EQ(vaskmereHttpHeadersSerialize(headers, &text), VASKMERE_HTTP_HEADER_LIMIT);
  EXPECT_EQ(text, nullptr);
  vaskmereHttpHeadersDestroy(headers);
}

TEST(HttpHeaders, SerialisesInInsertionOrder) {
  sqlite3_vaskmere_http_headers* headers =
      applyCalls({{"B", "2", SQLITE_OK}, {"A", "", SQLITE_OK}, {"b", "3", SQLITE_OK}});
  char* text = nullptr;
  ASSERT_EQ(vaskmereHttpHeadersSerialize(headers, &text), SQLITE_OK);
  // The replaced header keeps its first place, so b still comes before A, and an empty value keeps
  // its separator and line end.
  EXPECT_STREQ(text, "b: 3\r\nA: \r\n");
  // The running total equals the serialised length, here 6 bytes for b and 5 for A, 11 in all.
  EXPECT_EQ(std::strlen(text), size_t(headers->total));
  EXPECT_STREQ(vaskmereHttpHeadersFind(headers, "B"), "3");
  EXPECT_EQ(vaskmereHttpHeadersFind(headers, "C"), nullptr);
  sqlite3_free(text);
  vaskmereHttpHeadersDestroy(headers);
  sqlite3_vaskmere_http_headers* empty = vaskmereHttpHeadersCreate();
  ASSERT_EQ(vaskmereHttpHeadersSerialize(empty, &text), SQLITE_OK);
  // An empty list gives an empty string and not a null pointer, and that string has to be freed
  // too.
  EXPECT_STREQ(text, "");
  sqlite3_free(text);
  EXPECT_EQ(vaskmereHttpHeadersSerialize(empty, nullptr), SQLITE_MISUSE);
  vaskmereHttpHeadersDestroy(empty);
}

}  // namespace
