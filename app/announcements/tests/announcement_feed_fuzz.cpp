// Feed documents come from the network: whatever the bytes, decoding gives a feed or an error,
// never a crash, and an accepted feed keeps every promise of the format. The same bytes read as a
// version, a moment or a link give a value or nothing.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "app/announcements/announcement_error.h"
#include "app/announcements/announcement_feed.h"
#include "app/announcements/announcement_version.h"
#include "document/utf8.h"

namespace {

using namespace pallimer;

void require(bool condition) {
  if (!condition) std::abort();
}

void checkFeed(std::string_view bytes) {
  AnnouncementFeed feed;
  try {
    feed = AnnouncementFeed::decode(bytes);
  } catch (const AnnouncementError&) {
    return;
  } catch (const AnnouncementParseError&) {
    return;
  }
  require(bytes.size() <= AnnouncementFeed::kMaximumDocumentBytes);
  require(feed.schema == 1 && feed.records.size() <= AnnouncementFeed::kMaximumRecords);
  std::set<std::string> ids;
  const AnnouncementMoment now = *Announcement::date("2025-06-01T12:00:00Z");
  for (const Announcement& record : feed.records) {
    require(ids.insert(record.id).second);
    record.validate();
    require(record.kind != Announcement::Kind::releaseNotes || AnnouncementVersion::parse(*record.releaseVersion));
    require(!record.cta || Announcement::httpsURL(record.cta->url));
    record.isWithinWindow(now);
    record.suitsVersion("1.2");
    record.audience.matches(AnnouncementAudienceContext{});
  }
  for (AnnouncementPlatform platform : kAllAnnouncementPlatforms) {
    const auto greatest = feed.currentRelease(platform, std::nullopt);
    require(!greatest || (greatest->kind == Announcement::Kind::releaseNotes && greatest->isFor(platform)));
  }
}

void checkTexts(std::string_view text) {
  if (const auto version = AnnouncementVersion::parse(text)) {
    require(!(*version < *version));
    require(!version->components().empty());
  }
  Announcement::date(text);
  if (document::utf8::isValid(text)) {
    if (const auto url = Announcement::httpsURL(text)) require(url->scheme() == QLatin1String("https"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkFeed(bytes);
  checkTexts(bytes);
  return 0;
}
