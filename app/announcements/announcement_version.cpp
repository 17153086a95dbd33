/*
 * Parses dotted decimal text into normalised digit strings and orders the results. parse() checks
 * each component, strips its leading zeros and drops trailing zero components; the defaulted
 * equality and operator< rely on that form, which lets the number of digits decide between
 * components of different length.
 */
#include "app/announcements/announcement_version.h"

#include <algorithm>

namespace pallimer {
namespace {

// Refusing an empty piece is what rejects "1..2", ".1" and "1.".
bool isDigits(std::string_view piece) {
  return !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A component's digits without leading zeros; "0" for a component of zeros only.
std::string withoutLeadingZeros(std::string_view piece) {
  const std::size_t first = piece.find_first_not_of('0');
  return first == std::string_view::npos ? std::string("0") : std::string(piece.substr(first));
}

// Numeric order of two normalised components: fewer digits is smaller, then digit by digit.
int compareComponents(std::string_view a, std::string_view b) {
  // Holds only without leading zeros: "9" is smaller than "10" by length, though plain text order
  // would put it after.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

}  // namespace

std::optional<AnnouncementVersion> AnnouncementVersion::parse(std::string_view text) {
  if (text.empty() || text.size() > kMaximumTextBytes) return std::nullopt;
  std::vector<std::string> components;
  std::size_t start = 0;
  while (true) {
    // When no dot is left, find gives npos and min turns it into the text's size, which marks the
    // last piece.
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view piece = text.substr(start, dot - start);
    if (!isDigits(piece)) return std::nullopt;
    components.push_back(withoutLeadingZeros(piece));
    if (dot == text.size()) break;
    start = dot + 1;
  }
  while (components.size() > 1 && components.back() == "0") components.pop_back();
  return AnnouncementVersion(std::move(components));
}

std::string AnnouncementVersion::withoutPreviewSuffix(const std::string& text) {
  // "2.1 Preview" becomes "2.1", while "beta Preview" stays whole because "beta" does not parse.
  if (!text.ends_with(kPreviewSuffix)) return text;
  std::string previewed = text.substr(0, text.size() - kPreviewSuffix.size());
  return parse(previewed) ? previewed : text;
}

bool AnnouncementVersion::operator<(const AnnouncementVersion& other) const {
  const std::size_t length = std::max(components_.size(), other.components_.size());
  for (std::size_t i = 0; i < length; ++i) {
    // The shorter version is padded with "0": 1.2 against 1.2.1 compares "0" with "1" in third
    // place and is smaller.
    const std::string_view a = i < components_.size() ? std::string_view(components_[i]) : "0";
    const std::string_view b = i < other.components_.size() ? std::string_view(other.components_[i]) : "0";
    if (const int order = compareComponents(a, b); order != 0) return order < 0;
  }
  return false;
}

}  // namespace pallimer
