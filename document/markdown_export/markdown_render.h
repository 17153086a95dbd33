// Rendering read containers as Markdown: escaping, the <em>/<strong> marks, links to other notes'
// destinations, the block prefixes and the character references that keep leading blanks from
// reading as indentation. Marks are written as inline HTML, which CommonMark keeps as it is, so that
// no emphasis delimiter run can depend on its neighbours.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "document/markdown_export/export_input.h"

namespace semantic_export {

// Markdown-escapes a text: "&", "<", ">" and U+0000 become character references, the 18 ASCII
// punctuation characters that can start Markdown syntax get a reverse solidus, all else stays.
std::string escape(std::string_view text);

// One run as Markdown. Refuses with LinkDestination when its link has no usable destination.
std::string render(const Run& run, const DestinationMap& destinations);

// A line whose leading spaces or tabs Markdown would read as indentation, with those blanks written
// as character references.
std::string protect_indentation(std::string_view line, bool after_list_item);

// The Markdown of a whole document; the first failing linked run in document order refuses.
std::string assemble_markdown(const std::vector<Container>& containers, const DestinationMap& destinations);

}  // namespace semantic_export
