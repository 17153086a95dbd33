// An announcement feed: a small JSON document, either the release notes that the application
// carries as its resource ":/release-notes.json" or the feed fetched from the product's web host,
// in one format:
//
//   {"schema": 1, "records": [
//     {"id": "...", "kind": "release_notes" | "announcement", "platforms": ["mac" | "ios", ...],
//      "audience": {"kind": "all" | "signed_out" | "signed_in" | "missing_platform"[, "platform": ...]},
//      "title": "...", "body": "...",
//      optional: "symbol", "cta": {"label", "url"}, "release_version", "min_version",
//                "max_version", "starts_at", "ends_at"}, ...]}
//
// Keys not listed are ignored; an optional member may be missing or null; every other member must
// be present with exactly its JSON type, and enumeration values must be one of the listed strings.
// A document is at most 262144 bytes and holds at most 100 records with pairwise different ids,
// each meeting the record rules (Announcement::validate). A feed is accepted whole or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "app/announcements/announcement.h"

namespace pallimer {

struct AnnouncementFeed {
  static constexpr std::size_t kMaximumDocumentBytes = 262144;
  static constexpr std::size_t kMaximumRecords = 100;
  static constexpr std::int64_t kSchema = 1;
  static constexpr const char* kBundledResource = ":/release-notes.json";

  std::int64_t schema = kSchema;
  std::vector<Announcement> records;  // in document order, which selection follows

  bool operator==(const AnnouncementFeed&) const = default;

  // The feed of a document. AnnouncementError::invalidContent for a document over the size limit
  // (refused before parsing) or one that breaks a rule; AnnouncementParseError for one that fails
  // to parse.
  static AnnouncementFeed decode(std::string_view document);
  // The application's own release notes from the resource at path; AnnouncementError for a
  // missing resource, and decode's errors.
  static AnnouncementFeed bundled(const QString& path = QString::fromLatin1(kBundledResource));

  // The release notes of a running version on platform: for mac, a " Preview" suffix is dropped
  // when what precedes it parses. A version that parses finds the first release notes of exactly
  // that version, or nothing; no version, or one that does not parse, finds those of the greatest
  // version, the first listed among equals.
  std::optional<Announcement> currentRelease(AnnouncementPlatform platform,
                                             const std::optional<std::string>& version) const;
};

}  // namespace pallimer
