// What the user has seen of the announcements, across launches: the running version recorded last,
// the release notes waiting to be shown for it, and the ids of every item the user has closed. It
// lives on the main thread, in the user defaults under one key per application and profile:
//
//   "announcements.v1." <identifier's UTF-8 length> ":" <identifier> "." <profile's length> ":" <profile>
//
// whose value is a JSON object as data: {"highestVersion": text, "pendingReleaseID": text,
// "seen": [text, ...]}; the first two are left out when absent, "seen" is always there. Data that
// does not read (also JSON without "seen") counts as no stored value and stays until the next write
// replaces it.
#pragma once

#include <optional>
#include <set>
#include <string>

#include <QString>

#include "app/announcements/announcement.h"

namespace platform {
class UserDefaults;
}

namespace pallimer {

class AnnouncementReleaseState {
 public:
  // How the user closed an announcement's sheet; reported, never stored.
  enum class Acknowledgement { dismissed, callToAction };

  AnnouncementReleaseState(platform::UserDefaults& defaults, const QString& appIdentifier, const QString& profile);

  static QString keyFor(const QString& appIdentifier, const QString& profile);

  const QString& key() const { return key_; }
  // The running version recorded by the last effective observe, as it was passed.
  const std::optional<std::string>& highestVersion() const { return snapshot_.highestVersion; }
  // The id of the release notes waiting to be shown for highestVersion.
  const std::optional<std::string>& pendingReleaseID() const { return snapshot_.pendingReleaseID; }
  const std::set<std::string>& seen() const { return snapshot_.seen; }

  // Told the running version once at launch, with that version's release notes from the
  // application's own feed. An upgrade (or a first launch that presents the initial release) makes
  // those release notes pending unless seen; the same or an older version changes nothing and
  // writes nothing; a version that does not parse is ignored.
  void observe(const std::optional<std::string>& version, const std::optional<Announcement>& release,
               bool presentsInitialRelease);
  // Marks the item seen (and no longer pending); always writes.
  void acknowledge(const Announcement& item, Acknowledgement how);

 private:
  struct Snapshot {
    std::optional<std::string> highestVersion;
    std::optional<std::string> pendingReleaseID;
    std::set<std::string> seen;
  };

  static std::optional<Snapshot> decode(const QByteArray& data);
  static QByteArray encode(const Snapshot& snapshot);
  void setPendingRelease(const std::string& version, const std::optional<Announcement>& release);
  void persist();

  platform::UserDefaults& defaults_;
  const QString key_;
  Snapshot snapshot_;
};

}  // namespace pallimer
