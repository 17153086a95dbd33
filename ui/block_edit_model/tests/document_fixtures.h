// Small builders for the edit model's tests: documents of one-run blocks with fresh identifiers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "block_edit_model.h"
#include "document_types.h"
#include "random_uuid.h"
#include "utf16_text.h"

namespace blockediting::testing {

// Identifiers are fresh on each call, so two blocks built from the same text are not equal; keep
// the container to compare it later. Empty text gives a block without runs, the shape that
// deleting all its text also leaves.
inline SemanticContainer block(SemanticBlockKind kind, const std::string& text, std::optional<bool> checked = std::nullopt) {
  SemanticContainer container;
  container.id = randomUuid();
  container.kind = kind;
  // A checkbox needs a value here, or normalisation rejects the document, so a missing one becomes
  // false. Other kinds pass the argument through, which is no value in the builders below.
  container.checked = kind == SemanticBlockKind::checkbox ? std::optional<bool>(checked.value_or(false)) : checked;
  if (!text.empty()) container.runs.push_back(SemanticTextRun{randomUuid(), text, {}});
  return container;
}

inline SemanticContainer text(const std::string& t) { return block(SemanticBlockKind::text, t); }
inline SemanticContainer heading(const std::string& t) { return block(SemanticBlockKind::heading, t); }
inline SemanticContainer bullet(const std::string& t) { return block(SemanticBlockKind::bullet, t); }
inline SemanticContainer checkbox(const std::string& t, bool checked = false) {
  return block(SemanticBlockKind::checkbox, t, checked);
}

inline SemanticDocument documentOf(std::vector<SemanticContainer> containers) {
  return SemanticDocument(std::move(containers));
}

// Converted to UTF-16 so that sizes and offsets match the units of TextRange.
inline std::u16string plainText(const SemanticDocument& document) { return utf16::fromUtf8(document.plainText()); }

// One entry per container in document order, as in the two functions below, so that results line
// up by index.
inline std::vector<SemanticBlockKind> kinds(const SemanticDocument& document) {
  std::vector<SemanticBlockKind> out;
  for (const SemanticContainer& container : document.containers) out.push_back(container.kind);
  return out;
}

inline std::vector<std::string> texts(const SemanticDocument& document) {
  std::vector<std::string> out;
  for (const SemanticContainer& container : document.containers) out.push_back(container.plainText());
  return out;
}

inline std::vector<std::optional<bool>> checkedStates(const SemanticDocument& document) {
  std::vector<std::optional<bool>> out;
  for (const SemanticContainer& container : document.containers) out.push_back(container.checked);
  return out;
}

// Takes the value without checking for an error, so it suits only documents that make() accepts;
// tests of refusals call make() themselves.
inline BlockEditModel modelOf(std::vector<SemanticContainer> containers) {
  return BlockEditModel::make(documentOf(std::move(containers))).value();
}

}  // namespace blockediting::testing
