/*
 * Checks the date parser and formatter, then the decoder that turns a legacy JSON array into
 * notes. The decoder tests build their input mostly with legacyNote and compare ids, documents and
 * times with fixed values. Dates carry the strictness over: a form that the parser refuses by
 * default, such as one with a fraction, makes the decoder refuse the file. One bad note is enough
 * to lose the whole result, so callers get either all notes in file order or an error.
 */
#include <gtest/gtest.h>

#include "document/internet_date_time.h"
#include "document/semantic_document_codec.h"

namespace document {
namespace {

using namespace std::chrono;

// The arguments are pasted in without escaping, so they must not hold quotes or backslashes. In
// the raw literal the \n of the text stays a JSON escape, and the decoder turns it into a real
// line feed.
std::string legacyNote(const std::string& id, const std::string& created = "2024-03-05T14:07:09Z",
                       const std::string& updated = "2024-03-05T14:07:09Z") {
  return R"({"id":")" + id + R"(","text":"a\nb","createdAt":")" + created + R"(","updatedAt":")" + updated + "\"}";
}

TEST(InternetDateTime, ParsesOnlyTheInternetForm) {
  // The time in UTC that the first three rows share: 16:07:09 at +02:00 is two hours less, and
  // 13:37:09 at -00:30 is thirty minutes more, so both come to 14:07:09.
  const sys_seconds base = sys_days(2024y / March / 5) + 14h + 7min + 9s;
  struct Case {
    const char* text;
    std::optional<sys_seconds> time;
  };
  const Case cases[] = {
      {"2024-03-05T14:07:09Z", base},
      {"2024-03-05T16:07:09+02:00", base},
      {"2024-03-05T13:37:09-00:30", base},
      {"2024-02-29T00:00:00Z", sys_days(2024y / February / 29)},
      {"1970-01-01T00:00:00Z", sys_seconds(0s)},
      {"2024-03-05T14:07:09.5Z", std::nullopt},
      {"2024-03-05T14:07:09", std::nullopt},
      {"2024-03-05 14:07:09Z", std::nullopt},
      {"2024-03-05t14:07:09Z", std::nullopt},
      {"2024-03-05T14:07:09z", std::nullopt},
      {"20240305T140709Z", std::nullopt},
      {"2024-03-05T14:07Z", std::nullopt},
      {"2024-03-05T14:07:09+0200", std::nullopt},
      {"2024-03-05T14:07:09+02", std::nullopt},
      {"2024-03-05T14:07:09+24:00", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-03-05T24:00:00Z", std::nullopt},
      {"2024-03-05T23:60:00Z", std::nullopt},
      {"2024-03-05T23:59:60Z", std::nullopt},
      {"2024-03-05T14:07:09ZZ", std::nullopt},
      {"+2024-03-05T14:07:09Z", std::nullopt},
      {"", std::nullopt},
  };
  // Called without a FractionalSeconds argument, the parser refuses fractions, as the .5Z row
  // shows.
  for (const Case& c : cases) EXPECT_EQ(parseInternetDateTime(c.text), c.time) << c.text;
}

TEST(InternetDateTime, ReadsFractionsToTheNanosecondOnlyWhenAccepted) {
  const sys_seconds second = sys_days(2025y / January / 1) + 10h;
  struct Case {
    const char* text;
    std::optional<PreciseTime> accepted;
  };
  // Digits count by their place after the point: .1 is 100 ms and .000000001 is 1 ns. Nine digits
  // are the most that fit; a tenth makes the whole text invalid instead of being rounded away. The
  // offset moves the whole seconds and leaves the fraction alone.
  const Case cases[] = {
      {"2025-01-01T10:00:00Z", PreciseTime{second}},
      {"2025-01-01T10:00:00.125Z", PreciseTime{second, 125ms}},
      {"2025-01-01T10:00:00.1Z", PreciseTime{second, 100ms}},
      {"2025-01-01T10:00:00.000000001Z", PreciseTime{second, 1ns}},
      {"2025-01-01T10:00:00.999999999+01:00", PreciseTime{second - 1h, 999999999ns}},
      {"9999-12-31T23:59:59.5Z", PreciseTime{sys_days(9999y / December / 31) + 23h + 59min + 59s, 500ms}},
      {"2025-01-01T10:00:00.1234567891Z", std::nullopt},
      {"2025-01-01T10:00:00.Z", std::nullopt},
      {"2025-01-01T10:00:00,5Z", std::nullopt},
      {"2025-01-01T10:00:00.5", std::nullopt},
      {"2025-02-30T10:00:00.5Z", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseInternetDateTime(c.text, FractionalSeconds::accepted), c.accepted) << c.text;
    // Only rows with a point or a comma are tried again with fractions refused, since the plain
    // first row is valid in both modes.
    if (std::string_view(c.text).find_first_of(".,") != std::string_view::npos) {
      EXPECT_EQ(parseInternetDateTime(c.text, FractionalSeconds::refused), std::nullopt) << c.text;
    }
  }
  // A fixed time point instead of the real clock: 1500 ms after the new year must split into 1
  // whole second and 500 ms.
  const auto now = std::chrono::system_clock::time_point(sys_days(2025y / January / 1).time_since_epoch() + 1500ms);
  EXPECT_EQ(PreciseTime::from(now), (PreciseTime{sys_days(2025y / January / 1) + 1s, 500ms}));
}

TEST(InternetDateTime, FormatsUtcWithZoneDesignatorAndReadsBack) {
  struct Case {
    sys_seconds time;
    const char* text;
  };
  // The 1969 row is one second before the epoch, a count of -1. Splitting it into day and time
  // must round down, as rounding toward zero would give a day too late. The year 0 row needs
  // padding to four digits.
  const Case cases[] = {
      {sys_days(2024y / May / 6) + 7h + 8min + 9s, "2024-05-06T07:08:09Z"},
      {sys_seconds(0s), "1970-01-01T00:00:00Z"},
      {sys_days(1969y / December / 31) + 23h + 59min + 59s, "1969-12-31T23:59:59Z"},
      {sys_days(9999y / December / 31) + 23h + 59min + 59s, "9999-12-31T23:59:59Z"},
      {sys_days(0y / January / 1), "0000-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatInternetDateTime(c.time), c.text);
    EXPECT_EQ(parseInternetDateTime(c.text), c.time) << c.text;
  }
}

TEST(DecodeLegacyNotes, ReadsNotesInFileOrder) {
  EXPECT_TRUE(SemanticDocumentCodec::decodeLegacyNotes("[]")->empty());
  // The higher id comes first, so sorting by id would show up as a wrong order. It is also written
  // in lower case, while upperText gives capitals.
  const auto notes = SemanticDocumentCodec::decodeLegacyNotes(
      "[" + legacyNote("00000000-0000-0000-0000-00000000000a", "2024-03-05T14:07:09Z", "2024-03-06T00:00:00+01:00") + "," +
      legacyNote("00000000-0000-0000-0000-000000000001") + "]");
  ASSERT_TRUE(notes) << notes.error().description();
  ASSERT_EQ(notes->size(), 2u);
  const Note& first = (*notes)[0];
  EXPECT_EQ(first.id.upperText(), "00000000-0000-0000-0000-00000000000A");
  EXPECT_EQ(first.document, SemanticDocument::legacy("a\nb", first.id));
  // The container's id follows from the note's id, and this literal pins the result. The
  // comparison above would still pass if legacy itself began to derive other ids.
  EXPECT_EQ(first.document.containers[0].id.upperText(), "11CD0971-0AD9-51BE-A6F1-18AA2AC70500");
  EXPECT_EQ(first.createdAt, NoteTime(sys_days(2024y / March / 5) + 14h + 7min + 9s));
  // Midnight on March 6 at +01:00 is 23:00 on March 5 in UTC.
  EXPECT_EQ(first.updatedAt, NoteTime(sys_days(2024y / March / 5) + 23h));
  EXPECT_EQ((*notes)[1].id.upperText(), "00000000-0000-0000-0000-000000000001");
}

TEST(DecodeLegacyNotes, KeepsDatesFarFromNow) {
  // The second date passes the last four-digit year once its offset is removed: 23:59:59 plus 23 h
  // 59 min is 23:58:59 on January 1 of year 10000. Neither date would fit a signed 64-bit count of
  // nanoseconds from 1970.
  const auto notes = SemanticDocumentCodec::decodeLegacyNotes(
      "[" + legacyNote("00000000-0000-0000-0000-00000000000A", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59-23:59") + "]");
  ASSERT_TRUE(notes) << notes.error().description();
  EXPECT_EQ(notes->at(0).createdAt, NoteTime(sys_days(year(1) / January / 1)));
  EXPECT_EQ(notes->at(0).updatedAt, NoteTime(sys_days(year(10000) / January / 1) + 23h + 58min + 59s));
}

TEST(DecodeLegacyNotes, RefusesTheWholeFileOnAnyFault) {
  const std::string id = "00000000-0000-0000-0000-00000000000A";
  struct Case {
    std::string input;
    const char* description;
  };
  // The messages also show which check comes first. The last row has both a repeated key and
  // missing fields, yet reports the key, because the JSON must be read before the notes are looked
  // at. The two ids that differ only in case count as one identity, and the message shows it in
  // capitals.
  const Case cases[] = {
      {"{}", "Invalid semantic value: legacy notes array."},
      {"[1]", "Invalid semantic value: legacy note."},
      {R"([{"id":")" + id + R"(","text":"a","createdAt":"2024-03-05T14:07:09Z","updatedAt":"2024-03-05T14:07:09Z","pinned":true}])",
       "Invalid semantic value: legacy note fields."},
      {R"([{"id":")" + id + R"(","text":"a","createdAt":"2024-03-05T14:07:09Z"}])", "Invalid semantic value: legacy note fields."},
      {"[" + legacyNote("not-a-uuid") + "]", "Invalid semantic value: legacy note id."},
      {"[" + legacyNote(id) + "," + legacyNote("00000000-0000-0000-0000-00000000000a") + "]",
       "Duplicate semantic identity 00000000-0000-0000-0000-00000000000A."},
      {"[" + legacyNote(id, "2024-03-05T14:07:09Z", "2024-03-05T14:07:09.123Z") + "]",
       "Invalid semantic value: legacy note content or date."},
      {"[" + legacyNote(id, "2024-03-05T14:07:09") + "]", "Invalid semantic value: legacy note content or date."},
      {R"([{"id":")" + id + R"(","text":1,"createdAt":"2024-03-05T14:07:09Z","updatedAt":"2024-03-05T14:07:09Z"}])",
       "Invalid semantic value: legacy note content or date."},
      {"[" + legacyNote(id) + ",]", "Invalid semantic JSON."},
      {R"([{"id":")" + id + R"(","id":")" + id + R"("}])", "Duplicate semantic JSON key id."},
  };
  for (const Case& c : cases) {
    const auto notes = SemanticDocumentCodec::decodeLegacyNotes(c.input);
    // ASSERT, because the error read below exists only when decoding failed.
    ASSERT_FALSE(notes) << c.input;
    EXPECT_EQ(notes.error().description(), c.description) << c.input;
  }
}

}  // namespace
}  // namespace document
