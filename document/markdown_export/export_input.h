// Reading the export's two inputs strictly: the document JSON into Container and Run records ready
// for rendering, and the destination map into a map keyed by UUID. The library trusts nothing its
// caller did: JSON syntax, every member's presence, type and allowed set, every identifier and the
// rules that tie marks and identifiers together are checked here. Faults throw a Refusal.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/markdown_export/export_document.h"
#include "document/markdown_export/export_uuid.h"

namespace semantic_export {

enum class ContainerKind { text, heading, bullet, checkbox };

struct LinkMark {
  Uuid id;
  Uuid target;

  bool operator==(const LinkMark&) const = default;
};

struct Run {
  std::string text;  // never empty; normalisation form C
  bool strong = false;
  bool emphasis = false;
  std::optional<LinkMark> link;
};

struct Container {
  ContainerKind kind = ContainerKind::text;
  bool checked = false;  // false for every kind but checkbox
  std::vector<Run> runs;
};

using DestinationMap = std::map<Uuid, std::string>;

// Refuses with Malformed or Unsupported.
std::vector<Container> parse(std::string_view document_json);

// Refuses with LinkDestination. Destination strings are kept unchanged; they are examined only when
// a link is rendered.
DestinationMap read_destination_map(const LinkDestinations& link_destinations);

}  // namespace semantic_export
