// The Markdown export of one large note: reading, rendering and summarising scale with its size.
#include <benchmark/benchmark.h>

#include <string>

#include "document/markdown_export/export_document.h"

namespace {

std::string uuid(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// `blocks` containers alternating heading, bullets and text, each with a plain, a strong and a linked run.
std::string largeDocument(int blocks) {
  static const char* kinds[] = {"heading", "bullet", "bullet", "text"};
  std::string json = "{\"containers\":[";
  int next = 1;
  for (int i = 0; i < blocks; ++i) {
    if (i > 0) json += ",";
    json += "{\"id\":\"" + uuid(next++) + "\",\"kind\":\"" + kinds[i % 4] + "\",\"runs\":[";
    json += "{\"id\":\"" + uuid(next++) + "\",\"marks\":[],\"text\":\"Plain words (with * and #) \"},";
    json += "{\"id\":\"" + uuid(next++) + "\",\"marks\":[{\"kind\":\"strong\"}],\"text\":\"strong caf\u00e9 \"},";
    json += "{\"id\":\"" + uuid(next++) + "\",\"marks\":[{\"id\":\"" + uuid(900000) +
            "\",\"kind\":\"note_link\",\"target\":\"" + uuid(900001) + "\"}],\"text\":\"a link\"}]}";
  }
  return json + "],\"version\":2}";
}

void BM_ExportDocument(benchmark::State& state) {
  const std::string json = largeDocument(static_cast<int>(state.range(0)));
  const semantic_export::LinkDestinations destinations{{uuid(900001), "Other note--x.md"}};
  for (auto _ : state) benchmark::DoNotOptimize(semantic_export::export_document(json, destinations));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_ExportDocument)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace
