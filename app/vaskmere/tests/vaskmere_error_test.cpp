/*
 * Checks the error type that the wrapper throws: the text of each case, equality, and the mapping
 * of engine codes to names. Plain values are enough, so no database is opened. Sync errors come
 * from a small helper and convert to the general error just as the other payloads do, which lets
 * one table hold them all.
 */
#include <gtest/gtest.h>

#include "app/vaskmere/vaskmere_error.h"

namespace pallimer {
namespace {

// Takes the operation as a number so that codes without a name can be tried as well. Fields not
// set here keep their defaults.
VaskmereSyncError syncError(std::uint32_t operation, std::int32_t sqliteCode, std::string message) {
  VaskmereSyncError error;
  error.operation = VaskmereSyncOperation::fromCode(operation);
  error.sqliteCode = sqliteCode;
  error.message = std::move(message);
  return error;
}

TEST(VaskmereError, TextsOfEveryCase) {
  struct Case {
    VaskmereError error;
    const char* text;
  };
  // Open, close and sync texts carry a result code, while exec and prepare have only a message.
  // Operation 7 has no name, so its number appears in the text.
  const Case cases[] = {
      {VaskmereError::Open{14, "unable to open database file"}, "vaskmere open failed (14): unable to open database file"},
      {VaskmereError::Open{-1, "x"}, "vaskmere open failed (-1): x"},
      {VaskmereError::Close{5, "unable to close due to unfinalized statements"},
       "vaskmere close failed (5): unable to close due to unfinalized statements"},
      {VaskmereError::Exec{"near \"SELEC\": syntax error"}, "vaskmere exec failed: near \"SELEC\": syntax error"},
      {VaskmereError::Prepare{"no such table: t"}, "vaskmere prepare failed: no such table: t"},
      {syncError(2, 5, "sync failed"), "vaskmere sync push failed (SQLite 5): sync failed"},
      {syncError(5, 12, "could not read remote head"),
       "vaskmere sync remoteHead failed (SQLite 12): could not read remote head"},
      {syncError(7, 1, "m"), "vaskmere sync unknown(7) failed (SQLite 1): m"},
  };
  // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
  for (const Case& c : cases) EXPECT_STREQ(c.error.what(), c.text);
}

TEST(VaskmereError, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(VaskmereError(VaskmereError::Open{1, "a"}), VaskmereError(VaskmereError::Open{1, "a"}));
  // The payloads are identical, so only the case can tell these two apart.
  EXPECT_NE(VaskmereError(VaskmereError::Open{1, "a"}), VaskmereError(VaskmereError::Close{1, "a"}));
  EXPECT_NE(VaskmereError(VaskmereError::Exec{"a"}), VaskmereError(VaskmereError::Prepare{"a"}));
  VaskmereSyncError withStatus = syncError(1, 1, "m");
  // The status does not appear in the error text, so equality has to look at the fields and not
  // just at what().
  withStatus.httpStatus = 503;
  EXPECT_NE(VaskmereError(withStatus), VaskmereError(syncError(1, 1, "m")));
}

// Each kind of code has its own limit: 5 is still named for operations and phases but is already
// unknown for publications, which end at 4.
TEST(VaskmereSyncCode, NamedCodesByPositionLargerOnesUnknown) {
  EXPECT_EQ(VaskmereSyncErrorCategory::fromCode(0).name, VaskmereSyncErrorCategoryName::none);
  EXPECT_EQ(VaskmereSyncErrorCategory::fromCode(5).name, VaskmereSyncErrorCategoryName::headerProvider);
  EXPECT_EQ(VaskmereSyncErrorCategory::fromCode(9), (VaskmereSyncErrorCategory{VaskmereSyncErrorCategoryName::unknown, 9}));
  EXPECT_EQ(VaskmereSyncOperation::fromCode(5).name, VaskmereSyncOperationName::remoteHead);
  EXPECT_EQ(VaskmereSyncOperation::fromCode(6), (VaskmereSyncOperation{VaskmereSyncOperationName::unknown, 6}));
  EXPECT_EQ(VaskmereSyncPhase::fromCode(5).name, VaskmereSyncPhaseName::apply);
  EXPECT_EQ(VaskmereSyncPhase::fromCode(6).name, VaskmereSyncPhaseName::unknown);
  EXPECT_EQ(VaskmereSyncPublication::fromCode(4).name, VaskmereSyncPublicationName::partial);
  EXPECT_EQ(VaskmereSyncPublication::fromCode(5), (VaskmereSyncPublication{VaskmereSyncPublicationName::unknown, 5}));
  // Two unknown codes share a name, so they differ only through the number they keep.
  EXPECT_NE(VaskmereSyncPublication::fromCode(5), VaskmereSyncPublication::fromCode(6));
}

}  // namespace
}  // namespace pallimer
