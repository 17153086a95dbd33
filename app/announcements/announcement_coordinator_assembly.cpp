// The application's announcement machinery, put together once at launch.
#include "app/announcements/announcement_coordinator.h"
#include "app/announcements/announcement_error.h"
#include "app/announcements/announcement_version.h"
#include "app/announcements/public_announcement_transport.h"
#include "platform/config/bundle_info.h"

namespace pallimer {
namespace {

constexpr const char* kDefaultAppIdentifier = "com.glimmerfold.Pallimer";
constexpr const char* kProfile = "regular";
// A fixed literal, not derived from the bundle identifier, unlike the release state's key.
constexpr const char* kFeedNamespace = "com.glimmerfold.Pallimer.regular";
constexpr const char* kVersionBundleKey = "CFBundleShortVersionString";

// Only the two announcement errors are caught, so a missing, malformed or rule-breaking resource
// becomes a feed with no records. currentRelease then finds nothing in it and launch goes on.
AnnouncementFeed loadReleaseNotes(const QString& path) {
  try {
    return AnnouncementFeed::bundled(path);
  } catch (const AnnouncementError&) {
  } catch (const AnnouncementParseError&) {
  }
  return AnnouncementFeed{};
}

}  // namespace

// Collaborators are built first, then the coordinator that holds them, and the release state hears
// about the version last.
std::unique_ptr<AnnouncementCoordinator> AnnouncementCoordinator::make(const AnnouncementEnvironment& environment) {
  const platform::BundleInfo bundle = platform::BundleInfo::fromValues(environment.bundleValues);
  AnnouncementFeed bundled = loadReleaseNotes(environment.releaseNotesPath);

  const QString appIdentifier =
      bundle.string(QStringLiteral("CFBundleIdentifier")).value_or(QString::fromLatin1(kDefaultAppIdentifier));
  auto state = std::make_shared<AnnouncementReleaseState>(environment.defaults, appIdentifier,
                                                          QString::fromLatin1(kProfile));
  auto feed = std::make_shared<AnnouncementFeedService>(
      PublicAnnouncementTransport::fromBundle(bundle, environment.http), environment.defaults,
      QString::fromLatin1(kFeedNamespace), environment.now);

  std::optional<std::string> read;
  if (const std::optional<QString> text = bundle.string(QString::fromLatin1(kVersionBundleKey))) {
    read = text->toStdString();
  }
  // The suffix has to go here because pendingRelease parses the version exactly as passed and
  // would refuse one that still carries it. Without a bundle version this stays empty, and
  // pendingRelease then yields nothing.
  const std::optional<std::string> version =
      read ? std::optional(AnnouncementVersion::withoutPreviewSuffix(*read)) : std::nullopt;
  // Tested on the text as read, since `version` may already have lost the suffix.
  const bool presentsInitialRelease = read && read->ends_with(AnnouncementVersion::kPreviewSuffix);

  // This lookup must come before the next statement, which moves `bundled` away. The result is a
  // copy, so it survives the move.
  const std::optional<Announcement> release = bundled.currentRelease(kRunningAnnouncementPlatform, version);
  auto coordinator = std::make_unique<AnnouncementCoordinator>(std::move(bundled), state, std::move(feed),
                                                               kRunningAnnouncementPlatform, version, environment.clock,
                                                               environment.now, environment.analytics);
  // `state` was copied, not moved, into the coordinator, so this call and the coordinator work on
  // the same object.
  state->observe(version, release, presentsInitialRelease);
  return coordinator;
}

}  // namespace pallimer
