/*
 * Supplies the type names of a Markdown file and turns raw bytes into a document value, refusing
 * the whole input when it is not UTF-8 instead of substituting characters.
 */
#include "document/note_export/markdown_file_document.h"

#include "document/utf8.h"

namespace document {

const std::string& MarkdownFileDocument::contentType() {
  static const std::string type = "text/markdown";
  return type;
}

const std::string& MarkdownFileDocument::conformsTo() {
  static const std::string type = "text/plain";
  return type;
}

Expected<MarkdownFileDocument, MarkdownFileReadError> MarkdownFileDocument::fromFileContents(std::string_view bytes) {
  if (!utf8::isValid(bytes)) return Unexpected(MarkdownFileReadError::inapplicableStringEncoding);
  return MarkdownFileDocument{std::string(bytes)};
}

}  // namespace document
