// Notes for the block editor benchmarks: many one-line blocks of mixed kinds, as a long list or
// journal holds them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "block_edit_model.h"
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

// Where the middle line of a note of `lines` lines starts.
inline std::int64_t middleLineStart(std::int64_t lines) { return (lines / 2) * (kLineUnits + 1); }

// Grouped typing in the middle line through the edit model alone, as the editor sends it.
inline void typeInTheMiddle(benchmark::State& state, const blockediting::SemanticDocument& note) {
  const std::int64_t lineStart = middleLineStart(state.range(0));
  blockediting::BlockEditModel model = blockediting::BlockEditModel::make(note).value();
  std::int64_t caret = lineStart;
  int typed = 0;
  for (auto _ : state) {
    if (typed == kKeystrokesPerNote) {
      state.PauseTiming();
      model = blockediting::BlockEditModel::make(note).value();
      caret = lineStart;
      typed = 0;
      state.ResumeTiming();
    }
    auto change = model.replace(blockediting::TextRange::caret(caret), u"x", true);
    benchmark::DoNotOptimize(change);
    ++caret;
    ++typed;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace blocknotes
