// The edit model's view of a document: one line per U+000A-separated piece of the plain text.
// Only the model uses these; callers see documents and UTF-16 offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/semantic_document.h"

namespace pallimer::blocklines {

struct Line {
  Uuid containerID;            // the container the line came from, or will form
  std::optional<Uuid> runID;   // the container's first run, reused for the rebuilt run
  SemanticBlockKind kind = SemanticBlockKind::text;
  std::optional<bool> checked;  // present only on checkboxes
  std::u16string text;          // never holds U+000A
  bool mergeNeighbors = false;  // just became text: joins the text lines next to it on rebuild
};

// A document without containers reads as one empty text line carrying `emptyContainerID`.
std::vector<Line> linesOf(const SemanticDocument& document, const Uuid& emptyContainerID);

struct Position {
  std::size_t row = 0;
  std::int64_t column = 0;
};

// The line and column of a plain-text offset; an offset at the end of a line belongs to that line.
Position position(std::int64_t offset, const std::vector<Line>& lines);

// The plain-text offset of a line's start.
std::int64_t lineStart(std::size_t row, const std::vector<Line>& lines);

// Rebuilds a document: flagged text lines join their text neighbours, consecutive text lines of
// one container become one container, run texts go to form C, repeated identifiers are replaced.
SemanticDocument makeDocument(std::vector<Line> lines);

}  // namespace pallimer::blocklines
