// A link to a note from outside the application: "pallimer://note/" followed by the note's UUID in
// lower case. Parsing accepts exactly that form, with any mix of letter case in the scheme, the host
// and the hexadecimal digits, and nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "document/expected.h"
#include "document/uuid.h"

namespace document {

struct NoteLink {
  enum class Failure { notRecognized };

  Uuid noteID;

  // 52 characters, always a valid URL.
  std::string url() const;
  // Never distinguishes why a URL is refused.
  static Expected<NoteLink, Failure> parse(std::string_view url);

  bool operator==(const NoteLink&) const = default;
};

// A request that the main window show a linked note. Every opening has its own fresh id, so opening
// one note twice makes two distinct requests.
struct NoteLinkOpening {
  Uuid id;
  Uuid noteID;

  bool operator==(const NoteLinkOpening&) const = default;
};

// Why a link could not be followed, as shown in an alert with one "OK" button.
enum class NoteLinkAlert { notRecognized, notFound };

// "notRecognized", "notFound": also the alert's identity.
std::string_view rawValue(NoteLinkAlert alert);
// Exact, case-sensitive.
std::optional<NoteLinkAlert> noteLinkAlert(std::string_view raw);
std::string_view title(NoteLinkAlert alert);
std::string_view message(NoteLinkAlert alert);

}  // namespace document
