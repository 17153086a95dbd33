// Matching text the way a person searches it: without regard to case or diacritics, so "HÉ", "he"
// and "hé" all read as "he". The note list's search and the slash menu's filter compare folded texts.
#pragma once

#include <string>
#include <string_view>

namespace document::unicode {

// Full case folding, then canonical decomposition with every nonspacing mark (Mn) dropped, then
// form C. Takes and returns valid UTF-8.
std::string foldCaseAndDiacritics(std::string_view text);

}  // namespace document::unicode
