/*
 * Checks the mapping from raw record bytes to the wrapper's error value. The helper writes each
 * field at a literal offset instead of using the reader's constants or the engine's struct, so a
 * wrong offset in the reader shows up as a mismatch. One test compares whole errors and their
 * texts from a table, and the other takes the largest possible code.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "app/vaskmere/sync_error_record.h"

namespace pallimer {
namespace {

// A record as the engine lays it out: host byte order, text pointers at 40, 48, 56 and 64.
struct RecordFields {
  // The table fills these by position, so their order matters.
  std::uint32_t category = 0, operation = 0, phase = 0, publication = 0;
  // The retry delay starts at -1 because 0 would mean a delay of zero seconds, not an absent one.
  std::int32_t sqliteCode = 0, httpStatus = 0, retryAfter = -1;
  const char *message = nullptr, *requestID = nullptr, *intendedCommit = nullptr, *remoteBranch = nullptr;
};

// The array starts zeroed, which also settles the padding at 36 to 39. Only the addresses of the
// texts are stored, so the strings must outlive the bytes; the literals used here do.
std::array<std::byte, kSyncErrorRecordSize> record(const RecordFields& f) {
  std::array<std::byte, kSyncErrorRecordSize> bytes{};
  // Copies as many bytes as the value's type has, so that type must match the width of the field
  // in the record.
  const auto put = [&](std::size_t offset, const auto& value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
  };
  put(0, std::uint32_t{1});
  put(4, std::uint32_t{kSyncErrorRecordSize});
  put(8, f.category);
  put(12, f.operation);
  put(16, f.phase);
  put(20, f.publication);
  put(24, f.sqliteCode);
  put(28, f.httpStatus);
  put(32, f.retryAfter);
  put(40, f.message);
  put(48, f.requestID);
  put(56, f.intendedCommit);
  put(64, f.remoteBranch);
  return bytes;
}

TEST(SyncErrorRecord, MapsCodesNumbersAndTexts) {
  struct Case {
    const char* name;
    RecordFields fields;
    VaskmereSyncError expected;
    const char* text;
  };
  // Status, retry delay and the optional texts stay absent, and the message is the default one
  // because the row passes none.
  VaskmereSyncError push;
  push.category = VaskmereSyncErrorCategory::fromCode(2);
  push.operation = VaskmereSyncOperation::fromCode(2);
  push.phase = VaskmereSyncPhase::fromCode(3);
  push.publication = VaskmereSyncPublication::fromCode(2);
  push.sqliteCode = 5;
  push.message = "sync failed";

  // The names are spelled out here instead of going through fromCode, so the row also checks which
  // name each code maps to.
  VaskmereSyncError full = push;
  full.category = {VaskmereSyncErrorCategoryName::headerProvider, 0};
  full.operation = {VaskmereSyncOperationName::remoteHead, 0};
  full.phase = {VaskmereSyncPhaseName::apply, 0};
  full.publication = {VaskmereSyncPublicationName::partial, 0};
  full.sqliteCode = -7;
  full.httpStatus = 503;
  full.retryAfterSeconds = 0;
  full.requestID = "req-1";
  full.intendedCommit = "0123456789abcdef0123456789abcdef01234567";
  full.remoteBranch = "main";
  full.message = "remote said no";

  // Codes without a name keep their number, so the error still tells which code the engine sent.
  VaskmereSyncError unknown;
  unknown.category = {VaskmereSyncErrorCategoryName::unknown, 9};
  unknown.operation = {VaskmereSyncOperationName::unknown, 6};
  unknown.phase = {VaskmereSyncPhaseName::unknown, 6};
  unknown.publication = {VaskmereSyncPublicationName::unknown, 5};
  unknown.httpStatus = -1;
  unknown.retryAfterSeconds = 30;
  unknown.message = "sync failed";

  // In the third row the texts are invalid UTF-8 in three ways: a byte that never occurs, a lead
  // byte with nothing after it, and an encoded surrogate. The message therefore falls back to the
  // default, and the request identifier and commit are absent.
  const Case cases[] = {
      {"no message, no status, no retry",
       {2, 2, 3, 2, 5, 0, -1},
       push,
       "vaskmere sync push failed (SQLite 5): sync failed"},
      {"last named codes, every text",
       {5, 5, 5, 4, -7, 503, 0, "remote said no", "req-1", "0123456789abcdef0123456789abcdef01234567", "main"},
       full,
       "vaskmere sync remoteHead failed (SQLite -7): remote said no"},
      {"codes past the named cases; a negative status is kept",
       {9, 6, 6, 5, 0, -1, 30, "\xFF", "\xC3", "\xED\xA0\x80", nullptr},
       unknown,
       "vaskmere sync unknown(6) failed (SQLite 0): sync failed"},
  };
  for (const Case& c : cases) {
    const auto bytes = record(c.fields);
    const VaskmereSyncError mapped = syncErrorFromRecord(bytes);
    EXPECT_EQ(mapped, c.expected) << c.name;
    EXPECT_EQ(mapped.text(), c.text) << c.name;
  }
}

TEST(SyncErrorRecord, LargestCodeStaysUnknownWithItsBits) {
  // All 32 bits are set, which reads as -1 once stored in a signed field. The zero codes beside it
  // have names of their own and are not unknown.
  const auto bytes = record({0xFFFFFFFFu, 0, 0, 0});
  const VaskmereSyncError mapped = syncErrorFromRecord(bytes);
  EXPECT_EQ(mapped.category.name, VaskmereSyncErrorCategoryName::unknown);
  EXPECT_EQ(mapped.category.unknownCode, -1);
  EXPECT_EQ(mapped.operation.name, VaskmereSyncOperationName::none);
  EXPECT_EQ(mapped.publication.name, VaskmereSyncPublicationName::notApplicable);
}

}  // namespace
}  // namespace pallimer
