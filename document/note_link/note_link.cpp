/*
 * Writes and reads links that name a note, and supplies the raw values and wording of the alerts
 * for links that cannot be followed. Parsing has two stages: isRecognized splits the URL and
 * checks everything around the UUID, then Uuid::parse judges the UUID text itself. A refusal at
 * either stage gives the same error. The order matters, because the second stage relies on the
 * length that the first has checked.
 */
#include "document/note_link/note_link.h"

#include <cctype>

namespace document {
namespace {

constexpr std::string_view kLinkPrefix = "pallimer://note/";
constexpr std::string_view kScheme = "pallimer";
constexpr std::string_view kHost = "note";
// The slash and the UUID text: 1 + 36 = 37 characters.
constexpr std::size_t kPathLength = 1 + Uuid::kTextLength;

// The components of a URL as written, split by the generic syntax (RFC 3986, appendix B); an empty
// query or fragment (a bare "?" or "#") counts as present.
struct UrlComponents {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

// The parts are views into the given text and must not outlive it. The fragment is cut off first,
// because a question mark after the hash belongs to it: "a#b?c" has the fragment "b?c" and no
// query.
UrlComponents splitUrl(std::string_view text) {
  UrlComponents parts;
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  // A colon ends a scheme only if something stands before it and no slash does, so "//note:80/x"
  // has no scheme.
  if (const auto colon = text.find(':'); colon != std::string_view::npos && colon > 0 &&
                                         text.substr(0, colon).find('/') == std::string_view::npos) {
    parts.scheme = text.substr(0, colon);
    text = text.substr(colon + 1);
  }
  if (text.starts_with("//")) {
    text = text.substr(2);
    const auto slash = text.find('/');
    // Without a slash the position is npos, so the whole rest becomes the authority and the path
    // stays empty.
    parts.authority = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  parts.path = text;
  return parts;
}

std::string lowercased(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for negative values other than EOF, which a plain char above 127 may
  // be; hence the cast to unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool isRecognized(std::string_view url) {
  const UrlComponents parts = splitUrl(url);
  if (!parts.scheme || lowercased(*parts.scheme) != kScheme) return false;
  if (!parts.authority) return false;
  const std::string_view authority = *parts.authority;
  // The last @ separates the user from the host, so an earlier @ stays in the user part.
  const auto at = authority.rfind('@');
  std::string_view hostAndPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
  const auto colon = hostAndPort.find(':');
  if (lowercased(hostAndPort.substr(0, colon)) != kHost) return false;
  if (!lowercased(url).starts_with(kLinkPrefix)) return false;
  if (at != std::string_view::npos) return false;  // a user, maybe with a password
  if (colon != std::string_view::npos) return false;  // a port, even an empty one
  if (parts.query || parts.fragment) return false;
  // The size is compared first, so front() is never called on an empty path.
  return parts.path.size() == kPathLength && parts.path.front() == '/' &&
         parts.path.find('%') == std::string_view::npos;
}

}  // namespace

std::string NoteLink::url() const { return std::string(kLinkPrefix) + noteID.lowerText(); }

Expected<NoteLink, NoteLink::Failure> NoteLink::parse(std::string_view url) {
  if (!isRecognized(url)) return Unexpected(Failure::notRecognized);
  // Relies on isRecognized: the URL then ends in a path of exactly 37 characters, so its last 36
  // are the UUID text. For a shorter URL the subtraction would wrap around.
  const auto noteID = Uuid::parse(url.substr(url.size() - Uuid::kTextLength));
  if (!noteID) return Unexpected(Failure::notRecognized);
  return NoteLink{*noteID};
}

// Here, as in title and message, whatever is not notRecognized counts as notFound, so a new alert
// kind would silently get that text until all three are changed.
std::string_view rawValue(NoteLinkAlert alert) {
  return alert == NoteLinkAlert::notRecognized ? "notRecognized" : "notFound";
}

std::optional<NoteLinkAlert> noteLinkAlert(std::string_view raw) {
  if (raw == "notRecognized") return NoteLinkAlert::notRecognized;
  if (raw == "notFound") return NoteLinkAlert::notFound;
  return std::nullopt;
}

std::string_view title(NoteLinkAlert alert) {
  return alert == NoteLinkAlert::notRecognized ? "Link not recognized" : "Note not found";
}

std::string_view message(NoteLinkAlert alert) {
  return alert == NoteLinkAlert::notRecognized
             ? "This link does not identify a note in this app."
             : "The note may have been deleted or archived, or isn\u2019t on this device yet.";
}

}  // namespace document
