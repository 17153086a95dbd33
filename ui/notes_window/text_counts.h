// The status bar's counts over a note's plain text. A character is an extended grapheme cluster; a
// word is a run of characters between separators, a separator being a character whose first scalar
// has the White_Space property (line breaks U+000A-U+000D, U+0085, U+2028 and U+2029 among them).
// So "don't" and "well-known" are one word each, and a no-break space splits two.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/semantic_document.h"

namespace pallimer {

struct TextCounts {
  std::int64_t words = 0;
  std::int64_t characters = 0;

  static TextCounts of(const QString& text);

  bool operator==(const TextCounts&) const = default;
};

// The counts of a note's plain text, block by block and, within a block, line by line: each line's
// counts are kept until its text changes, so a keystroke recounts the one line it changed, also in
// a block of thousands of lines. The line feeds that join the blocks separate words and are
// characters of their own, except after a block ending in a carriage return, with which a line
// feed makes one character.
class NoteTextCounter {
 public:
  TextCounts count(const document::SemanticDocument& document);

  // How many blocks, and lines within them, were counted from their text: the tests' window on the
  // kept counts.
  std::int64_t blocksCounted() const { return blocksCounted_; }
  std::int64_t linesCounted() const { return linesCounted_; }

 private:
  // A line of a block's text, its line feed left out.
  struct Line {
    std::size_t bytes = 0;
    TextCounts counts;
    bool carriageReturn = false;  // ends in one, which the line feed after it joins
  };
  struct Block {
    std::string text;
    std::vector<Line> lines;  // empty until first counted
    TextCounts counts;
  };
  void recount(Block& block, std::string text);

  std::unordered_map<document::Uuid, Block> blocks_;
  std::int64_t blocksCounted_ = 0;
  std::int64_t linesCounted_ = 0;
};

}  // namespace pallimer
