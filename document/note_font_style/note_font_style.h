// The one font style the user chooses for all note text, kept in the user default "noteFontStyle"
// as its raw value. A missing value, or any string that is not exactly a raw value, reads as sansSerif.
#pragma once

#include <optional>
#include <string_view>

namespace document {

enum class NoteFontStyle { sansSerif, serif };

inline constexpr NoteFontStyle kAllNoteFontStyles[] = {NoteFontStyle::sansSerif, NoteFontStyle::serif};
inline constexpr std::string_view kNoteFontStyleDefaultsKey = "noteFontStyle";
inline constexpr NoteFontStyle kDefaultNoteFontStyle = NoteFontStyle::sansSerif;

// "sansSerif", "serif": also the style's identity.
constexpr std::string_view rawValue(NoteFontStyle style) { return style == NoteFontStyle::serif ? "serif" : "sansSerif"; }

// Exact, case-sensitive match of the whole string.
constexpr std::optional<NoteFontStyle> noteFontStyle(std::string_view raw) {
  if (raw == "sansSerif") return NoteFontStyle::sansSerif;
  if (raw == "serif") return NoteFontStyle::serif;
  return std::nullopt;
}

// The stored choice as every reader reads it.
constexpr NoteFontStyle storedNoteFontStyle(std::optional<std::string_view> stored) {
  if (!stored) return kDefaultNoteFontStyle;
  return noteFontStyle(*stored).value_or(kDefaultNoteFontStyle);
}

// "Sans Serif", "Serif": shown in the picker's rows, label and accessibility value.
constexpr std::string_view title(NoteFontStyle style) { return style == NoteFontStyle::serif ? "Serif" : "Sans Serif"; }

}  // namespace document
