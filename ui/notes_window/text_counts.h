// The status bar's counts over a note's plain text. A character is an extended grapheme cluster; a
// word is a run of characters between separators, a separator being a character whose first scalar
// has the White_Space property (line breaks U+000A-U+000D, U+0085, U+2028 and U+2029 among them).
// So "don't" and "well-known" are one word each, and a no-break space splits two.
#pragma once

#include <QString>
#include <cstdint>

namespace pallimer {

struct TextCounts {
  std::int64_t words = 0;
  std::int64_t characters = 0;

  static TextCounts of(const QString& text);

  bool operator==(const TextCounts&) const = default;
};

}  // namespace pallimer
