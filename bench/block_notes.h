// Notes for the block editor benchmarks: many one-line blocks of mixed kinds, as a long list or
// journal holds them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "document_types.h"
#include "random_uuid.h"

namespace blocknotes {

constexpr const char* kLine = "The quick brown fox jumps over the lazy dog";
constexpr std::int64_t kLineUnits = 43;
// Letters typed into one line before the note is set up afresh, so the edited line stays short.
constexpr int kKeystrokesPerNote = 64;

inline blockediting::SemanticDocument noteOfLines(std::int64_t lines) {
  using blockediting::SemanticBlockKind;
  constexpr SemanticBlockKind kinds[] = {SemanticBlockKind::text, SemanticBlockKind::text, SemanticBlockKind::heading,
                                         SemanticBlockKind::bullet, SemanticBlockKind::checkbox};
  std::vector<blockediting::SemanticContainer> containers;
  for (std::int64_t i = 0; i < lines; ++i) {
    const SemanticBlockKind kind = kinds[i % 5];
    std::optional<bool> checked;
    if (kind == SemanticBlockKind::checkbox) checked = i % 2 == 0;
    containers.push_back(blockediting::SemanticContainer{
        blockediting::randomUuid(), kind, checked, {blockediting::SemanticTextRun{blockediting::randomUuid(), kLine, {}}}});
  }
  return blockediting::SemanticDocument(std::move(containers));
}

}  // namespace blocknotes
