// pallimer_semantic_export: turns one note document (canonical document JSON) into Markdown.
//
// The library stands alone: it includes nothing of the application's document types, reads its
// inputs itself and strictly, keeps no state, touches no files, and may be called on any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace semantic_export {

struct ExportedDocument {
  std::string markdown;   // lines end with "\n"; nothing follows the last line
  std::string plainText;  // each container's text, containers joined by "\n"
  std::string title;      // at most 80 grapheme clusters, or "New Note"
  std::string preview;    // at most 120 grapheme clusters, or "No additional text"

  bool operator==(const ExportedDocument&) const = default;
};

// The values are the positions the binding transmits; keep them.
enum class ExportError {
  Malformed = 1,        // the input is not a well-formed document
  Unsupported = 2,      // well formed, but beyond what the library renders
  LinkDestination = 3,  // a bad destination map, or a link without a usable destination
};

// Note id (any of the four textual UUID forms) to the text a link to that note points at.
using LinkDestinations = std::map<std::string, std::string>;

using ExportResult = std::variant<ExportedDocument, ExportError>;

// Either the whole result or one error, never a partial result. Errors of the document come before
// errors of the map, and those before the first linked run whose destination fails.
ExportResult export_document(std::string_view document_json, const LinkDestinations& link_destinations);

}  // namespace semantic_export
