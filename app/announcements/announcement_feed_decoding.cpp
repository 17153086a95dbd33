// Reading a feed document into its records with the strict JSON reader (which also refuses lone
// surrogate escapes and repeated keys), then checking the document's and the records' rules.
#include <charconv>
#include <set>

#include "app/announcements/announcement_error.h"
#include "app/announcements/announcement_feed.h"
#include "document/json_reader.h"

namespace pallimer {
namespace {

using document::JSONArray;
using document::JSONNull;
using document::JSONNumber;
using document::JSONObject;
using document::JSONValue;

// Being noreturn lets enumerationValue end on this call without returning a value.
[[noreturn]] void failToParse(std::string_view key) {
  throw AnnouncementParseError("announcement feed: \"" + std::string(key) + "\" is missing or of the wrong type");
}

// The member, or nothing when it is missing or null.
const JSONValue* presentMember(const JSONObject& object, std::string_view key) {
  // Missing and null become one case here, so null fails a required member and leaves an optional
  // one unset.
  const JSONValue* value = object.find(key);
  return value == nullptr || value->as<JSONNull>() != nullptr ? nullptr : value;
}

// The reference points into the parsed document and is valid only while that lives; decode keeps
// it alive until the records are built.
template <typename T>
const T& required(const JSONObject& object, std::string_view key) {
  const JSONValue* value = presentMember(object, key);
  const T* typed = value ? value->as<T>() : nullptr;
  if (typed == nullptr) failToParse(key);
  return *typed;
}

// Null means absent, never mistyped: "symbol": null gives no symbol, while "symbol": 5 throws and
// rejects the whole feed.
template <typename T>
const T* optional(const JSONObject& object, std::string_view key) {
  const JSONValue* value = presentMember(object, key);
  if (value == nullptr) return nullptr;
  const T* typed = value->as<T>();
  if (typed == nullptr) failToParse(key);
  return typed;
}

// Copies the text, so the record does not depend on the parsed document.
std::string requiredText(const JSONObject& object, std::string_view key) {
  return std::string(required<std::string_view>(object, key));
}

std::optional<std::string> optionalText(const JSONObject& object, std::string_view key) {
  const std::string_view* text = optional<std::string_view>(object, key);
  return text ? std::optional(std::string(*text)) : std::nullopt;
}

std::int64_t requiredInteger(const JSONObject& object, std::string_view key) {
  const std::string_view text = required<JSONNumber>(object, key).text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole number text must be consumed: "1" gives 1, but "1.0" stops at the point and fails,
  // as does a value too large for 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) failToParse(key);
  return value;
}

// Matching is exact and case-sensitive, so "All" is not "all". An unlisted string fails the
// document; there is no default value.
template <typename Enum, std::size_t N>
Enum enumerationValue(std::string_view text, const std::pair<std::string_view, Enum> (&values)[N], std::string_view key) {
  for (const auto& [raw, value] : values) {
    if (raw == text) return value;
  }
  failToParse(key);
}

// Serves both a record's platform list and its audience; a non-string and an unknown name fail
// alike, under the caller's key.
AnnouncementPlatform platformValue(const JSONValue& value, std::string_view key) {
  const std::string_view* text = value.as<std::string_view>();
  const std::optional<AnnouncementPlatform> platform = text ? announcementPlatformFromRaw(*text) : std::nullopt;
  if (!platform) failToParse(key);
  return *platform;
}

Announcement::Kind kindOf(const JSONObject& record) {
  static constexpr std::pair<std::string_view, Announcement::Kind> kinds[] = {
      {"release_notes", Announcement::Kind::releaseNotes}, {"announcement", Announcement::Kind::announcement}};
  return enumerationValue(required<std::string_view>(record, "kind"), kinds, "kind");
}

Announcement::Audience audienceOf(const JSONObject& record) {
  using Kind = Announcement::Audience::Kind;
  static constexpr std::pair<std::string_view, Kind> kinds[] = {
      {"all", Kind::all}, {"signed_out", Kind::signedOut}, {"signed_in", Kind::signedIn},
      {"missing_platform", Kind::missingPlatform}};
  const JSONObject& object = required<JSONObject>(record, "audience");
  Announcement::Audience audience;
  audience.kind = enumerationValue(required<std::string_view>(object, "kind"), kinds, "kind");
  // Read whatever the audience kind is; this step does not check that the two belong together.
  if (const JSONValue* platform = presentMember(object, "platform")) audience.platform = platformValue(*platform, "platform");
  return audience;
}

// The object may be left out, but once present it needs both members: a label without a url fails
// the feed.
std::optional<Announcement::CTA> ctaOf(const JSONObject& record) {
  const JSONObject* object = optional<JSONObject>(record, "cta");
  if (object == nullptr) return std::nullopt;
  return Announcement::CTA{requiredText(*object, "label"), requiredText(*object, "url")};
}

// Checks presence and types only; the record rules run later in requireRules. A throw here
// abandons the records already read, which keeps a feed from being accepted in part.
Announcement recordOf(const JSONValue& value) {
  const JSONObject* object = value.as<JSONObject>();
  if (object == nullptr) failToParse("records");
  Announcement record;
  record.id = requiredText(*object, "id");
  record.kind = kindOf(*object);
  // An empty list passes this step and leaves the record without platforms.
  for (const JSONValue& platform : required<JSONArray>(*object, "platforms")) {
    record.platforms.push_back(platformValue(platform, "platforms"));
  }
  record.audience = audienceOf(*object);
  record.title = requiredText(*object, "title");
  record.body = requiredText(*object, "body");
  record.symbol = optionalText(*object, "symbol");
  record.cta = ctaOf(*object);
  // Versions and dates stay as text here; currentRelease, for one, parses the release version each
  // time it looks.
  record.releaseVersion = optionalText(*object, "release_version");
  record.minVersion = optionalText(*object, "min_version");
  record.maxVersion = optionalText(*object, "max_version");
  record.startsAt = optionalText(*object, "starts_at");
  record.endsAt = optionalText(*object, "ends_at");
  return record;
}

AnnouncementFeed feedOf(const JSONValue& root) {
  const JSONObject* object = root.as<JSONObject>();
  if (object == nullptr) throw AnnouncementParseError("announcement feed: the document is no JSON object");
  AnnouncementFeed feed;
  feed.schema = requiredInteger(*object, "schema");
  const JSONArray& records = required<JSONArray>(*object, "records");
  // The count is not yet checked against the record limit, but the document's size limit already
  // bounds it.
  feed.records.reserve(records.size());
  for (const JSONValue& record : records) feed.records.push_back(recordOf(record));
  return feed;
}

// Exactly 100 records pass and 101 fail. The cheap checks on the document as a whole come before
// each record's own validation.
void requireRules(const AnnouncementFeed& feed) {
  if (feed.schema != AnnouncementFeed::kSchema || feed.records.size() > AnnouncementFeed::kMaximumRecords) {
    throw AnnouncementError::invalidContent();
  }
  // The set holds views into the records' own ids, which is sound because the feed is const and
  // outlives it.
  std::set<std::string_view> ids;
  for (const Announcement& record : feed.records) {
    // insert reports false for an id already present: with ids a, b, a the third insertion throws.
    if (!ids.insert(record.id).second) throw AnnouncementError::invalidContent();
  }
  for (const Announcement& record : feed.records) record.validate();
}

}  // namespace

// The steps run from cheapest to strictest: size, JSON syntax, member types, then rules. The size
// test comes first so that an oversized document never reaches the parser: 262144 bytes pass,
// 262145 do not.
AnnouncementFeed AnnouncementFeed::decode(std::string_view document) {
  if (document.size() > kMaximumDocumentBytes) throw AnnouncementError::invalidContent();
  const auto parsed = document::readJSON(document);
  // The reader returns its failure as a value; it is turned into an exception here so that callers
  // have only the two announcement errors to catch.
  if (!parsed) throw AnnouncementParseError("announcement feed: " + parsed.error().description());
  AnnouncementFeed feed = feedOf(parsed->root);
  requireRules(feed);
  return feed;
}

}  // namespace pallimer
