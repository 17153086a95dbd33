/*
 * Builds Markdown from containers that have already been read. assemble_markdown renders each
 * container's runs, joins them, protects leading blanks line by line and then puts the block
 * prefix in front. Within a run, render resolves the link once and then marks up each line
 * separately. The order matters: text is escaped before any tag, prefix or character reference is
 * added, because a later escape would damage them.
 */
#include "document/markdown_export/markdown_render.h"

#include "document/markdown_export/ascii.h"
#include "document/markdown_export/refusal.h"
#include "document/unicode_text.h"
#include "document/utf8.h"

namespace semantic_export {

namespace {

constexpr std::string_view kMarkdownPunctuation = "!#()*+-.=[]\\_`{}|~";
// The percent sign stays, so a destination that is already percent-encoded is not encoded twice.
// Parentheses and angle brackets are absent and get encoded, which keeps them from ending the
// "(<...>)" around the destination.
constexpr std::string_view kDestinationSafePunctuation = "-._~:/?#@!$'*,;=+%";
constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

// Splits at every line feed, keeping empty lines: "a\n" gives "a" and "".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    std::size_t feed = text.find('\n');
    lines.push_back(text.substr(0, feed));
    if (feed == std::string_view::npos) return lines;
    text.remove_prefix(feed + 1);
  }
}

template <typename Transform>
std::string map_lines(std::string_view text, Transform transform) {
  std::string joined;
  bool first = true;
  for (std::string_view line : split_lines(text)) {
    if (!first) joined += '\n';
    first = false;
    joined += transform(line);
  }
  return joined;
}

bool is_destination_control(char32_t scalar) { return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F); }

// Whatever stands before the first colon counts as the scheme, even a path: "a/b:c" is refused
// because "a/b" is not on the list. Letter case does not matter.
bool has_allowed_scheme(std::string_view destination) {
  std::size_t colon = destination.find(':');
  if (colon == std::string_view::npos) return true;  // a relative reference, such as a file name
  std::string scheme;
  for (char c : destination.substr(0, colon)) scheme += ascii::to_lower(c);
  return scheme == "http" || scheme == "https" || scheme == "pallimer";
}

// The destination as it goes between "(<" and ">)": checked, then percent-encoded byte by byte.
std::string encoded_destination(std::string_view destination) {
  if (destination.empty() || !document::utf8::isValid(destination)) refuse(ExportError::LinkDestination);
  // Works on decoded scalars because U+0080 to U+009F take two bytes in UTF-8 and could not be
  // recognised byte by byte.
  for (std::size_t at = 0; at < destination.size();)
    if (is_destination_control(document::utf8::next(destination, at))) refuse(ExportError::LinkDestination);
  if (!has_allowed_scheme(destination)) refuse(ExportError::LinkDestination);

  std::string encoded;
  for (char c : destination) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F as well.
    // An "é" is the bytes C3 A9 and becomes "%C3%A9".
    auto byte = static_cast<unsigned char>(c);
    if (c == '&') {
      encoded += "&amp;";
    } else if (ascii::is_digit(c) || ascii::is_letter(c) || kDestinationSafePunctuation.find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kUpperHexDigits[byte >> 4];
      encoded += kUpperHexDigits[byte & 0x0F];
    }
  }
  return encoded;
}

// The nesting is fixed, with emphasis innermost and the link outermost: "x" with everything set
// becomes "[<strong><em>x</em></strong>](<...>)".
std::string wrap_marks(std::string core, const Run& run, const std::optional<std::string>& destination) {
  if (run.emphasis) core = "<em>" + core + "</em>";
  if (run.strong) core = "<strong>" + core + "</strong>";
  if (destination) core = "[" + core + "](<" + *destination + ">)";
  return core;
}

// White space at either end of a line stays outside every tag and outside the link.
std::string render_line(std::string_view line, const Run& run, const std::optional<std::string>& destination) {
  std::string_view core = document::unicode::trimScalars(line, document::unicode::isWhiteSpace);
  // Pointer subtraction gives the length of the leading white space, which requires the trimmed
  // view to point into the line itself.
  std::size_t core_start = static_cast<std::size_t>(core.data() - line.data());
  std::string marked = escape(core);
  // A line of white space alone has no core, and wrapping it would produce empty tags or a link
  // without text.
  if (!marked.empty()) marked = wrap_marks(std::move(marked), run, destination);
  return escape(line.substr(0, core_start)) + marked + escape(line.substr(core_start + core.size()));
}

