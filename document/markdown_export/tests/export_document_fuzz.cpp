// Any bytes as document JSON: the export returns a result or an error, never crashes, and whatever it
// renders is text a CommonMark reader accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "document/markdown_export/export_document.h"
#include "document/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view json(reinterpret_cast<const char*>(data), size);
  semantic_export::ExportResult result =
    semantic_export::export_document(json, {{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "Other note--e621e1f8.md"}});
  if (auto* exported = std::get_if<semantic_export::ExportedDocument>(&result)) {
    if (!document::utf8::isValid(exported->markdown)) std::abort();
    if (exported->title.empty() || exported->preview.empty()) std::abort();
  }
  return 0;
}
