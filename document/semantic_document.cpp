/*
 * Implements the document model: containers in order, each with a kind and text runs. It derives a
 * version from the kinds, builds documents for plain-text notes, decides what may be edited, and
 * joins the runs into plain text. The hashes at the end are built up from marks through runs and
 * containers to the document. Texts of runs are compared and hashed by canonical equivalence, and
 * the two have to stay in step.
 */
#include "document/semantic_document.h"

#include <algorithm>

#include "document/deterministic_uuid.h"
#include "document/hash_combine.h"
#include "document/unicode_text.h"

namespace document {
namespace {

// A document without containers counts as text only and gets version 1; a single heading, bullet
// or checkbox makes it 2.
std::int64_t versionByKindRule(const std::vector<SemanticContainer>& containers) {
  const bool onlyText = std::all_of(containers.begin(), containers.end(),
                                    [](const SemanticContainer& c) { return c.kind == SemanticBlockKind::text; });
  return onlyText ? 1 : 2;
}

bool hasSupportedVersion(const SemanticDocument& document) {
  return document.version == 1 || document.version == 2;
}

void appendPlainText(const SemanticContainer& container, std::string& out) {
  for (const SemanticTextRun& run : container.runs) out += run.text;
}

bool hasNoMarks(const SemanticContainer& container) {
  return std::all_of(container.runs.begin(), container.runs.end(),
                     [](const SemanticTextRun& run) { return run.marks.empty(); });
}

}  // namespace

std::string_view rawValue(SemanticBlockKind kind) {
  switch (kind) {
    case SemanticBlockKind::text: return "text";
    case SemanticBlockKind::heading: return "heading";
    case SemanticBlockKind::bullet: return "bullet";
    case SemanticBlockKind::checkbox: return "checkbox";
  }
  // Reached only for a value outside the enumeration. With no default case, a compiler can warn
  // when a new kind is left out of the switch.
  return {};
}

std::optional<SemanticBlockKind> semanticBlockKind(std::string_view raw) {
  // Searching through rawValue keeps both directions in agreement, but a new kind is found only
  // once it is also in kAllSemanticBlockKinds.
  for (const SemanticBlockKind kind : kAllSemanticBlockKinds) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

// An é stored as one scalar equals an e followed by a combining accent; ids and marks have to
// match as well.
bool SemanticTextRun::operator==(const SemanticTextRun& other) const {
  return id == other.id && unicode::canonicallyEqual(text, other.text) && marks == other.marks;
}

std::string SemanticContainer::plainText() const {
  std::string text;
  appendPlainText(*this, text);
  return text;
}

// The version is worked out from the parameter before that is moved from. Members are initialised
// in the order of their declaration, so version has to stay declared ahead of containers.
SemanticDocument::SemanticDocument(std::vector<SemanticContainer> containers, std::optional<std::int64_t> version)
    : version(version.value_or(versionByKindRule(containers))), containers(std::move(containers)) {}

SemanticDocument SemanticDocument::legacy(std::string_view text, const Uuid& noteID) {
  const std::string note = noteID.upperText();
  // The ids are derived from the note's id, so building the document again gives the same ones.
  // The differing prefixes give the run and its container separate inputs. The text is stored in
  // NFC, so its bytes can differ from those passed in.
  SemanticTextRun run{deterministicUUID("legacy-run:" + note), unicode::toNFC(text), {}};
  SemanticContainer container{deterministicUUID("legacy-container:" + note), SemanticBlockKind::text, std::nullopt,
                              {std::move(run)}};
  return SemanticDocument({std::move(container)});
}

bool SemanticDocument::isEditable() const {
  return !isOpaque() && hasSupportedVersion(*this) && std::all_of(containers.begin(), containers.end(), hasNoMarks);
}

// Stricter than isEditable, which allows several containers of any kind: here there must be
// exactly one, of kind text.
bool SemanticDocument::isPlainTextEditable() const {
  return !isOpaque() && hasSupportedVersion(*this) && containers.size() == 1 &&
         containers.front().kind == SemanticBlockKind::text && hasNoMarks(containers.front());
}

std::string SemanticDocument::plainText() const {
  std::string text;
  for (std::size_t i = 0; i < containers.size(); ++i) {
    // The line break goes between containers only: "a" and "b" give "a\nb", and two empty
    // containers give a single line break.
    if (i > 0) text.push_back('\n');
    appendPlainText(containers[i], text);
  }
  return text;
}

// A document that is not editable is never called empty, even if its plain text is blank. Line
// breaks are white space, so several blank containers still count as empty.
bool SemanticDocument::isContentEmpty() const {
  return isEditable() && unicode::allScalars(plainText(), unicode::isWhiteSpace);
}

}  // namespace document

using namespace document;

std::size_t std::hash<NoteLinkMark>::operator()(const NoteLinkMark& link) const noexcept {
  return hashCombine(std::hash<Uuid>{}(link.id), std::hash<Uuid>{}(link.target));
}

std::size_t std::hash<SemanticMark>::operator()(const SemanticMark& mark) const noexcept {
  const auto kind = static_cast<std::size_t>(mark.kind());
  // Only a note link carries further data; for the other marks the kind alone is the hash.
  if (mark.kind() != SemanticMark::Kind::noteLink) return kind;
  return hashCombine(kind, std::hash<NoteLinkMark>{}(mark.link()));
}

std::size_t std::hash<SemanticTextRun>::operator()(const SemanticTextRun& run) const noexcept {
  // Must agree with the run's operator==: texts that are canonically equal need equal hashes,
  // which a hash of the raw bytes would not give.
  std::size_t h = hashCombine(std::hash<Uuid>{}(run.id), unicode::canonicalHash(run.text));
  for (const SemanticMark& mark : run.marks) h = hashCombine(h, std::hash<SemanticMark>{}(mark));
  return h;
}

std::size_t std::hash<SemanticContainer>::operator()(const SemanticContainer& container) const noexcept {
  std::size_t h = hashCombine(std::hash<Uuid>{}(container.id), static_cast<std::size_t>(container.kind));
  // Keeps three states apart: 0 for no check state, 1 for unchecked and 2 for checked.
  h = hashCombine(h, container.checked ? (*container.checked ? 2 : 1) : 0);
  for (const SemanticTextRun& run : container.runs) h = hashCombine(h, std::hash<SemanticTextRun>{}(run));
  return h;
}

std::size_t std::hash<SemanticDocument>::operator()(const SemanticDocument& document) const noexcept {
  std::size_t h = std::hash<std::int64_t>{}(document.version);
  for (const SemanticContainer& container : document.containers) {
    h = hashCombine(h, std::hash<SemanticContainer>{}(container));
  }
  // Without opaque JSON a 0 is mixed in; otherwise the JSON is hashed as raw bytes, unlike the
  // text of the runs.
  h = hashCombine(h, document.opaqueJSON ? std::hash<std::string>{}(*document.opaqueJSON) : 0);
  return h;
}
