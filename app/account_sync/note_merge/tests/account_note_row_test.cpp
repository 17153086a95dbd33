// The note row's checks in their order, its canonical equality, and the latest-write rule with its
// byte-wise tie-break.
#include <gtest/gtest.h>

#include <variant>

#include "app/account_sync/note_merge/account_note_import_failure.h"
#include "app/account_sync/note_merge/account_note_row.h"
#include "app/account_sync/note_merge/tests/note_merge_fixture.h"
#include "document/semantic_document_error.h"

namespace pallimer::testing {
namespace {

constexpr const char* kTime = "2024-02-01T10:00:09Z";

// The error a row's construction throws: none, malformedRow, or the codec's.
enum class Outcome { valid, malformed, codec };

// Turns construction into a comparable outcome and, for a valid row, also checks that values()
// gives back exactly the texts passed in. An exception of another type is not caught and fails the
// test.
Outcome build(const Values& values) {
  try {
    AccountNoteRow row(values);
    EXPECT_EQ(row.values(), values);
    return Outcome::valid;
  } catch (const AccountNoteImportFailure&) {
    return Outcome::malformed;
  } catch (const document::SemanticDocumentError&) {
    return Outcome::codec;
  }
}

// Takes the row by value, so the shared good row stays unchanged and calls can be nested to put
// two faults into one row.
Values with(Values values, std::size_t field, std::optional<std::string> value) {
  values[field] = std::move(value);
  return values;
}

TEST(AccountNoteRowTest, ChecksRunInOrderAndPassTheCodecErrorOn) {
  const Values good = noteRow(1, "text", kTime);
  // JSON cut off in the middle: present, so it passes the check for a missing document, but it
  // cannot be decoded.
  const std::string badDocument = "{\"containers\":";
  struct Case {
    const char* name;
    Values values;
    Outcome outcome;
  };
  // Rows with two faults prove the order of the checks. A bad updated_at together with a broken
  // document has to give malformed; if the document were decoded first, the outcome would be
  // codec. The fraction limit is tested from both sides: nine digits (.123456789) are valid and
  // ten (.1234567891) are malformed.
  const Case cases[] = {
      {"a valid row", good, Outcome::valid},
      {"archived, lower-case id, fraction and offset", {"0000000a-0000-0000-0000-00000000000b", storedDocument("x"),
        "2024-01-01T00:00:00.5+02:00", "2024-01-01T00:00:00.123456789Z", "2024-01-02T00:00:00Z"}, Outcome::valid},
      {"a newer document version is read-only, not an error",
       with(good, 1, std::string(R"({"containers":[],"version":99})")), Outcome::valid},
      {"four values", Values(good.begin(), good.end() - 1), Outcome::malformed},
      {"six values", [&] { Values six = good; six.push_back(std::nullopt); return six; }(), Outcome::malformed},
      {"no id", with(good, 0, std::nullopt), Outcome::malformed},
      {"an id that is no UUID, before a broken document", with(with(good, 0, "note-1"), 1, badDocument),
       Outcome::malformed},
      {"an id in braces", with(good, 0, "{" + *good[0] + "}"), Outcome::malformed},
      {"no document", with(good, 1, std::nullopt), Outcome::malformed},
      {"no created_at", with(good, 2, std::nullopt), Outcome::malformed},
      {"no updated_at", with(good, 3, std::nullopt), Outcome::malformed},
      {"a bad created_at", with(good, 2, "2024-01-01"), Outcome::malformed},
      {"a bad updated_at, before a broken document", with(with(good, 3, "yesterday"), 1, badDocument),
       Outcome::malformed},
      {"a bad archived_at, before a broken document", with(with(good, 4, "later"), 1, badDocument),
       Outcome::malformed},
      {"more than nanoseconds", with(good, 3, "2024-02-01T10:00:09.1234567891Z"), Outcome::malformed},
      {"a broken document", with(good, 1, badDocument), Outcome::codec},
      {"text after the document", with(good, 1, storedDocument("x") + "x"), Outcome::codec},
  };
  for (const Case& c : cases) EXPECT_EQ(build(c.values), c.outcome) << c.name;
}

// Only the normal form may differ between equal rows. A lost accent, an added archived_at, another
// id or another spelling of the same instant each make the rows unequal.
TEST(AccountNoteRowTest, EqualityIsCanonical) {
  const AccountNoteRow nfc(noteRow(1, "caf\u00e9", kTime));
  EXPECT_EQ(nfc, AccountNoteRow(noteRow(1, "cafe\u0301", kTime)));
  EXPECT_FALSE(nfc == AccountNoteRow(noteRow(1, "cafe", kTime)));
  EXPECT_FALSE(nfc == AccountNoteRow(noteRow(1, "caf\u00e9", kTime, "2024-02-02T00:00:00Z")));
  EXPECT_FALSE(nfc == AccountNoteRow(noteRow(2, "caf\u00e9", kTime)));
  // The same instant written another way is another text.
  EXPECT_FALSE(nfc == AccountNoteRow(noteRow(1, "caf\u00e9", "2024-02-01T10:00:09.000Z")));
}

// Offsets are applied before comparing: 10:30:00+01:00 is 09:30:00Z, so it loses to 09:45:00Z
// although its text looks later, while 11:00:09+01:00 ties with 10:00:09Z and leaves the choice to
// the document. An absent archived_at counts as "", which sorts below a present one. When the
// documents are canonically equal and the times match, the id decides: "a" (0x61) is greater than
// "A" (0x41), so the lower-case id wins.
TEST(AccountNoteRowTest, TheLaterWriteWinsAndTiesGoToTheGreaterKey) {
  struct Case {
    const char* name;
    Values first;
    Values second;
    bool firstWins;
  };
  const Case cases[] = {
      {"later first", noteRow(1, "a", "2024-02-01T10:00:10Z"), noteRow(1, "b", kTime), true},
      {"later second", noteRow(1, "b", kTime), noteRow(1, "a", "2024-02-01T10:00:10Z"), false},
      {"a nanosecond later", noteRow(1, "a", "2024-02-01T10:00:09.000000001Z"), noteRow(1, "b", kTime), true},
      {"an earlier instant in a later-looking zone", noteRow(1, "a", "2024-02-01T10:30:00+01:00"),
       noteRow(1, "b", "2024-02-01T09:45:00Z"), false},
      {"tie: greater document", noteRow(1, "b", kTime), noteRow(1, "a", "2024-02-01T11:00:09+01:00"), true},
      {"tie: greater document second", noteRow(1, "a", kTime), noteRow(1, "b", kTime), false},
      // U+00E9 starts with 0xC3, above every ASCII byte: bytes, not code points or collation.
      {"tie: non-ASCII bytes sort high", noteRow(1, "\u00e9", kTime), noteRow(1, "z", kTime), true},
      {"tie: archived beats unarchived", noteRow(1, "a", kTime), noteRow(1, "a", kTime, "2024-01-05T00:00:00Z"), false},
      {"tie: :09Z beats :09.000Z", noteRow(1, "a", "2024-02-01T10:00:09.000Z"), noteRow(1, "a", kTime), false},
      {"tie: canonically equal documents skip to the id's case",
       with(noteRow(1, "caf\u00e9", kTime), 0, "0000000A-0000-0000-0000-000000000001"),
       with(noteRow(1, "cafe\u0301", kTime), 0, "0000000a-0000-0000-0000-000000000001"), false},
      {"full tie: first", noteRow(1, "a", kTime), noteRow(1, "a", kTime), true},
  };
  for (const Case& c : cases) {
    // Both rows need to be named locals, because winner returns a reference to one of its
    // arguments and the check takes that reference's address.
    const AccountNoteRow first(c.first);
    const AccountNoteRow second(c.second);
    // Comparing addresses shows which argument was returned. Comparing with == could not tell them
    // apart in the full tie, where both rows are equal.
    EXPECT_EQ(&AccountNoteRow::winner(first, second), c.firstWins ? &first : &second) << c.name;
  }
}

}  // namespace
}  // namespace pallimer::testing
