// The document layer's types, as this layer uses them.
#pragma once

#include "document/expected.h"
#include "document/semantic_document.h"
#include "document/semantic_document_error.h"
#include "document/uuid.h"

namespace blockediting {

using document::Expected;
using document::SemanticBlockKind;
using document::SemanticContainer;
using document::SemanticDocument;
using document::SemanticDocumentError;
using document::SemanticMark;
using document::SemanticTextRun;
using document::Unexpected;
using document::Uuid;

}  // namespace blockediting
