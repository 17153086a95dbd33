// The rendered form of one line of a document: which block it comes from and where it lies in the
// plain text. The editor view keeps one per line for hit testing, marker drawing and the typing
// look under the caret.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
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

// The paragraphs a change made anew: [first, first + inserted) in the list now, where
// [first, first + removed) were before. Both counts are at least one.
struct ChangedParagraphs {
  std::size_t first = 0;
  std::size_t removed = 0;
  std::size_t inserted = 0;
};

// Puts the lines of the containers `after` in place of those of `before` (both runs non-empty),
// whose paragraphs start at `firstLine`, and moves the paragraphs behind them. Lines that read and
// look the same (text, kind, checked state) at the start and end of both runs keep their paragraph,
// with the identifier of their container now; only the lines between are made anew, so a
// keystroke in a container of thousands of lines converts one line. Returns the lines made anew.
ChangedParagraphs replaceParagraphs(std::vector<BlockParagraph>& paragraphs, std::size_t firstLine,
                                    std::span<const SemanticContainer> before,
                                    std::span<const SemanticContainer> after);

}  // namespace blockediting
