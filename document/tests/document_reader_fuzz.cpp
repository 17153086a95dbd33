// Stored document text and legacy notes files come from disk: whatever the bytes, reading them
// gives a value or a typed error. A document read gives canonical bytes that read back to itself,
// and an opaque one keeps the input exactly.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "document/json_reader.h"
#include "document/semantic_document_codec.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void checkStoredDocument(std::string_view input) {
  const auto document = document::SemanticDocumentCodec::decodeStored(input);
  if (!document) {
    require(!document.error().description().empty());
    return;
  }
  if (document->isOpaque()) {
    require(*document->opaqueJSON == input && document->containers.empty() && document->version == 0);
    return;
  }
  const auto bytes = document::SemanticDocumentCodec::encodeNew(*document);
  require(bytes.hasValue());
  const auto again = document::SemanticDocumentCodec::decodeStored(*bytes);
  require(again.hasValue() && *again == *document);
  require(*document::SemanticDocumentCodec::encodeNew(*again) == *bytes);
}

void checkLegacyNotes(std::string_view input) {
  const auto notes = document::SemanticDocumentCodec::decodeLegacyNotes(input);
  if (!notes) return;
  for (const document::Note& note : *notes) {
    require(note.document.normalized().hasValue());
    (void)note.title();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)document::readJSON(input);
  checkStoredDocument(input);
  checkLegacyNotes(input);
  return 0;
}
