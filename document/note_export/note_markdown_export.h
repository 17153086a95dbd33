// A note exported as one Markdown file: the Markdown made by the export library from the note's
// canonical document JSON, and the file name it is offered under. Links to other notes point at
// those notes' file names, so notes exported into one folder link to each other.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "document/expected.h"
#include "document/markdown_export/export_document.h"
#include "document/note.h"
#include "document/note_export/markdown_file_document.h"
#include "document/semantic_document_error.h"
#include "document/uuid.h"

namespace document {

struct NoteMarkdownExport {
  enum class Failure { unsupportedDocument };
  // The export's own refusal, the codec's error or the export library's error, each unchanged.
  using Error = std::variant<Failure, SemanticDocumentError, semantic_export::ExportError>;

  MarkdownFileDocument document;
  std::string filename;  // always ends in ".md"

  // `knownNotes` name the link destinations (the note itself counts with its current title).
  // Writes nothing and records nothing.
  static Expected<NoteMarkdownExport, Error> make(const Note& note, const std::vector<Note>& knownNotes);

  // The title with forbidden characters replaced, cut to 120 bytes by whole grapheme clusters and
  // trimmed (or "Note"), then "--", the id in lower case and ".md": at most 161 bytes, and unique
  // per note because of the id.
  static std::string filenameFor(std::string_view title, const Uuid& id);
};

// What the user is shown when an export fails.
std::string description(const NoteMarkdownExport::Error& error);

}  // namespace document
