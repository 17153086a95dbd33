/*
 * Turns a document into preview lines and into the text spoken for them. blockExcerpt() picks the
 * document an archived note shows, and fromDocument() decides whether it has a preview and
 * collapses each container's text. blockAccessibilityText() builds on that result, so a note has
 * spoken text exactly when it has an excerpt.
 */
#include "document/block_excerpt/block_excerpt.h"

#include <algorithm>

#include "document/unicode_text.h"
#include "document/utf8.h"

namespace document {
namespace {

constexpr std::string_view kEmptiedNoteLastText = "Emptied note. Last text: ";

// A grapheme cluster is white space when its first scalar has the White_Space property.
bool isWhiteSpaceCluster(std::string_view cluster) {
  std::size_t position = 0;
  return unicode::isWhiteSpace(utf8::next(cluster, position));
}

std::string collapsedWhiteSpace(std::string_view text) {
  std::string collapsed;
  bool pendingSpace = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = unicode::graphemePrefixLength(text.substr(at), 1);
    const std::string_view cluster = text.substr(at, length);
    at += length;
    if (isWhiteSpaceCluster(cluster)) {
      // A space is only noted here and written before the next visible cluster, so white space at
      // either end vanishes: " a \n b " becomes "a b".
      pendingSpace = !collapsed.empty();
      continue;
    }
    if (pendingSpace) collapsed.push_back(' ');
    pendingSpace = false;
    collapsed.append(cluster);
  }
  return collapsed;
}

}  // namespace

std::optional<BlockExcerpt> BlockExcerpt::fromDocument(const SemanticDocument& document) {
  if (document.isOpaque()) return std::nullopt;
  // One container of another kind is enough, and the plain text containers then get lines too. A
  // document without containers has no structure and so no excerpt.
  const bool hasStructure = std::any_of(document.containers.begin(), document.containers.end(),
                                        [](const SemanticContainer& c) { return c.kind != SemanticBlockKind::text; });
  if (!hasStructure) return std::nullopt;
  BlockExcerpt excerpt;
  for (const SemanticContainer& container : document.containers)
    excerpt.lines.push_back(Line{container.kind, container.checked, collapsedWhiteSpace(container.plainText())});
  return excerpt;
}

std::string BlockExcerpt::accessibilityText() const {
  std::string spoken;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) spoken.push_back('\n');
    // A checkbox without a recorded state is spoken as unchecked.
    if (lines[i].kind == SemanticBlockKind::checkbox) spoken += lines[i].checked.value_or(false) ? "Checked. " : "Unchecked. ";
    spoken += lines[i].text;
  }
  return spoken;
}

std::optional<BlockExcerpt> blockExcerpt(const ArchivedNote& archived) {
  if (archived.note.isContentEmpty() && !archived.usesFallback()) return std::nullopt;
  return BlockExcerpt::fromDocument(archived.shownDocument());
}

std::optional<std::string> blockAccessibilityText(const ArchivedNote& archived) {
  const auto excerpt = blockExcerpt(archived);
  if (!excerpt) return std::nullopt;
  // An empty note gets this far only with a fallback, so the text after the prefix comes from the
  // fallback document.
  if (archived.note.isContentEmpty()) return std::string(kEmptiedNoteLastText) + excerpt->accessibilityText();
  return excerpt->accessibilityText();
}

}  // namespace document
