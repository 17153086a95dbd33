// Reading and rendering stop at the first fault, often deep inside nested values. They throw a
// Refusal, and export_document, the library's only entry, turns it into its ExportError result:
// nothing is thrown across the library's boundary.
#pragma once

#include "document/markdown_export/export_document.h"

namespace semantic_export {

struct Refusal {
  ExportError error;
};

[[noreturn]] inline void refuse(ExportError error) { throw Refusal{error}; }

}  // namespace semantic_export
