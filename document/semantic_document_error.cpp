/*
 * Maps an error's kind to its fixed English sentence; the first three kinds splice in the payload,
 * the others ignore it.
 */
#include "document/semantic_document_error.h"

namespace document {

std::string SemanticDocumentError::description() const {
  switch (kind_) {
    case Kind::duplicateKey: return "Duplicate semantic JSON key " + payload_ + ".";
    case Kind::invalidValue: return "Invalid semantic value: " + payload_ + ".";
    case Kind::duplicateIdentity: return "Duplicate semantic identity " + payload_ + ".";
    case Kind::invalidJSON: return "Invalid semantic JSON.";
    case Kind::unsupportedVersion: return "Unsupported semantic document version.";
    case Kind::contradictoryMarks: return "Contradictory semantic marks.";
    case Kind::opaqueDocument: return "An opaque document cannot be newly encoded.";
  }
  // Reached only if kind_ holds no enumerator; without a default label, compilers can warn about
  // an unhandled kind.
  return {};
}

}  // namespace document
