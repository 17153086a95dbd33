// One keystroke through the block edit model on notes of 10, 1,000 and 10,000 lines: the model
// rebuilds the document and its undo patch on every edit, so the cost should grow linearly with the
// note and stay small per line.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "block_edit_model.h"
#include "block_notes.h"
#include "random_uuid.h"

namespace {

using namespace blocknotes;

using document::SemanticBlockKind;
using document::SemanticContainer;
using document::SemanticDocument;

// The same lines as one text block, as a pasted plain-text note holds them.
SemanticDocument noteOfOneBlock(std::int64_t lines) {
  std::string text;
  for (std::int64_t i = 0; i < lines; ++i) {
    if (i > 0) text += '\n';
    text += kLine;
  }
  return SemanticDocument({SemanticContainer{blockediting::randomUuid(), SemanticBlockKind::text, std::nullopt,
                                             {document::SemanticTextRun{blockediting::randomUuid(), text, {}}}}});
}

void BM_BlockEditKeystroke(benchmark::State& state) { typeInTheMiddle(state, noteOfLines(state.range(0))); }
BENCHMARK(BM_BlockEditKeystroke)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_BlockEditKeystrokeInOneTextBlock(benchmark::State& state) {
  typeInTheMiddle(state, noteOfOneBlock(state.range(0)));
}
BENCHMARK(BM_BlockEditKeystrokeInOneTextBlock)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
