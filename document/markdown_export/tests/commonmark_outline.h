// What a real CommonMark reader (cmark) makes of a Markdown text, written out compactly so that a
// test can state the blocks and text it means the export to produce:
//   paragraph "P(...)", heading "H1(...)", bullet list "UL[item|item]" (an item's blocks joined by ";"),
//   and anything the export must never produce by accident as "CODE(...)", "HTML(...)", "HR",
//   "QUOTE[...]", "OL[...]".
// Inside a block: text as decoded (character references resolved), a soft break as "\n", inline HTML
// as written ("<em>"), and emphasis, strong, links, code spans and images as "{em:...}",
// "{strong:...}", "{link <url>:...}", "{code:...}", "{img:...}".
#pragma once

#include <string>
#include <string_view>
#include <vector>

std::vector<std::string> commonmark_outline(std::string_view markdown);
