// The read-only preview of a note that keeps its block structure: one line per container with its
// kind, its checkbox state and its text collapsed to single spaces. Only a document with at least one
// heading, bulleted item or checkbox has one; the views show their plain-text excerpt otherwise.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "document/note.h"
#include "document/semantic_document.h"

namespace document {

struct BlockExcerpt {
  struct Line {
    SemanticBlockKind kind = SemanticBlockKind::text;
    std::optional<bool> checked;  // the container's, unchanged
    std::string text;             // White_Space runs collapsed to one space, none at either end

    bool operator==(const Line&) const = default;
  };

  std::vector<Line> lines;  // never empty when made from a document

  static std::optional<BlockExcerpt> fromDocument(const SemanticDocument& document);

  // One text for assistive technologies: a checkbox line is "Checked. " or "Unchecked. " and its
  // text, every other line its text alone; lines joined by line feeds.
  std::string accessibilityText() const;

  bool operator==(const BlockExcerpt&) const = default;
};

// The excerpt of the document an archived note shows; none for an emptied note without a fallback.
std::optional<BlockExcerpt> blockExcerpt(const ArchivedNote& archived);
// Its spoken text, "Emptied note. Last text: " first for an emptied note.
std::optional<std::string> blockAccessibilityText(const ArchivedNote& archived);

}  // namespace document
