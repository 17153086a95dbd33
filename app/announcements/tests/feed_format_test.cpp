#include <gtest/gtest.h>

#include "app/announcements/announcement_error.h"
#include "app/announcements/announcement_feed.h"
#include "app/announcements/announcement_version.h"
#include "app/announcements/tests/feed_fixtures.h"

namespace pallimer {
namespace {

using testing::feedJSON;
using testing::jsonText;
using testing::RecordJSON;

enum class Outcome { accepted, invalidContent, parseFailure };

std::ostream& operator<<(std::ostream& out, Outcome outcome) {
  return out << (outcome == Outcome::accepted ? "accepted" : outcome == Outcome::invalidContent ? "invalidContent"
                                                                                                  : "parseFailure");
}

Outcome outcomeOf(const std::string& document) {
  try {
    AnnouncementFeed::decode(document);
    return Outcome::accepted;
  } catch (const AnnouncementError&) {
    return Outcome::invalidContent;
  } catch (const AnnouncementParseError&) {
    return Outcome::parseFailure;
  }
}

std::string repeated(const std::string& text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// A valid document padded with trailing white space to exactly size bytes.
std::string documentOfSize(std::size_t size) {
  std::string document = feedJSON({RecordJSON()});
  document.resize(size, ' ');
  return document;
}

std::vector<RecordJSON> records(std::size_t count) {
  std::vector<RecordJSON> out;
  for (std::size_t i = 0; i < count; ++i) out.emplace_back("item-" + std::to_string(i));
  return out;
}

std::string oneRecord(const RecordJSON& record) { return feedJSON({record}); }

TEST(AnnouncementFeedDecode, DocumentRules) {
  struct Case {
    const char* name;
    std::string document;
    Outcome outcome;
  };
  const Case cases[] = {
      {"exactly 262144 bytes", documentOfSize(262144), Outcome::accepted},
      {"262145 bytes", documentOfSize(262145), Outcome::invalidContent},
      {"262145 bytes of no JSON are refused before parsing", std::string(262145, '{'), Outcome::invalidContent},
      {"schema 2", feedJSON({RecordJSON()}, "2"), Outcome::invalidContent},
      {"schema as text", feedJSON({RecordJSON()}, "\"1\""), Outcome::parseFailure},
      {"schema with a fraction", feedJSON({RecordJSON()}, "1.0"), Outcome::parseFailure},
      {"no records", feedJSON({}), Outcome::accepted},
      {"100 records", feedJSON(records(100)), Outcome::accepted},
      {"101 records", feedJSON(records(101)), Outcome::invalidContent},
      {"a duplicate id", feedJSON({RecordJSON("a"), RecordJSON("b"), RecordJSON("a")}), Outcome::invalidContent},
      {"no JSON", "{\"schema\":1,", Outcome::parseFailure},
      {"an array at the top", "[]", Outcome::parseFailure},
      {"no records member", R"({"schema":1})", Outcome::parseFailure},
      {"a repeated key", R"({"schema":1,"schema":1,"records":[]})", Outcome::parseFailure},
      {"a lone surrogate escape", oneRecord(RecordJSON().with("title", R"("\ud800")")), Outcome::parseFailure},
      {"unknown keys are ignored", oneRecord(RecordJSON().with("colour", "[1,{}]")), Outcome::accepted},
      {"a null optional member", oneRecord(RecordJSON().with("symbol", "null").with("cta", "null")), Outcome::accepted},
      {"a null required member", oneRecord(RecordJSON().with("title", "null")), Outcome::parseFailure},
      {"a missing required member", oneRecord(RecordJSON().without("body")), Outcome::parseFailure},
      {"a number for a text", oneRecord(RecordJSON().with("title", "7")), Outcome::parseFailure},
      {"an unknown kind", oneRecord(RecordJSON().withText("kind", "Announcement")), Outcome::parseFailure},
      {"an unknown platform", oneRecord(RecordJSON().with("platforms", R"(["mac","linux"])")), Outcome::parseFailure},
      {"an unknown audience", oneRecord(RecordJSON().with("audience", R"({"kind":"everyone"})")), Outcome::parseFailure},
      {"an unknown audience platform",
       oneRecord(RecordJSON().with("audience", R"({"kind":"missing_platform","platform":"linux"})")),
       Outcome::parseFailure},
      {"a call to action without a link", oneRecord(RecordJSON().with("cta", R"({"label":"Go"})")), Outcome::parseFailure},
  };
  for (const Case& c : cases) EXPECT_EQ(outcomeOf(c.document), c.outcome) << c.name;
}

TEST(AnnouncementFeedDecode, RecordRules) {
  const std::string accent = "e\\u0301";  // two scalars, one character
  const std::string twoBytes = "\\u00e9";  // one character, two bytes of UTF-8
  struct Case {
    const char* name;
    RecordJSON record;
    Outcome outcome;
  };
  const Case cases[] = {
      {"an id of 128 characters", RecordJSON(repeated(accent, 128)), Outcome::accepted},
      {"an id of 129 characters", RecordJSON(repeated(accent, 129)), Outcome::invalidContent},
      {"an id of spaces only", RecordJSON("   "), Outcome::invalidContent},
      {"an id of a line break only", RecordJSON("\\n"), Outcome::invalidContent},
      {"a title of 200 characters", RecordJSON().withText("title", repeated("t", 200)), Outcome::accepted},
      {"a title of 201 characters", RecordJSON().withText("title", repeated("t", 201)), Outcome::invalidContent},
      {"a body of 8192 bytes", RecordJSON().withText("body", repeated(twoBytes, 4096)), Outcome::accepted},
      {"a body of 8193 bytes", RecordJSON().withText("body", repeated(twoBytes, 4096) + "a"), Outcome::invalidContent},
      {"a body of spaces only", RecordJSON().withText("body", "   "), Outcome::accepted},
      {"an empty body", RecordJSON().withText("body", ""), Outcome::invalidContent},
      {"empty platforms", RecordJSON().with("platforms", "[]"), Outcome::invalidContent},
      {"mac twice", RecordJSON().with("platforms", R"(["mac","ios","mac"])"), Outcome::invalidContent},
      {"both platforms", RecordJSON().with("platforms", R"(["ios","mac"])"), Outcome::accepted},
      {"missing_platform without a platform", RecordJSON().with("audience", R"({"kind":"missing_platform"})"),
       Outcome::invalidContent},
      {"all with a platform", RecordJSON().with("audience", R"({"kind":"all","platform":"ios"})"),
       Outcome::invalidContent},
      {"missing_platform with a platform",
       RecordJSON().with("audience", R"({"kind":"missing_platform","platform":"ios"})"), Outcome::accepted},
      {"a blank symbol", RecordJSON().withText("symbol", " "), Outcome::invalidContent},
      {"a call to action to HTTPS", RecordJSON().with("cta", R"({"label":"Go","url":"HTTPS://example.com/"})"),
       Outcome::accepted},
      {"a call to action over http", RecordJSON().with("cta", R"({"label":"Go","url":"http://example.com/"})"),
       Outcome::invalidContent},
      {"a call to action with a user", RecordJSON().with("cta", R"({"label":"Go","url":"https://me@example.com/"})"),
       Outcome::invalidContent},
      {"a call to action with a blank label",
       RecordJSON().with("cta", R"({"label":" ","url":"https://example.com/"})"), Outcome::invalidContent},
      {"release notes without a version", RecordJSON().withText("kind", "release_notes"), Outcome::invalidContent},
      {"release notes with a version", RecordJSON::releaseNotes("r", "1.3"), Outcome::accepted},
      {"an announcement with a release version", RecordJSON().withText("release_version", "1.3"), Outcome::accepted},
      {"a release version 1..2", RecordJSON::releaseNotes("r", "1..2"), Outcome::invalidContent},
      {"a min version with a suffix", RecordJSON().withText("min_version", "2.0-beta"), Outcome::invalidContent},
      {"min 2.0 and max 2", RecordJSON().withText("min_version", "2.0").withText("max_version", "2"),
       Outcome::invalidContent},
      {"min 1.9 and max 1.10", RecordJSON().withText("min_version", "1.9").withText("max_version", "1.10"),
       Outcome::accepted},
      {"min above max", RecordJSON().withText("min_version", "3").withText("max_version", "2"), Outcome::invalidContent},
      {"starts equal to ends",
       RecordJSON().withText("starts_at", "2025-01-01T10:00:00Z").withText("ends_at", "2025-01-01T10:00:00.000Z"),
       Outcome::invalidContent},
      {"starts a nanosecond before ends",
       RecordJSON().withText("starts_at", "2025-01-01T10:00:00Z").withText("ends_at", "2025-01-01T10:00:00.000000001Z"),
       Outcome::accepted},
      {"a 30th of February", RecordJSON().withText("starts_at", "2025-02-30T10:00:00Z"), Outcome::invalidContent},
      {"a fraction of three digits", RecordJSON().withText("ends_at", "2025-01-01T10:00:00.125Z"), Outcome::accepted},
      {"a fraction of nine digits", RecordJSON().withText("ends_at", "2025-01-01T10:00:00.123456789Z"),
       Outcome::accepted},
      {"a fraction of ten digits", RecordJSON().withText("ends_at", "2025-01-01T10:00:00.1234567891Z"),
       Outcome::invalidContent},
      {"an offset +00:00", RecordJSON().withText("ends_at", "2025-01-01T10:00:00+00:00"), Outcome::invalidContent},
      {"no zone", RecordJSON().withText("ends_at", "2025-01-01T10:00:00"), Outcome::invalidContent},
      {"a lower-case z", RecordJSON().withText("ends_at", "2025-01-01T10:00:00z"), Outcome::invalidContent},
      {"a space for the T", RecordJSON().withText("ends_at", "2025-01-01 10:00:00Z"), Outcome::invalidContent},
      {"hour 24", RecordJSON().withText("ends_at", "2025-01-01T24:00:00Z"), Outcome::invalidContent},
      {"the far future", RecordJSON().withText("ends_at", "9999-12-31T23:59:59Z"), Outcome::accepted},
  };
  for (const Case& c : cases) EXPECT_EQ(outcomeOf(oneRecord(c.record)), c.outcome) << c.name;
}

TEST(AnnouncementFeedDecode, KeepsEveryMemberAndTheFraction) {
  const auto feed = AnnouncementFeed::decode(oneRecord(
      RecordJSON::releaseNotes("r-1", "1.3.0")
          .with("platforms", R"(["ios","mac"])")
          .with("audience", R"({"kind":"missing_platform","platform":"ios"})")
          .withText("symbol", "sparkles")
          .with("cta", R"({"label":"Read","url":"https://example.com/notes"})")
          .withText("min_version", "1.0")
          .withText("max_version", "2")
          .withText("starts_at", "2025-01-01T10:00:00.125Z")
          .withText("ends_at", "2025-02-01T00:00:00Z")));
  ASSERT_EQ(feed.records.size(), 1u);
  Announcement expected;
  expected.id = "r-1";
  expected.kind = Announcement::Kind::releaseNotes;
  expected.platforms = {AnnouncementPlatform::ios, AnnouncementPlatform::mac};
  expected.audience = {Announcement::Audience::Kind::missingPlatform, AnnouncementPlatform::ios};
  expected.title = "Title";
  expected.body = "Body";
  expected.symbol = "sparkles";
  expected.cta = Announcement::CTA{"Read", "https://example.com/notes"};
  expected.releaseVersion = "1.3.0";
  expected.minVersion = "1.0";
  expected.maxVersion = "2";
  expected.startsAt = "2025-01-01T10:00:00.125Z";
  expected.endsAt = "2025-02-01T00:00:00Z";
  EXPECT_EQ(feed.records[0], expected);
  EXPECT_EQ(Announcement::date(*expected.startsAt)->subsecond, std::chrono::milliseconds(125));
}

TEST(AnnouncementLinks, OnlyPlainHttpsLinksToAHost) {
  const std::string path2048 = "https://example.com/" + std::string(2048 - 20, 'a');
  struct Case {
    std::string url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://example.com/notes?ref=app#top", true},
      {"HTTPS://example.com/notes", true},
      {"https://example.com:8443", true},
      {path2048, true},
      {path2048 + "a", false},
      {"http://example.com/notes", false},
      {"https://user@example.com/", false},
      {"https://user:secret@example.com/", false},
      {"https://:secret@example.com/", false},
      {"https://@example.com/", false},
      {"https://example.com/a b", false},
      {"https://example.com/a\tb", false},
      {"https://example.com/a\xC2\xA0" "b", false},       // no-break space
      {"https://example.com/a\xE2\x80\x8B" "b", false},   // zero-width space, a format character
      {"https://example.com/\xC3\xA9", false},            // not percent-encoded
      {"https:///notes", false},
      {"https:example.com", false},
      {"https://example.com/%zz", false},
      {"ftp://example.com/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Announcement::httpsURL(c.url).has_value(), c.accepted) << c.url;
}

TEST(AnnouncementVersions, ParseOnlyDigitsAndDots) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> components;
  };
  const Case cases[] = {
      {"1.02.0", std::vector<std::string>{"1", "2"}},
      {"0.0", std::vector<std::string>{"0"}},
      {"007", std::vector<std::string>{"7"}},
      {"1.2.3.4.5", std::vector<std::string>{"1", "2", "3", "4", "5"}},
      {std::string(128, '1'), std::vector<std::string>{std::string(128, '1')}},
      {std::string(129, '1'), std::nullopt},
      {"1..2", std::nullopt},
      {".1", std::nullopt},
      {"1.", std::nullopt},
      {"", std::nullopt},
      {"v1.2", std::nullopt},
      {"3.1 Preview", std::nullopt},
      {"2.0-beta", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // an Arabic-Indic digit one
  };
  for (const Case& c : cases) {
    const auto version = AnnouncementVersion::parse(c.text);
    EXPECT_EQ(version ? std::optional(version->components()) : std::nullopt, c.components) << c.text;
  }
}

TEST(AnnouncementVersions, CompareAsDigitStrings) {
  const std::string big(120, '9');
  struct Case {
    std::string a, b;
    int order;  // -1: a < b, 0: equal, 1: a > b
  };
  const Case cases[] = {
      {"1.10", "1.9", 1},
      {"1.2", "1.2.0", 0},
      {"1.2", "01.2", 0},
      {"1.2.0", "01.2", 0},
      {"1.2", "1.2.1", -1},
      {"2", "10", -1},
      {"0", "0.0.0", 0},
      {big, big + "0", -1},
      {"1." + big, "1." + big + ".1", -1},
      {big + "8", big + "9", -1},
  };
  for (const Case& c : cases) {
    const auto a = *AnnouncementVersion::parse(c.a), b = *AnnouncementVersion::parse(c.b);
    EXPECT_EQ(a < b, c.order < 0) << c.a << " < " << c.b;
    EXPECT_EQ(b < a, c.order > 0) << c.b << " < " << c.a;
    EXPECT_EQ(a == b, c.order == 0) << c.a << " == " << c.b;
  }
  // A 500-digit component is over the 128-byte limit of a version's text.
  EXPECT_FALSE(AnnouncementVersion::parse("1." + std::string(500, '9')));
}

TEST(AnnouncementCurrentRelease, FindsTheRunningVersionsReleaseNotes) {
  const auto feed = AnnouncementFeed::decode(feedJSON({
      RecordJSON("news").withText("release_version", "9"),
      RecordJSON::releaseNotes("ios-3.2", "3.2").with("platforms", R"(["ios"])"),
      RecordJSON::releaseNotes("3.1-first", "3.1.0"),
      RecordJSON::releaseNotes("3.0", "3.0"),
      RecordJSON::releaseNotes("3.1-second", "3.1"),
      RecordJSON::releaseNotes("2.9", "2.9"),
  }));
  struct Case {
    AnnouncementPlatform platform;
    std::optional<std::string> version;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {AnnouncementPlatform::mac, "3.1", "3.1-first"},
      {AnnouncementPlatform::mac, "3.1 Preview", "3.1-first"},
      {AnnouncementPlatform::mac, "03.01.0", "3.1-first"},
      {AnnouncementPlatform::mac, "3.0", "3.0"},
      {AnnouncementPlatform::mac, "4.0", std::nullopt},
      {AnnouncementPlatform::mac, "9", std::nullopt},  // announcements never count
      {AnnouncementPlatform::mac, std::nullopt, "3.1-first"},
      {AnnouncementPlatform::mac, "garbage", "3.1-first"},
      {AnnouncementPlatform::mac, "x Preview", "3.1-first"},
      {AnnouncementPlatform::ios, "3.1 Preview", "ios-3.2"},  // the suffix is dropped only for mac
      {AnnouncementPlatform::ios, "3.1", std::nullopt},
      {AnnouncementPlatform::ios, std::nullopt, "ios-3.2"},
  };
  for (const Case& c : cases) {
    const auto found = feed.currentRelease(c.platform, c.version);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id) << c.version.value_or("(none)");
  }
  EXPECT_EQ(AnnouncementFeed::decode(feedJSON({RecordJSON()})).currentRelease(AnnouncementPlatform::mac, std::nullopt),
            std::nullopt);
}

TEST(AnnouncementBundledFeed, HoldsTheReleaseNotesOfThisVersion) {
  const AnnouncementFeed feed = AnnouncementFeed::bundled();
  const auto release = feed.currentRelease(kRunningAnnouncementPlatform, std::string(PALLIMER_VERSION));
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->kind, Announcement::Kind::releaseNotes);
  EXPECT_EQ(release->platforms, std::vector{AnnouncementPlatform::mac});
  EXPECT_EQ(feed.currentRelease(kRunningAnnouncementPlatform, std::string(PALLIMER_VERSION) + " Preview"), release);

  EXPECT_THROW(AnnouncementFeed::bundled(":/no-such-release-notes.json"), AnnouncementError);
}

}  // namespace
}  // namespace pallimer
