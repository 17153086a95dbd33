// A Markdown file as a document value: the whole text of the file, written as its UTF-8 bytes with no
// byte-order mark and nothing added or removed, and read back only when the bytes are UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "document/expected.h"

namespace document {

// The file-read error for bytes that are not text in the expected encoding; the value is the code
// the desktop file machinery gives that error.
enum class MarkdownFileReadError { inapplicableStringEncoding = 261 };

struct MarkdownFileDocument {
  std::string markdown;

  // The media type of a Markdown file ("text/markdown", a kind of plain text).
  static const std::string& contentType();
  static const std::string& conformsTo();

  static Expected<MarkdownFileDocument, MarkdownFileReadError> fromFileContents(std::string_view bytes);
  const std::string& fileContents() const { return markdown; }

  bool operator==(const MarkdownFileDocument&) const = default;
};

}  // namespace document
