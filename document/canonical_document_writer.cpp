// encodeNew: builds the canonical text in one pass over the normalised document, straight into one
// growing buffer; the member order is fixed by the code, so nothing is sorted at run time.
#include "document/semantic_document_codec.h"

namespace document {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Bytes written per element besides texts, rounded up: the reservation avoids regrowing the buffer.
constexpr std::size_t kDocumentOverhead = 32;
constexpr std::size_t kContainerOverhead = 96;
constexpr std::size_t kRunOverhead = 80;

bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Only ASCII is ever escaped, so working byte by byte on valid UTF-8 is the same as working by
// scalars; stretches without escapes are copied whole.
void appendString(std::string_view text, std::string& out) {
  out.push_back('"');
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needsEscape(c)) continue;
    out.append(text.substr(copied, i - copied));
    out.push_back('\\');
    if (c < 0x20) {
      out.append("u00");
      out.push_back(kHexDigits[c >> 4]);
      out.push_back(kHexDigits[c & 0x0F]);
    } else {
      out.push_back(static_cast<char>(c));
    }
    copied = i + 1;
  }
  out.append(text.substr(copied));
  out.push_back('"');
}

void appendUuid(const Uuid& uuid, std::string& out) {
  out.push_back('"');
  uuid.appendUpperText(out);
  out.push_back('"');
}

void appendMark(const SemanticMark& mark, std::string& out) {
  switch (mark.kind()) {
    case SemanticMark::Kind::strong: out.append(R"({"kind":"strong"})"); return;
    case SemanticMark::Kind::emphasis: out.append(R"({"kind":"emphasis"})"); return;
    case SemanticMark::Kind::noteLink:
      out.append(R"({"id":)");
      appendUuid(mark.link().id, out);
      out.append(R"(,"kind":"note_link","target":)");
      appendUuid(mark.link().target, out);
      out.push_back('}');
      return;
  }
}

void appendRun(const SemanticTextRun& run, std::string& out) {
  out.append(R"({"id":)");
  appendUuid(run.id, out);
  out.append(R"(,"marks":[)");
  for (std::size_t i = 0; i < run.marks.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendMark(run.marks[i], out);
  }
  out.append(R"(],"text":)");
  appendString(run.text, out);
  out.push_back('}');
}

void appendContainer(const SemanticContainer& container, std::string& out) {
  out.push_back('{');
  if (container.checked) out.append(*container.checked ? R"("checked":true,)" : R"("checked":false,)");
  out.append(R"("id":)");
  appendUuid(container.id, out);
  out.append(R"(,"kind":")");
  out.append(rawValue(container.kind));
  out.append(R"(","runs":[)");
  for (std::size_t i = 0; i < container.runs.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendRun(container.runs[i], out);
  }
  out.append("]}");
}

std::size_t estimatedSize(const SemanticDocument& document) {
  std::size_t size = kDocumentOverhead;
  for (const SemanticContainer& container : document.containers) {
    size += kContainerOverhead;
    for (const SemanticTextRun& run : container.runs) size += kRunOverhead + run.text.size();
  }
  return size;
}

}  // namespace

Expected<std::string, SemanticDocumentError> SemanticDocumentCodec::encodeNew(const SemanticDocument& document) {
  auto normalized = document.normalized();
  if (!normalized) return Unexpected(normalized.error());
  std::string out;
  out.reserve(estimatedSize(*normalized));
  out.append(R"({"containers":[)");
  for (std::size_t i = 0; i < normalized->containers.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendContainer(normalized->containers[i], out);
  }
  out.append(R"(],"version":)");
  out.append(std::to_string(normalized->version));
  out.push_back('}');
  return out;
}

}  // namespace document
