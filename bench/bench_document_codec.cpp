// The document codec's hot paths: encodeNew on every save, decodeStored on every load, normalized()
// before both and after every edit; for documents of 10, 1,000 and 10,000 runs.
#include <benchmark/benchmark.h>

#include <string>

#include "document/semantic_document_codec.h"

namespace {

using namespace document;

constexpr int kRunsPerContainer = 8;

// Writes n big-endian into the last four bytes, so 258 ends in 00 00 01 02. Different numbers give
// different ids, and the same document comes out on every run.
Uuid numbered(std::uint32_t n) {
  Uuid::Bytes bytes{};
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  bytes[0] = 0xD0;
  return Uuid(bytes);
}

// Neighbouring runs carry different marks, so normalisation merges nothing and every run is
// written; texts are mostly ASCII with an accent, a quote and an emoji now and then.
SemanticDocument documentOfRuns(int runCount) {
  const SemanticBlockKind kinds[] = {SemanticBlockKind::text, SemanticBlockKind::heading, SemanticBlockKind::bullet,
                                     SemanticBlockKind::checkbox};
  std::vector<SemanticContainer> containers;
  std::uint32_t next = 1;
  // The inner loop advances made, so the last container may be short: 10 runs give containers of 8
  // and 2.
  for (int made = 0; made < runCount;) {
    SemanticContainer container;
    container.id = numbered(next++);
    container.kind = kinds[containers.size() % 4];
    // The container is not yet in the list, so the size is its index. Checkboxes fall on 3, 7, 11
    // and so on, and every other one is checked: 3 and 11 are, 7 is not.
    if (container.kind == SemanticBlockKind::checkbox) container.checked = containers.size() % 8 == 3;
    for (int i = 0; i < kRunsPerContainer && made < runCount; ++i, ++made) {
      SemanticTextRun run;
      run.id = numbered(next++);
      run.text = made % 7 == 0 ? "Caf\xC3\xA9 \"notes\" for the week \xF0\x9F\x98\x80 and more words here"
                               : "Plain text of a typical run in a note, about fifty bytes";
      // By position the marks go none, strong, none, strong with a link, then repeat, so no two
      // neighbours in a container match. Each link also takes a fresh id.
      if (i % 2 == 1) run.marks.push_back(SemanticMark::strong());
      if (i % 4 == 3) run.marks.push_back(SemanticMark::noteLink(NoteLinkMark{numbered(next++), numbered(7)}));
      container.runs.push_back(std::move(run));
    }
    containers.push_back(std::move(container));
  }
  return SemanticDocument(std::move(containers));
}

void BM_EncodeNew(benchmark::State& state) {
  const SemanticDocument document = documentOfRuns(static_cast<int>(state.range(0)));
  // The size is taken once, outside the timing, because the loop discards its results.
  const std::size_t size = SemanticDocumentCodec::encodeNew(document)->size();
  for (auto _ : state) benchmark::DoNotOptimize(SemanticDocumentCodec::encodeNew(document));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_DecodeStored(benchmark::State& state) {
  // Encoding happens once up front, so the loop times decoding alone.
  const std::string bytes = *SemanticDocumentCodec::encodeNew(documentOfRuns(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(SemanticDocumentCodec::decodeStored(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Normalized(benchmark::State& state) {
  const SemanticDocument document = documentOfRuns(static_cast<int>(state.range(0)));
  // The document is const, so each iteration normalises the same input; the rate counts runs, not
  // bytes.
  for (auto _ : state) benchmark::DoNotOptimize(document.normalized());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_EncodeNew)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_DecodeStored)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Normalized)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace
