// Small builders that keep the document tests readable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "document/semantic_document.h"

namespace document::testing {

// 00000000-0000-0000-0000-0000000000NN with the last byte n.
inline Uuid id(std::uint8_t n) {
  Uuid::Bytes bytes{};
  bytes[15] = n;
  return Uuid(bytes);
}

inline SemanticTextRun run(std::uint8_t n, std::string text, std::vector<SemanticMark> marks = {}) {
  return SemanticTextRun{id(n), std::move(text), std::move(marks)};
}

inline SemanticContainer container(std::uint8_t n, SemanticBlockKind kind, std::vector<SemanticTextRun> runs,
                                   std::optional<bool> checked = std::nullopt) {
  return SemanticContainer{id(n), kind, checked, std::move(runs)};
}

inline SemanticContainer text(std::uint8_t n, std::vector<SemanticTextRun> runs) {
  return container(n, SemanticBlockKind::text, std::move(runs));
}

inline SemanticMark link(std::uint8_t linkId, std::uint8_t target) {
  return SemanticMark::noteLink(NoteLinkMark{id(linkId), id(target)});
}

// count copies of piece end to end: the long texts that the tests cut at a length.
inline std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace document::testing
