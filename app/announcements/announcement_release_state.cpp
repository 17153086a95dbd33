/*
 * Keeps one snapshot of the highest version, the pending release notes and the seen ids, and
 * writes the whole of it after a change. The constructor reads it from the defaults; observe()
 * raises the version and, through setPendingRelease(), picks the notes to show; acknowledge() adds
 * an item to the seen ids and clears it if it was pending. A seen id is not made pending again, so
 * notes closed once do not return with a later version.
 */
#include "app/announcements/announcement_release_state.h"

#include "app/announcements/announcement_version.h"
#include "document/json_reader.h"
#include "document/json_writer.h"
#include "platform/settings/user_defaults.h"

namespace pallimer {
namespace {

// An optional text member: missing or null is absent; any other type fails.
bool readOptionalText(const document::JSONObject& object, std::string_view key, std::optional<std::string>& out) {
  const document::JSONValue* value = object.find(key);
  if (value == nullptr || value->as<document::JSONNull>()) return true;
  const std::string_view* text = value->as<std::string_view>();
  if (text == nullptr) return false;
  out = std::string(*text);
  return true;
}

// The length, in UTF-8 bytes, keeps keys distinct when a part contains a dot: joined plainly,
// "a.b" with "c" and "a" with "b.c" would both read "a.b.c". Here they give "3:a.b.1:c" and
// "1:a.3:b.c".
QString lengthPrefixed(const QString& text) {
  return QString::number(text.toUtf8().size()) + QLatin1Char(':') + text;
}

}  // namespace

AnnouncementReleaseState::AnnouncementReleaseState(platform::UserDefaults& defaults, const QString& appIdentifier,
                                                   const QString& profile)
    : defaults_(defaults), key_(keyFor(appIdentifier, profile)) {
  if (const std::optional<QByteArray> stored = defaults_.data(key_)) {
    // Decoding is all or nothing, so an unreadable record leaves the snapshot empty, as on a first
    // launch.
    if (std::optional<Snapshot> snapshot = decode(*stored)) snapshot_ = std::move(*snapshot);
  }
}

QString AnnouncementReleaseState::keyFor(const QString& appIdentifier, const QString& profile) {
  return QStringLiteral("announcements.v1.") + lengthPrefixed(appIdentifier) + QLatin1Char('.') + lengthPrefixed(profile);
}

void AnnouncementReleaseState::observe(const std::optional<std::string>& version,
                                       const std::optional<Announcement>& release, bool presentsInitialRelease) {
  const std::optional<AnnouncementVersion> running = version ? AnnouncementVersion::parse(*version) : std::nullopt;
  if (!running) return;
  const std::optional<AnnouncementVersion> highest =
      snapshot_.highestVersion ? AnnouncementVersion::parse(*snapshot_.highestVersion) : std::nullopt;
  // Versions are compared parsed, not as text: 1.2.0 after a stored 1.2 returns here and the
  // stored text stays "1.2". A stored text that does not parse leaves highest empty and counts as
  // none.
  if (highest && !(*highest < *running)) return;
  snapshot_.highestVersion = *version;
  // A known highest version means this is an upgrade. On a first launch without
  // presentsInitialRelease the version is still recorded, so the next upgrade is recognised, but
  // no notes become pending.
  if (highest || presentsInitialRelease) {
    setPendingRelease(*version, release);
  } else {
    snapshot_.pendingReleaseID.reset();
  }
  persist();
}

void AnnouncementReleaseState::acknowledge(const Announcement& item, Acknowledgement) {
  snapshot_.seen.insert(item.id);
  if (snapshot_.pendingReleaseID == item.id) snapshot_.pendingReleaseID.reset();
  persist();
}

// The version must parse, as observe() has made sure, because its parsed value is dereferenced
// below.
void AnnouncementReleaseState::setPendingRelease(const std::string& version, const std::optional<Announcement>& release) {
  // Reset first, so that each early return leaves nothing pending from an earlier version.
  snapshot_.pendingReleaseID.reset();
  if (!release || release->kind != Announcement::Kind::releaseNotes || !release->releaseVersion) return;
  const std::optional<AnnouncementVersion> releaseVersion = AnnouncementVersion::parse(*release->releaseVersion);
  // Parsed equality lets notes for 2.0 match a running 2.0.0.
  if (!releaseVersion || *releaseVersion != *AnnouncementVersion::parse(version)) return;
  if (!snapshot_.seen.contains(release->id)) snapshot_.pendingReleaseID = release->id;
}

void AnnouncementReleaseState::persist() { defaults_.setData(key_, encode(snapshot_)); }

std::optional<AnnouncementReleaseState::Snapshot> AnnouncementReleaseState::decode(const QByteArray& data) {
  const auto parsed = document::readJSON(std::string_view(data.constData(), std::size_t(data.size())));
  const auto* object = parsed ? parsed->root.as<document::JSONObject>() : nullptr;
  if (object == nullptr) return std::nullopt;
  Snapshot snapshot;
  if (!readOptionalText(*object, "highestVersion", snapshot.highestVersion) ||
      !readOptionalText(*object, "pendingReleaseID", snapshot.pendingReleaseID)) {
    return std::nullopt;
  }
  const document::JSONValue* seen = object->find("seen");
  const auto* ids = seen ? seen->as<document::JSONArray>() : nullptr;
  if (ids == nullptr) return std::nullopt;
  for (const document::JSONValue& id : *ids) {
    const std::string_view* text = id.as<std::string_view>();
    // One id that is not text rejects the whole record, not just that entry.
    if (text == nullptr) return std::nullopt;
    // The set builds its own string from the view, so the ids do not depend on the parsed
    // document, which ends with this function.
    snapshot.seen.emplace(*text);
  }
  return snapshot;
}

QByteArray AnnouncementReleaseState::encode(const Snapshot& snapshot) {
  document::JSONWriter writer;
  writer.beginObject();
  if (snapshot.highestVersion) writer.key("highestVersion").string(*snapshot.highestVersion);
  if (snapshot.pendingReleaseID) writer.key("pendingReleaseID").string(*snapshot.pendingReleaseID);
  writer.key("seen").beginArray();
  // The set iterates in sorted order, so the same ids are written in the same order whatever order
  // they were closed in.
  for (const std::string& id : snapshot.seen) writer.string(id);
  writer.endArray().endObject();
  return QByteArray::fromStdString(writer.text());
}

}  // namespace pallimer
