// The record, link and moment rules of a feed record.
#include <algorithm>

#include "app/account_client/url_parts.h"
#include "app/announcements/announcement.h"
#include "app/announcements/announcement_error.h"
#include "app/announcements/announcement_version.h"
#include "document/internet_date_time.h"
#include "document/unicode_text.h"

namespace pallimer {
namespace {

namespace unicode = document::unicode;

void require(bool rule) {
  if (!rule) throw AnnouncementError::invalidContent();
}

// Not blank after trimming white space at both ends, and at most count grapheme clusters of the
// untrimmed text.
bool isBoundedText(std::string_view text, std::size_t count) {
  // The prefix of count clusters spans the whole text only when the text has no more than that:
  // with count 3, "abcd" gives 3 against a size of 4 and fails.
  return !unicode::trimScalars(text, unicode::isWhiteSpace).empty() &&
         unicode::graphemePrefixLength(text, count) == text.size();
}

// An absent text passes; rules that need a value check its presence separately.
bool parsesAsVersion(const std::optional<std::string>& text) {
  return !text || AnnouncementVersion::parse(*text).has_value();
}

bool parsesAsMoment(const std::optional<std::string>& text) {
  return !text || Announcement::date(*text).has_value();
}

// Takes its own copy, because sorting brings equal platforms together and the record's order must
// stay as it was.
bool hasNoRepeatedPlatform(std::vector<AnnouncementPlatform> platforms) {
  std::sort(platforms.begin(), platforms.end());
  return std::adjacent_find(platforms.begin(), platforms.end()) == platforms.end();
}

// Refuses control and format characters, such as the invisible U+200B, as well as white space.
bool mayStandInALink(char32_t c) {
  const unicode::GeneralCategory category = unicode::generalCategory(c);
  return category != unicode::GeneralCategory::Cc && category != unicode::GeneralCategory::Cf &&
         !unicode::isWhiteSpace(c);
}

// "YYYY-MM-DDTHH:MM:SS", then "." and one to nine digits or nothing, then "Z".
bool hasMomentShape(std::string_view text) {
  constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:dd";
  // The pattern has 19 characters, so at least 20 are needed with the "Z"; this also keeps text[i]
  // below within range.
  if (text.size() < pattern.size() + 1 || text.back() != 'Z') return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
  }
  // What lies between the seconds and the "Z": a text of 22 bytes ending in ":00.5Z" leaves 22 -
  // 19 - 1 = 2 bytes, ".5". The bounds 2 and 10 below include the dot.
  const std::string_view fraction = text.substr(pattern.size(), text.size() - pattern.size() - 1);
  if (fraction.empty()) return true;
  return fraction.front() == '.' && fraction.size() >= 2 && fraction.size() <= 10 &&
         std::all_of(fraction.begin() + 1, fraction.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Throws at the first broken rule. The order matters where bounds are compared: their texts must
// have been found to parse before the results are dereferenced.
void Announcement::validate() const {
  require(isBoundedText(id, kMaximumIDCharacters));
  require(isBoundedText(title, kMaximumTitleCharacters));
  // The body is limited in bytes, unlike the texts above, which are limited in grapheme clusters.
  require(!body.empty() && body.size() <= kMaximumBodyBytes);
  require(!platforms.empty() && hasNoRepeatedPlatform(platforms));
  // Comparing the two truths demands a platform for missingPlatform and forbids one for the other
  // kinds.
  require(audience.platform.has_value() == (audience.kind == Audience::Kind::missingPlatform));
  require(!symbol || isBoundedText(*symbol, kMaximumSymbolCharacters));
  require(!cta || (isBoundedText(cta->label, kMaximumLabelCharacters) && httpsURL(cta->url)));
  require(parsesAsVersion(releaseVersion) && parsesAsVersion(minVersion) && parsesAsVersion(maxVersion));
  require(kind != Kind::releaseNotes || releaseVersion.has_value());
  if (minVersion && maxVersion) {
    // Equal bounds fail too, 1.2 with 1.2.0 included: as the upper bound is exclusive, no version
    // could suit them.
    require(*AnnouncementVersion::parse(*minVersion) < *AnnouncementVersion::parse(*maxVersion));
  }
  require(parsesAsMoment(startsAt) && parsesAsMoment(endsAt));
  if (startsAt && endsAt) require(*date(*startsAt) < *date(*endsAt));
}

std::optional<QUrl> Announcement::httpsURL(std::string_view text) {
  if (text.size() > kMaximumURLBytes || !unicode::allScalars(text, mayStandInALink)) return std::nullopt;
  const std::optional<UrlParts> parts = UrlParts::parse(text);
  // Lowercased before comparison, so "HTTPS" is accepted as well.
  if (!parts || QString::fromStdString(parts->scheme).toLower() != QLatin1String("https")) return std::nullopt;
  if (!parts->host || parts->host->empty() || parts->user || parts->password) return std::nullopt;
  const QUrl url(QString::fromUtf8(text.data(), qsizetype(text.size())), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

std::optional<AnnouncementMoment> Announcement::date(std::string_view text) {
  if (!hasMomentShape(text)) return std::nullopt;
  // The shape check only sees digits, so a month of 13 gets this far and is the parser's to judge.
  return document::parseInternetDateTime(text, document::FractionalSeconds::accepted);
}

}  // namespace pallimer
