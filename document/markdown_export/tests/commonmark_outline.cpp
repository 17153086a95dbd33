/*
 * Parses Markdown with cmark and folds its node tree into one string per top-level block. Block
 * nodes recurse through lists and quotes and hand their contents to the inline printer, which
 * recurses through marks and links; both walk siblings with the same joining helper. The tree
 * lives only inside the entry function, so each string is copied out of it before it is freed.
 */
#include "commonmark_outline.h"

#include <cmark.h>

namespace {

// cmark gives a null pointer for a node that carries no literal text, and a std::string must not
// be built from one.
std::string literal(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text ? text : "";
}

std::string inlines(cmark_node* parent);
std::string block(cmark_node* node);

std::string children_joined(cmark_node* parent, std::string (*each)(cmark_node*), std::string_view separator) {
  std::string out;
  for (cmark_node* child = cmark_node_first_child(parent); child; child = cmark_node_next(child)) {
    // The separator depends on the child's position and not on the text so far, so children that
    // print as nothing still count: two empty list items give "UL[|]".
    if (child != cmark_node_first_child(parent)) out += separator;
    out += each(child);
  }
  return out;
}

std::string inline_node(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
  case CMARK_NODE_TEXT: return literal(node);
  case CMARK_NODE_SOFTBREAK: return "\n";
  case CMARK_NODE_LINEBREAK: return "<br>";
  case CMARK_NODE_HTML_INLINE: return literal(node);
  case CMARK_NODE_CODE: return "{code:" + literal(node) + "}";
  case CMARK_NODE_EMPH: return "{em:" + inlines(node) + "}";
  case CMARK_NODE_STRONG: return "{strong:" + inlines(node) + "}";
  case CMARK_NODE_LINK: return "{link <" + std::string(cmark_node_get_url(node)) + ">:" + inlines(node) + "}";
  case CMARK_NODE_IMAGE: return "{img:" + inlines(node) + "}";
  // An unlisted node type still leaves a mark, so it cannot vanish unnoticed from an outline.
  default: return "{?}";
  }
}

std::string inlines(cmark_node* parent) { return children_joined(parent, inline_node, ""); }

std::string item(cmark_node* node) { return children_joined(node, block, ";"); }

std::string block(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
  case CMARK_NODE_PARAGRAPH: return "P(" + inlines(node) + ")";
  case CMARK_NODE_HEADING: return "H" + std::to_string(cmark_node_get_heading_level(node)) + "(" + inlines(node) + ")";
  case CMARK_NODE_LIST: {
    std::string kind = cmark_node_get_list_type(node) == CMARK_BULLET_LIST ? "UL" : "OL";
    return kind + "[" + children_joined(node, item, "|") + "]";
  }
  case CMARK_NODE_CODE_BLOCK: return "CODE(" + literal(node) + ")";
  case CMARK_NODE_HTML_BLOCK: return "HTML(" + literal(node) + ")";
  case CMARK_NODE_THEMATIC_BREAK: return "HR";
  case CMARK_NODE_BLOCK_QUOTE: return "QUOTE[" + children_joined(node, block, ";") + "]";
  default: return "?";
  }
}

}  // namespace

std::vector<std::string> commonmark_outline(std::string_view markdown) {
  cmark_node* document = cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT);
  std::vector<std::string> blocks;
  for (cmark_node* child = cmark_node_first_child(document); child; child = cmark_node_next(child))
    blocks.push_back(block(child));
  cmark_node_free(document);
  return blocks;
}
