/*
 * Turns a note into Markdown text and a file name. make encodes the document as JSON, collects a
 * file name for each linked note and hands both to the export library. filenameFor names the
 * note's own file as well as the link targets, which is what makes links between exported files
 * match. A failure at any stage comes back as one case of the Error variant, which description
 * turns into a message.
 */
#include "document/note_export/note_markdown_export.h"

#include <unordered_map>

#include "document/semantic_document_codec.h"
#include "document/unicode_text.h"
#include "document/utf8.h"

namespace document {
namespace {

// Counted in UTF-8 bytes: 120 plus "--" (2), the id (36) and ".md" (3) gives at most 161.
constexpr std::size_t kTitlePartMaximumBytes = 120;
constexpr std::string_view kUnnamedTitle = "Note";
constexpr std::string_view kForbiddenInFileNames = "/\\:<>\"|?*#%";

bool isForbiddenInFileName(char32_t c) {
  // The range test must come before the cast, which drops the high bits: U+012F would otherwise
  // become 0x2F, a slash.
  if (c < 0x80 && kForbiddenInFileNames.find(static_cast<char>(c)) != std::string_view::npos) return true;
  return unicode::isControlOrFormat(c);
}

bool isTrimmedFromFileName(char32_t c) {
  if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == U'.') return true;
  const auto category = unicode::generalCategory(c);
  return category == unicode::GeneralCategory::Zs || category == unicode::GeneralCategory::Zl ||
         category == unicode::GeneralCategory::Zp;
}

std::string replaceForbidden(std::string_view title) {
  std::string replaced;
  // Enough for the whole result, since a hyphen is never longer than the scalar it replaces.
  // Neighbouring replacements are not merged: "a/b: c" becomes "a-b- c".
  replaced.reserve(title.size());
  for (std::size_t position = 0; position < title.size();) {
    const char32_t c = utf8::next(title, position);
    if (isForbiddenInFileName(c)) {
      replaced.push_back('-');
    } else {
      utf8::append(replaced, c);
    }
  }
  return replaced;
}

// Whole grapheme clusters from the start while their bytes fit; a cluster is never split.
std::string_view cutToBytes(std::string_view text, std::size_t maximum) {
  std::size_t kept = 0;
  while (kept < text.size()) {
    const std::size_t cluster = unicode::graphemePrefixLength(text.substr(kept), 1);
    // With a maximum of 5, "ab" followed by a 4-byte emoji keeps 2 bytes, as 2 + 4 exceeds 5. A
    // first cluster that is too long leaves an empty result.
    if (kept + cluster > maximum) break;
    kept += cluster;
  }
  return text.substr(0, kept);
}

std::string_view exportErrorName(semantic_export::ExportError error) {
  switch (error) {
    case semantic_export::ExportError::Malformed: return "Malformed";
    case semantic_export::ExportError::Unsupported: return "Unsupported";
    case semantic_export::ExportError::LinkDestination: return "LinkDestination";
  }
  // Reached only for a value outside the listed enumerators.
  return {};
}

}  // namespace

std::string NoteMarkdownExport::filenameFor(std::string_view title, const Uuid& id) {
  const std::string replaced = replaceForbidden(title);
  // Trimming follows the cut, so a space or dot that the cut leaves at the end goes too. The view
  // points into `replaced`, which must stay alive until the name is built.
  std::string_view kept = unicode::trimScalars(cutToBytes(replaced, kTitlePartMaximumBytes), isTrimmedFromFileName);
  // A title of "..." trims to nothing and takes this name.
  if (kept.empty()) kept = kUnnamedTitle;
  return std::string(kept) + "--" + id.lowerText() + ".md";
}

Expected<NoteMarkdownExport, NoteMarkdownExport::Error> NoteMarkdownExport::make(const Note& note,
                                                                               const std::vector<Note>& knownNotes) {
  if (note.document.isOpaque()) return Unexpected(Error(Failure::unsupportedDocument));
  auto json = SemanticDocumentCodec::encodeNew(note.document);
  if (!json) return Unexpected(Error(json.error()));

  // Later notes replace earlier ones with the same id, and the exported note itself comes last,
  // so links to it use its current title.
  std::unordered_map<Uuid, const Note*> notesByID;
  // The map stores pointers into the caller's notes, which stay valid because it lives only during
  // this call.
  for (const Note& known : knownNotes) notesByID[known.id] = &known;
  notesByID[note.id] = &note;

  semantic_export::LinkDestinations destinations;
  for (const SemanticContainer& container : note.document.containers) {
    for (const SemanticTextRun& run : container.runs) {
      for (const SemanticMark& mark : run.marks) {
        if (mark.kind() != SemanticMark::Kind::noteLink) continue;
        const Uuid& target = mark.link().target;
        const auto linked = notesByID.find(target);
        // Keys hold the id in upper case, while the file name carries it in lower case. A link to
        // a note not in the map still gets a destination, built from the unnamed title and the
        // target's id. Repeated links to one note just store the same name again.
        destinations[target.upperText()] =
            linked != notesByID.end() ? filenameFor(linked->second->title(), target) : filenameFor(kUnnamedTitle, target);
      }
    }
  }

  // The codec writes well-formed UTF-8, so the text goes to the library as it is.
  auto exported = semantic_export::export_document(*json, destinations);
  if (const auto* error = std::get_if<semantic_export::ExportError>(&exported)) return Unexpected(Error(*error));
  return NoteMarkdownExport{MarkdownFileDocument{std::move(std::get<semantic_export::ExportedDocument>(exported).markdown)},
                            filenameFor(note.title(), note.id)};
}

std::string description(const NoteMarkdownExport::Error& error) {
  if (std::holds_alternative<NoteMarkdownExport::Failure>(error))
    return "This note contains content this version of Pallimer cannot export.";
  if (const auto* exportError = std::get_if<semantic_export::ExportError>(&error))
    return "PallimerSemanticExport.ExportError." + std::string(exportErrorName(*exportError));
  // The codec's errors carry no text meant for this message.
  return "The operation couldn\u2019t be completed.";
}

}  // namespace document
