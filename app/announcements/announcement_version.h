// A dotted version of the application as announcements name it: decimal components only (no
// signs, spaces, letters or suffixes), at most 128 bytes of text. It is held as digit strings
// without leading zeros and without trailing zero components, so 1.2, 1.2.0 and 01.2 are one
// version, and compared digit string by digit string: no component is ever turned into a machine
// integer, so components of any length order correctly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pallimer {

class AnnouncementVersion {
 public:
  static constexpr std::size_t kMaximumTextBytes = 128;
  // Ends the version text of a preview build.
  static constexpr std::string_view kPreviewSuffix = " Preview";

  // Nothing for a text that is no such version.
  static std::optional<AnnouncementVersion> parse(std::string_view text);
  // The version a preview build's text names: what precedes a final " Preview" when that parses;
  // any other text unchanged.
  static std::string withoutPreviewSuffix(const std::string& text);

  const std::vector<std::string>& components() const { return components_; }

  bool operator==(const AnnouncementVersion&) const = default;
  bool operator<(const AnnouncementVersion& other) const;

 private:
  explicit AnnouncementVersion(std::vector<std::string> components) : components_(std::move(components)) {}
  std::vector<std::string> components_;
};

}  // namespace pallimer
