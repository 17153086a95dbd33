/*
 * Runs one export from start to finish. Both inputs are read first, then the plain text and the
 * Markdown are built from the same containers, and the title and preview from the plain text. The
 * helpers throw a Refusal at the first fault, and the catch turns it into the returned error.
 */
#include "document/markdown_export/export_document.h"

#include "document/markdown_export/export_input.h"
#include "document/markdown_export/markdown_render.h"
#include "document/markdown_export/refusal.h"
#include "document/markdown_export/summaries.h"

namespace semantic_export {

namespace {

// Marks, links and block kinds leave no trace here; a container without runs still gives an empty
// line.
std::string plain_text(const std::vector<Container>& containers) {
  std::string text;
  for (std::size_t i = 0; i < containers.size(); ++i) {
    if (i > 0) text += '\n';
    for (const Run& run : containers[i].runs) text += run.text;
  }
  return text;
}

}  // namespace

ExportResult export_document(std::string_view document_json, const LinkDestinations& link_destinations) {
  try {
    std::vector<Container> containers = parse(document_json);
    DestinationMap destinations = read_destination_map(link_destinations);
    ExportedDocument exported;
    exported.plainText = plain_text(containers);
    exported.markdown = assemble_markdown(containers, destinations);
    std::tie(exported.title, exported.preview) = summaries(exported.plainText);
    return exported;
  } catch (const Refusal& refusal) {
    return refusal.error;
  }
}

}  // namespace semantic_export
