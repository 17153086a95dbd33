/*
 * Loads a feed from a resource and looks up the release notes for a running version. Loading hands
 * the file's bytes to the decoder, which does the checking. The lookup makes one pass over the
 * records, seeking either an exact version or the greatest one.
 */
#include "app/announcements/announcement_feed.h"

#include <QFile>

#include "app/announcements/announcement_error.h"
#include "app/announcements/announcement_version.h"

namespace pallimer {
namespace {

// The version a mac build's release notes are looked up by.
std::optional<std::string> effectiveVersion(AnnouncementPlatform platform, const std::optional<std::string>& version) {
  if (platform != AnnouncementPlatform::mac || !version) return version;
  return AnnouncementVersion::withoutPreviewSuffix(*version);
}

}  // namespace

AnnouncementFeed AnnouncementFeed::bundled(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw AnnouncementError::invalidContent();
  const QByteArray contents = file.readAll();
  // The view borrows from `contents`, which lives until decode has returned.
  return decode(std::string_view(contents.constData(), std::size_t(contents.size())));
}

std::optional<Announcement> AnnouncementFeed::currentRelease(AnnouncementPlatform platform,
                                                             const std::optional<std::string>& version) const {
  const std::optional<std::string> effective = effectiveVersion(platform, version);
  // Empty both for no version and for one that does not parse; either way the loop looks for the
  // greatest.
  const std::optional<AnnouncementVersion> wanted = effective ? AnnouncementVersion::parse(*effective) : std::nullopt;
  const Announcement* greatest = nullptr;
  std::optional<AnnouncementVersion> greatestVersion;
  for (const Announcement& record : records) {
    if (record.kind != Announcement::Kind::releaseNotes || !record.isFor(platform) || !record.releaseVersion) continue;
    const std::optional<AnnouncementVersion> recordVersion = AnnouncementVersion::parse(*record.releaseVersion);
    if (!recordVersion) continue;
    if (wanted) {
      // With a wanted version `greatest` is never set, so a pass without a match returns nothing
      // instead of falling back to another release.
      if (*recordVersion == *wanted) return record;
    } else if (!greatest || *greatestVersion < *recordVersion) {
      greatest = &record;
      greatestVersion = recordVersion;
    }
  }
  if (!greatest) return std::nullopt;
  return *greatest;
}

}  // namespace pallimer
