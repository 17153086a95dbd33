// One record of an announcement feed: the release notes of a version of the application, or a
// general announcement, shown to the user in a sheet. Versions and moments stay text as the feed
// wrote them; they are read with AnnouncementVersion and Announcement::date wherever they are used.
//
// The record rules (validate), the link rule (httpsURL), the moment rule (date) and the three
// eligibility rules (audience, window, version range) live here, next to the record. Every rule is a
// pure function; none of them repairs, trims or skips anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QUrl>

#include "app/announcements/announcement_audience_context.h"
#include "app/announcements/announcement_platform.h"
#include "document/internet_date_time.h"

namespace pallimer {

// Feed moments carry fractions, and a far end such as 9999-12-31 must still compare.
using AnnouncementMoment = document::PreciseTime;

struct Announcement {
  // JSON "release_notes" and "announcement".
  enum class Kind { releaseNotes, announcement };

  struct Audience {
    // JSON "all", "signed_out", "signed_in" and "missing_platform".
    enum class Kind { all, signedOut, signedIn, missingPlatform };
    Kind kind = Kind::all;
    // The platform that a missingPlatform audience lacks.
    std::optional<AnnouncementPlatform> platform;

    bool matches(const AnnouncementAudienceContext& context) const;
    bool operator==(const Audience&) const = default;
  };

  // A call to action: the button's title and the HTTPS link it opens, held as text.
  struct CTA {
    std::string label;
    std::string url;
    bool operator==(const CTA&) const = default;
  };

  static constexpr std::size_t kMaximumIDCharacters = 128;
  static constexpr std::size_t kMaximumTitleCharacters = 200;
  static constexpr std::size_t kMaximumBodyBytes = 8192;
  static constexpr std::size_t kMaximumSymbolCharacters = 128;
  static constexpr std::size_t kMaximumLabelCharacters = 200;
  static constexpr std::size_t kMaximumURLBytes = 2048;

  std::string id;
  Kind kind = Kind::announcement;
  std::vector<AnnouncementPlatform> platforms;
  Audience audience;
  std::string title;
  std::string body;
  std::optional<std::string> symbol;  // the name of a symbol image shown with the item
  std::optional<CTA> cta;
  std::optional<std::string> releaseVersion;  // the version whose release notes this is
  std::optional<std::string> minVersion;      // lowest running version shown to (inclusive)
  std::optional<std::string> maxVersion;      // first running version no longer shown to
  std::optional<std::string> startsAt;        // first moment shown (inclusive)
  std::optional<std::string> endsAt;          // first moment no longer shown

  bool operator==(const Announcement&) const = default;

  // Every record rule; AnnouncementError::invalidContent at the first one broken.
  void validate() const;

  // The link rule: at most 2048 bytes, no control, format or white-space character, an RFC 3986
  // URL with the scheme https in any letter case, a non-empty host and no user or password.
  static std::optional<QUrl> httpsURL(std::string_view text);
  // The moment rule: "YYYY-MM-DDTHH:MM:SS" in UTC, an optional fraction of one to nine digits and
  // a final "Z" (no other offset), naming a real calendar date and time; the fraction is kept.
  static std::optional<AnnouncementMoment> date(std::string_view text);

  bool isFor(AnnouncementPlatform platform) const;
  // The window rule: now is not before an accepted startsAt and is before an accepted endsAt; a
  // moment that is not accepted sets no limit.
  bool isWithinWindow(AnnouncementMoment now) const;
  // The version-range rule: without bounds any version suits, an absent one included; with a bound
  // the running version must parse as passed (a " Preview" suffix is not removed, so such a
  // version never suits) and lie in [minVersion, maxVersion). A bound that does not parse sets no
  // limit.
  bool suitsVersion(const std::optional<std::string>& version) const;
};

}  // namespace pallimer
