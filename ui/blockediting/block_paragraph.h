// The rendered form of one line of a document: which block it comes from and where it lies in the
// plain text. The editor view keeps one per line for hit testing, marker drawing and the typing
// look under the caret.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "document_types.h"
#include "text_range.h"

namespace blockediting {

struct BlockParagraph {
  Uuid containerID;
  SemanticBlockKind kind = SemanticBlockKind::text;
  std::optional<bool> checked;
  std::u16string text;  // the line, without its line feed
  TextRange range;      // UTF-16 start and length in the plain text; the line feed is not included

  bool operator==(const BlockParagraph&) const = default;
};

// The lines of one container, starting at `offset` in the plain text: one per line feed-separated
// piece of its text, all carrying its identifier, kind and checked state.
std::vector<BlockParagraph> paragraphsOf(const SemanticContainer& container, std::int64_t offset);

// One paragraph per line of the document's plain text, in order. A document without containers
// has none.
std::vector<BlockParagraph> paragraphsOf(const SemanticDocument& document);

// The number of lines a container contributes to the plain text.
std::size_t lineCount(const SemanticContainer& container);

}  // namespace blockediting
