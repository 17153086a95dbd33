// The canonical document JSON, the one stored form of a note body, and its readers.
//
// Layout of the canonical text (UTF-8, no byte-order mark, no whitespace outside strings, no
// trailing newline; members in ascending key order; no null):
//   document   {"containers":[<container>,...],"version":1|2}
//   container  {["checked":true|false,]"id":<uuid>,"kind":"text"|"heading"|"bullet"|"checkbox","runs":[<run>,...]}
//              ("checked" exactly on checkboxes)
//   run        {"id":<uuid>,"marks":[<mark>,...],"text":<string>}   (text never empty)
//   mark       {"kind":"strong"} | {"kind":"emphasis"} | {"id":<uuid>,"kind":"note_link","target":<uuid>}
//   uuid       "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case
//   string     only the quotation mark (\"), the reverse solidus (\\) and U+0000 to U+001F (\u00xx,
//              lower-case hex) are escaped; everything else is its UTF-8 bytes.
// The readers accept any JSON of the same meaning: whitespace, any member order, escapes,
// lower-case UUIDs, a version written 1.0 or 10e-1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "document/expected.h"
#include "document/note.h"
#include "document/semantic_document.h"
#include "document/semantic_document_error.h"

namespace document {

struct SemanticDocumentCodec {
  // Normalises the document and writes its canonical JSON; fails where normalisation fails (among
  // others with opaqueDocument and unsupportedVersion).
  static Expected<std::string, SemanticDocumentError> encodeNew(const SemanticDocument& document);

  // Reads stored document text into a normalised document. Well-formed JSON of a newer version or
  // of a structure this build does not read gives an opaque document that keeps the input bytes
  // exactly; malformed JSON and broken documents fail.
  static Expected<SemanticDocument, SemanticDocumentError> decodeStored(std::string_view stored);

  // Reads the legacy notes file: an array of objects with exactly "id", "text", "createdAt" and
  // "updatedAt", the dates as internet date-times. All notes or an error.
  static Expected<std::vector<Note>, SemanticDocumentError> decodeLegacyNotes(std::string_view file);
};

}  // namespace document
