/*
 * Derives a note's title, the archive's excerpt and spoken text, and the hashes of both types. The
 * title comes from scanning the plain text line by line, while the archive texts first decide
 * whether the note was emptied and whether a fallback document stands in for it. The hashes
 * combine the same members that the defaulted equality compares.
 */
#include "document/note.h"

#include "document/hash_combine.h"
#include "document/unicode_text.h"

namespace document {
namespace {

constexpr std::string_view kEmptiedNote = "Emptied note";
constexpr std::string_view kEmptiedNoteLastText = "Emptied note. Last text: ";

// Unlike the emptiness test, no line breaks: U+000B to U+000D, U+0085, U+2028 and U+2029 stay.
bool isTitleTrimmed(char32_t c) {
  return c == U'\t' || unicode::generalCategory(c) == unicode::GeneralCategory::Zs;
}

bool isBlank(const SemanticDocument& document) {
  return unicode::allScalars(document.plainText(), unicode::isWhiteSpace);
}

std::size_t hashTime(const NoteTime& time) {
  return std::hash<NoteTime::rep>{}(time.time_since_epoch().count());
}

}  // namespace

std::string Note::title() const {
  // Owns the bytes that `all` and `line` only view, so it must outlive the loop.
  const std::string text = document.plainText();
  const std::string_view all = text;
  std::size_t lineStart = 0;
  // With `<=`, an empty text still gets one pass; lineStart then becomes 1 and ends the loop.
  while (lineStart <= all.size()) {
    // Lines end at line feeds, but a carriage return and line feed make one character that does not.
    std::size_t lineEnd = lineStart;
    while (lineEnd < all.size() && !(all[lineEnd] == '\n' && (lineEnd == 0 || all[lineEnd - 1] != '\r'))) ++lineEnd;
    // In "  \n\tPlan \nx" the first line trims to nothing and the second yields "Plan".
    const std::string_view line = unicode::trimScalars(all.substr(lineStart, lineEnd - lineStart), isTitleTrimmed);
    if (!line.empty()) return std::string(line.substr(0, unicode::graphemePrefixLength(line, kNoteTitleMaximumLength)));
    lineStart = lineEnd + 1;
  }
  return std::string(kUntitledNoteTitle);
}

std::string ArchivedNote::excerptText() const {
  // Needs both tests: a fallback with visible text is shown even though the note itself is empty.
  if (note.isContentEmpty() && isBlank(shownDocument())) return std::string(kEmptiedNote);
  return shownDocument().plainText();
}

std::string ArchivedNote::accessibilityText() const {
  if (!note.isContentEmpty()) return note.document.plainText();
  // usesFallback has confirmed that the optional holds a value, so the dereference is valid.
  if (usesFallback()) return std::string(kEmptiedNoteLastText) + fallbackDocument->plainText();
  return std::string(kEmptiedNote);
}

}  // namespace document

using namespace document;

std::size_t std::hash<Note>::operator()(const Note& note) const noexcept {
  std::size_t h = hashCombine(std::hash<Uuid>{}(note.id), std::hash<SemanticDocument>{}(note.document));
  return hashCombine(hashCombine(h, hashTime(note.createdAt)), hashTime(note.updatedAt));
}

std::size_t std::hash<ArchivedNote>::operator()(const ArchivedNote& archived) const noexcept {
  std::size_t h = std::hash<Note>{}(archived.note);
  // An absent value adds 0, which may collide with a present one; equality still tells them apart.
  h = hashCombine(h, archived.archivedAt ? hashTime(*archived.archivedAt) : 0);
  return hashCombine(h, archived.fallbackDocument ? std::hash<SemanticDocument>{}(*archived.fallbackDocument) : 0);
}
