// The identifier type of notes, blocks, runs and links: 16 bytes in the standard UUID byte order.
// Its text is the 36-character hyphenated form; documents write it in upper case, note-link URLs
// and exported file names in lower case.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace document {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;
  static constexpr std::size_t kTextLength = 36;

  constexpr Uuid() = default;  // the nil UUID
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Accepts exactly five groups of 8, 4, 4, 4 and 12 hexadecimal digits (either case) joined by
  // "-"; braces, "urn:uuid:" and the plain 32-digit form are refused.
  static std::optional<Uuid> parse(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  std::string upperText() const;
  std::string lowerText() const;
  void appendUpperText(std::string& out) const;

  auto operator<=>(const Uuid&) const = default;

 private:
  Bytes bytes_{};
};

}  // namespace document

template <>
struct std::hash<document::Uuid> {
  std::size_t operator()(const document::Uuid& uuid) const noexcept;
};