std::string_view block_prefix(const Container& container) {
  switch (container.kind) {
  case ContainerKind::text: return "";
  case ContainerKind::heading: return "# ";
  case ContainerKind::bullet: return "- ";
  case ContainerKind::checkbox: return container.checked ? "- [x] " : "- [ ] ";
  }
  return "";
}

bool is_list_item(ContainerKind kind) { return kind == ContainerKind::bullet || kind == ContainerKind::checkbox; }

// CommonMark treats a carriage return as a line ending, so a raw one would cut a heading or list
// item short. This has to run after escaping, or the ampersand of the reference would itself be
// escaped.
std::string replace_carriage_returns(std::string_view text) {
  std::string replaced;
  for (char c : text) {
    if (c == '\r') replaced += "&#13;";
    else replaced += c;
  }
  return replaced;
}

}  // namespace

std::string escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // Every character to change is ASCII, and no byte of a longer UTF-8 sequence is.
    switch (c) {
    case '\0': escaped += "&#0;"; break;
    case '&': escaped += "&amp;"; break;
    case '<': escaped += "&lt;"; break;
    case '>': escaped += "&gt;"; break;
    default:
      if (kMarkdownPunctuation.find(c) != std::string_view::npos) escaped += '\\';
      escaped += c;
    }
  }
  return escaped;
}

std::string render(const Run& run, const DestinationMap& destinations) {
  std::optional<std::string> destination;
  // The destination is checked even when the run turns out to hold only white space and no link is
  // written.
  if (run.link) {
    auto found = destinations.find(run.link->target);
    if (found == destinations.end()) refuse(ExportError::LinkDestination);
    destination = encoded_destination(found->second);
  }
  // Marks are opened and closed on each line, so a strong "a\nb" becomes two strong pieces with a
  // bare line feed between them.
  return map_lines(run.text, [&](std::string_view line) { return render_line(line, run, destination); });
}

std::string protect_indentation(std::string_view line, bool after_list_item) {
  std::size_t blanks = line.find_first_not_of(" \t");
  if (blanks == 0 || blanks == std::string_view::npos) return std::string(line);
  std::string_view leading = line.substr(0, blanks);
  // Up to three spaces are harmless in a plain paragraph, since CommonMark starts indented code at
  // four. A tab reaches that width by itself, and after a list item even a small indent could make
  // the line part of the item.
  bool is_protected = blanks >= 4 || leading.find('\t') != std::string_view::npos || after_list_item;
  if (!is_protected) return std::string(line);
  std::string written;
  for (char blank : leading) written += blank == '\t' ? "&#9;" : "&#32;";
  written += line.substr(blanks);
  return written;
}

std::string assemble_markdown(const std::vector<Container>& containers, const DestinationMap& destinations) {
  std::string markdown;
  const Container* previous = nullptr;
  for (const Container& container : containers) {
    if (previous) {
      markdown += '\n';
      // Text after text continues one paragraph, items after items one list; all else is a new block.
      if (previous->kind != container.kind || container.kind == ContainerKind::heading) markdown += '\n';
    }
    std::string text;
    for (const Run& run : container.runs) text += render(run, destinations);
    bool after_list_item = container.kind == ContainerKind::text && previous && is_list_item(previous->kind);
    // Needs the joined text, because a line's leading blanks may be spread over runs: one space
    // ending the first run and three starting the next make four. The prefix is added afterwards,
    // so the blanks are still at the start of the line here.
    text = map_lines(text, [&](std::string_view line) { return protect_indentation(line, after_list_item); });
    if (container.kind != ContainerKind::text) text = std::string(block_prefix(container)) + replace_carriage_returns(text);
    markdown += text;
    previous = &container;
  }
  return markdown;
}

}  // namespace semantic_export
