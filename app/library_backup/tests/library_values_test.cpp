/*
 * Checks the value types a library backup stores: account keys, routes, identities and the
 * metadata record, plus how restore failures compare and print. A route and an identity each hold
 * an account key, and the metadata holds an identity, so a change to the account's JSON form shows
 * up in several tests. sampleMetadata() supplies the record that later tests alter as text, which
 * ties them to the exact spelling encode() writes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "app/library_backup/account_route.h"
#include "app/library_backup/library_backup_failure.h"
#include "app/library_backup/library_backup_metadata.h"
#include "app/library_backup/library_restore_failure.h"
#include "document/json_reader.h"

namespace pallimer {
namespace {

TEST(LibraryBackupIdentity, StorageKeyIsTheSha256OfLocalIDAlone) {
  const LibraryBackupIdentity local{"local:notes.vaskmere", "notes.vaskmere", std::nullopt};
  // sha256sum of the text "local:notes.vaskmere"
  EXPECT_EQ(local.storageKey(), "4b1e800da9a1a3ed3a55f6861e6f5a1897178b66b02aa845b9d3bc9229ac277e");
  EXPECT_EQ(LibraryBackupIdentity{}.storageKey(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  LibraryBackupIdentity other = local;
  // The path and account change while localID stays, so two unequal identities can share one
  // storage key.
  other.databasePath = "elsewhere.vaskmere";
  other.account = AccountKey{"prod", "u1"};
  EXPECT_EQ(other.storageKey(), local.storageKey());
  EXPECT_NE(other, local);
}

TEST(LibraryBackupIdentity, EqualityComparesEveryFieldAndTheAccount) {
  const LibraryBackupIdentity base{"id", "notes.vaskmere", AccountKey{"prod", "u1"}};
  LibraryBackupIdentity noAccount = base;
  noAccount.account.reset();
  LibraryBackupIdentity otherUser = base;
  otherUser.account->userID = "u2";
  EXPECT_EQ(base, (LibraryBackupIdentity{"id", "notes.vaskmere", AccountKey{"prod", "u1"}}));
  EXPECT_NE(base, noAccount);
  EXPECT_NE(base, otherUser);
  EXPECT_EQ(noAccount, (LibraryBackupIdentity{"id", "notes.vaskmere", std::nullopt}));
}

TEST(AccountKey, ValidOnlyWithBothFields) {
  EXPECT_TRUE((AccountKey{"prod", "u1"}.isValid()));
  EXPECT_FALSE((AccountKey{"", "u1"}.isValid()));
  EXPECT_FALSE((AccountKey{"prod", ""}.isValid()));
}

TEST(AccountKey, ValidityCountsBytesAndRefusesControlAndFormatCharacters) {
  const std::string threeByteLetter = "\u20AC";  // euro sign, three bytes of UTF-8
  struct Case {
    std::string userID;
    bool valid;
  };
  // A limit counted in characters would accept this text, since 171 is below 512; at three bytes
  // each it comes to one byte too many.
  std::string threeBytes171;
  for (int i = 0; i < 171; ++i) threeBytes171 += threeByteLetter;
  // The nul case appends to a std::string because a plain literal would end at the NUL and test
  // the valid text "nul" instead. Refusal goes beyond ASCII: U+0085 is a control character, and
  // U+200B, U+00AD and U+FEFF are invisible format characters.
  const Case cases[] = {
      {std::string(512, 'a'), true},
      {std::string(513, 'a'), false},
      {threeBytes171, false},  // 513 bytes in 171 characters
      {"with space", true},
      {"caf\u00E9", true},
      {"\u7528\u6237", true},
      {"tab\tin", false},
      {"line\nfeed", false},
      {std::string("nul") + '\0', false},
      {"del\x7F", false},
      {"next\u0085line", false},
      {"zero\u200Bwidth", false},
      {"soft\u00ADhyphen", false},
      {"\uFEFFbom", false},
  };
  for (const Case& c : cases) {
    // The same text goes through each field in turn, so the 512 bytes are a limit per field and
    // not for the pair.
    EXPECT_EQ((AccountKey{"prod", c.userID}.isValid()), c.valid) << c.userID;
    EXPECT_EQ((AccountKey{c.userID, "u1"}.isValid()), c.valid) << c.userID;
  }
}

TEST(AccountKey, EqualUnderCanonicalEquivalenceButNotAcrossLetterCase) {
  const AccountKey composed{"prod", "caf\u00E9"};
  const AccountKey decomposed{"prod", "cafe\u0301"};
  EXPECT_EQ(composed, decomposed);
  // The two spellings differ in bytes, so a hash over the raw bytes would break the rule that
  // equal keys hash alike, and unordered containers would miss one of them.
  EXPECT_EQ(std::hash<AccountKey>()(composed), std::hash<AccountKey>()(decomposed));
  EXPECT_NE((AccountKey{"prod", "User"}), (AccountKey{"prod", "user"}));
  EXPECT_NE((AccountKey{"prod", "u1"}), (AccountKey{"test", "u1"}));
}

TEST(AccountRoute, JSONHasSortedKeysAllRequired) {
  document::JSONWriter writer;
  AccountRoute{AccountKey{"prod", "u1"}, "route-1", -4}.writeJSON(writer);
  EXPECT_EQ(writer.text(),
            R"({"account":{"backend_environment_id":"prod","user_id":"u1"},"catalog_generation":-4,"route_id":"route-1"})");
  const std::string account = R"("account":{"backend_environment_id":"e","user_id":"u"})";
  struct Case {
    std::string json;
    std::optional<AccountRoute> route;
  };
  // Two rows sit on either side of the 64-bit limit: 9223372036854775807 is kept, and one more is
  // refused rather than wrapped or rounded. An unknown key is ignored, and the route ID's form is
  // not checked while decoding.
  const Case cases[] = {
      {"{" + account + R"(,"route_id":"r","catalog_generation":9223372036854775807,"extra":1})",
       AccountRoute{AccountKey{"e", "u"}, "r", INT64_MAX}},
      {"{" + account + R"(,"route_id":"not valid/still decodes","catalog_generation":-1})",
       AccountRoute{AccountKey{"e", "u"}, "not valid/still decodes", -1}},
      {"{" + account + R"(,"route_id":"r"})", std::nullopt},
      {"{" + account + R"(,"route_id":"r","catalog_generation":"1"})", std::nullopt},
      {"{" + account + R"(,"route_id":"r","catalog_generation":1.5})", std::nullopt},
      {"{" + account + R"(,"route_id":"r","catalog_generation":9223372036854775808})", std::nullopt},
      {"{" + account + R"(,"route_id":null,"catalog_generation":1})", std::nullopt},
      {R"({"account":{"user_id":"u"},"route_id":"r","catalog_generation":1})", std::nullopt},
      {R"({"account":null,"route_id":"r","catalog_generation":1})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = document::readJSON(c.json);
    // Reading must succeed first, so that an empty route comes from fromJSON refusing the shape
    // and not from text that failed to parse.
    ASSERT_TRUE(read.hasValue()) << c.json;
    EXPECT_EQ(AccountRoute::fromJSON(read->root), c.route) << c.json;
  }
}

TEST(AccountRoute, RoutesDifferingOnlyInGenerationAreDifferentKeys) {
  const AccountRoute first{AccountKey{"prod", "u1"}, "r", 1};
  const AccountRoute second{AccountKey{"prod", "u1"}, "r", 2};
  EXPECT_NE(first, second);
  // The generation takes part in equality, so both routes stay; the repeated first is dropped,
  // giving 2 rather than 3.
  std::unordered_set<AccountRoute> routes{first, second, first};
  EXPECT_EQ(routes.size(), 2u);
}

TEST(LibraryRestoreFailure, CasesCompareByKindAndNameThemselvesForLogs) {
  using Kind = LibraryRestoreFailure::Kind;
  EXPECT_EQ(LibraryRestoreFailure(Kind::staleRemote), LibraryRestoreFailure(Kind::staleRemote));
  EXPECT_NE(LibraryRestoreFailure(Kind::staleRemote), LibraryRestoreFailure(Kind::staleConsent));
  EXPECT_STREQ(LibraryRestoreFailure(Kind::staleConsent).what(), "library restore: stale consent");
}

TEST(AccountKey, JSONUsesSnakeCaseKeysBothRequired) {
  document::JSONWriter writer;
  AccountKey{"prod", "u/1"}.writeJSON(writer);
  EXPECT_EQ(writer.text(), R"({"backend_environment_id":"prod","user_id":"u/1"})");
  struct Case {
    const char* json;
    std::optional<AccountKey> key;
  };
  const Case cases[] = {
      {R"({"user_id":"u","backend_environment_id":"e"})", AccountKey{"e", "u"}},
      {R"({"backend_environment_id":"e"})", std::nullopt},
      {R"({"backend_environment_id":"e","user_id":1})", std::nullopt},
      {R"({"backendEnvironmentID":"e","userID":"u"})", std::nullopt},
      {R"(["e","u"])", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = document::readJSON(c.json);
    ASSERT_TRUE(read.hasValue()) << c.json;
    EXPECT_EQ(AccountKey::fromJSON(read->root), c.key) << c.json;
  }
}

LibraryBackupMetadata sampleMetadata() {
  LibraryBackupMetadata metadata;
  metadata.identity = {"local:notes.vaskmere", "sub/notes.vaskmere", AccountKey{"prod", "user-1"}};
  // The fraction is an eighth, exact in binary, so the time compares equal after its trip through
  // decimal text.
  metadata.capturedAt = fromSecondsSinceRecordEpoch(787654321.125);
  metadata.digest = std::string(64, 'a');
  metadata.fingerprint = std::string(40, 'b') + ":unborn";
  return metadata;
}

TEST(LibraryBackupMetadata, EncodesTheRecordAndReadsItBack) {
  const LibraryBackupMetadata metadata = sampleMetadata();
  const std::string json = metadata.encode();
  EXPECT_EQ(json, R"({"format":1,"identity":{"localID":"local:notes.vaskmere","databasePath":"sub/notes.vaskmere",)"
                  R"("account":{"backend_environment_id":"prod","user_id":"user-1"}},"capturedAt":787654321.125,)"
                  R"("digest":")" + std::string(64, 'a') + R"(","fingerprint":")" + std::string(40, 'b') +
                      R"(:unborn"})");
  EXPECT_EQ(LibraryBackupMetadata::decode(json), metadata);

  LibraryBackupMetadata local = metadata;
  local.identity.account.reset();
  // A missing account drops the key altogether instead of writing null, so decode has to take its
  // absence as no account.
  EXPECT_EQ(local.encode().find("account"), std::string::npos);
  EXPECT_EQ(LibraryBackupMetadata::decode(local.encode()), local);
}

TEST(LibraryBackupMetadata, ReadsAnyOrderEscapingAndNullAccount) {
  const std::string json =
      R"( { "fingerprint" : "f", "digest":"d", "capturedAt": 1.5e1,)"
      R"( "identity": {"account": null, "databasePath": "a\/b", "localID": "l\u006fcal"}, "format": 1.0, "extra": [1] } )";
  const LibraryBackupMetadata metadata = LibraryBackupMetadata::decode(json);
  EXPECT_EQ(metadata.format, 1);
  EXPECT_EQ(metadata.identity, (LibraryBackupIdentity{"local", "a/b", std::nullopt}));
  EXPECT_EQ(secondsSinceRecordEpoch(metadata.capturedAt), 15.0);
  EXPECT_EQ(metadata.digest, "d");
  EXPECT_EQ(metadata.fingerprint, "f");
}

TEST(LibraryBackupMetadata, AnotherFormatOrAnInfiniteTimeStillDecodes) {
  std::string json = sampleMetadata().encode();
  // The count 10 is the length of the text being replaced, as 13 is for the time below. decode
  // hands back the 2, so a successful decode does not mean that the format is 1.
  json.replace(json.find("\"format\":1"), 10, "\"format\":2");
  EXPECT_EQ(LibraryBackupMetadata::decode(json).format, 2);
  json = sampleMetadata().encode();
  json.replace(json.find("787654321.125"), 13, "1e999");
  EXPECT_TRUE(std::isinf(secondsSinceRecordEpoch(LibraryBackupMetadata::decode(json).capturedAt)));
}

TEST(LibraryBackupMetadata, RefusesMissingKeysAndWrongTypes) {
  const std::string good = sampleMetadata().encode();
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string json = good;
    // If `from` no longer occurs, find gives npos and replace throws std::out_of_range, so a stale
    // edit cannot pass as an unchanged record.
    json.replace(json.find(from), from.size(), to);
    return json;
  };
  // The fingerprint row makes the value 1 and moves the old text under "x", which keeps the JSON
  // well formed so that the wrong type is what gets refused. An account with a null or renamed
  // user_id is refused too, not read as no account.
  const std::string cases[] = {
      "",
      "[]",
      "{}",
      replaced("\"format\":1", "\"format\":\"1\""),
      replaced("\"format\":1", "\"format\":1.5"),
      replaced("\"format\":1", "\"formats\":1"),
      replaced("\"capturedAt\":787654321.125", "\"capturedAt\":\"2024\""),
      replaced("\"digest\"", "\"Digest\""),
      replaced("\"fingerprint\":\"", "\"fingerprint\":1,\"x\":\""),
      replaced("\"localID\"", "\"localId\""),
      replaced("\"user_id\":\"user-1\"", "\"user_id\":null"),
      replaced("\"user_id\"", "\"uid\""),
  };
  for (const std::string& json : cases) {
    EXPECT_THROW(LibraryBackupMetadata::decode(json), LibraryRecordDecodingError) << json;
  }
}

TEST(LibraryBackupMetadata, ANonFiniteTimeCannotBeWritten) {
  LibraryBackupMetadata metadata = sampleMetadata();
  // decode can produce infinity, as with 1e999 above, but JSON has no number for it, so such a
  // record can be read yet not written again.
  metadata.capturedAt = fromSecondsSinceRecordEpoch(std::numeric_limits<double>::infinity());
  EXPECT_THROW(metadata.encode(), LibraryBackupFailure);
}

}  // namespace
}  // namespace pallimer
