// The edit model's view of a document: one line per U+000A-separated piece of the plain text.
// Only the model uses these; callers see documents and UTF-16 offsets.
//
// Lines read their texts in place from the document they were taken from, which must outlive
// them, so that a keystroke in a long note copies and converts only the lines it touches.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document_types.h"
#include "text_range.h"

namespace blockediting::blocklines {

struct Line {
  Uuid containerID;             // the container the line came from, or will form
  std::optional<Uuid> runID;    // the container's first run, reused for the rebuilt run
  SemanticBlockKind kind = SemanticBlockKind::text;
  std::optional<bool> checked;  // present only on checkboxes
  std::string_view text;        // UTF-8; never holds U+000A
  std::int64_t units = 0;       // UTF-16 length of `text`
  bool mergeNeighbors = false;  // just became text: joins the text lines next to it on rebuild
  // The container when it was read as this one line; lets an untouched container be kept as is.
  const SemanticContainer* source = nullptr;
};

struct Position {
  std::size_t row = 0;
  std::int64_t column = 0;  // UTF-16 units into the line
};

class Lines {
 public:
  // A document without containers reads as one empty text line carrying `emptyContainerID`.
  Lines(const SemanticDocument& document, const Uuid& emptyContainerID);
  Lines(const Lines&) = delete;  // texts may point into this object's own storage
  Lines& operator=(const Lines&) = delete;

  std::vector<Line>& items() { return items_; }
  const std::vector<Line>& items() const { return items_; }
  Line& operator[](std::size_t row) { return items_[row]; }

  std::int64_t length() const;  // UTF-16 length of the joined text

  // The line and column of an offset; an offset at the end of a line belongs to that line.
  Position position(std::int64_t offset) const;
  // The offset of a line's start.
  std::int64_t lineStart(std::size_t row) const;
  // The range check of the model: inside the text, neither end splitting a surrogate pair.
  bool isValid(TextRange range) const;
  // The UTF-8 text of a range that passed isValid().
  std::string textOf(TextRange range) const;
  // The UTF-16 text of the rows [first, last], joined by line feeds.
  std::u16string utf16Text(std::size_t first, std::size_t last) const;

  // Gives a line a new text, kept by this object.
  void setText(Line& line, std::string text);

 private:
  std::vector<Line> items_;
  std::deque<std::string> storage_;  // a deque keeps its strings in place as it grows
};

// Rebuilds a document: flagged text lines join their text neighbours, consecutive text lines of
// one container become one container, run texts go to form C, repeated identifiers are replaced.
SemanticDocument makeDocument(std::vector<Line> lines);

}  // namespace blockediting::blocklines
