/*
 * Splits JSON text into raw slices and decodes strings, without building a tree. read_text scans
 * the whole text once and returns the root slice; read_array and read_object then open one level
 * at a time, and the slices they return can be passed back in. All of them drive the same Scanner,
 * which either advances past what it accepts or reports failure, after which it is abandoned. The
 * slices are views, so the input buffer must outlive them.
 */
#include "document/markdown_export/raw_json.h"

#include <cstdint>

#include "document/markdown_export/ascii.h"
#include "document/utf8.h"

namespace semantic_export::json {

namespace {

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Walks JSON text that is already known to be well-formed UTF-8.
class Scanner {
public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::size_t position() const { return pos_; }
  bool at_end() const { return pos_ == text_.size(); }
  // The end reads as '\0', which no caller passes to consume, so the position cannot move past the
  // end.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  void skip_whitespace() {
    while (!at_end() && is_json_whitespace(text_[pos_])) ++pos_;
  }

  bool consume(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  // A string starting at the current position; its decoded text goes to `decoded` when given.
  bool string(std::string* decoded) {
    if (!consume('"')) return false;
    while (!at_end()) {
      // Copy the run of ordinary characters up to the next quotation mark, escape or control at once.
      std::size_t plain = pos_;
      // The cast matters for bytes of 0x80 and above: as signed characters they would be negative,
      // compare below 0x20 and be taken for controls.
      while (plain < text_.size() && text_[plain] != '"' && text_[plain] != '\\' &&
             static_cast<unsigned char>(text_[plain]) >= 0x20)
        ++plain;
      if (decoded) decoded->append(text_.substr(pos_, plain - pos_));
      pos_ = plain;
      if (at_end()) return false;
      char c = text_[pos_++];
      if (c == '"') return true;
      // A raw control character ends the loop above as well and fails here, since only the
      // quotation mark and the reverse solidus are accepted.
      if (c != '\\' || !escape(decoded)) return false;
    }
    return false;
  }

  // One value of any kind, nested values included, without recursion.
  bool value() {
    // Nesting is tracked on the heap, so deeply nested input cannot exhaust the call stack before
    // a caller applies its own depth limit.
    std::vector<char> open;  // closing bracket of every container entered and not yet left
    for (;;) {
      skip_whitespace();
      switch (peek()) {
      case '{':
        ++pos_;
        skip_whitespace();
        // An empty object is already a complete value, so this leaves the switch for the closing
        // loop. Otherwise the first name is consumed and the outer loop goes on to read its value.
        if (consume('}')) break;
        if (!member_name()) return false;
        open.push_back('}');
        continue;
      case '[':
        ++pos_;
        skip_whitespace();
        if (consume(']')) break;
        open.push_back(']');
        continue;
      case '"':
        if (!string(nullptr)) return false;
        break;
      default:
        if (!scalar_value()) return false;
      }
      // A value is complete: close containers, or move to the next element or member.
      for (;;) {
        if (open.empty()) return true;
        skip_whitespace();
        // A closed container is itself a complete value, so the loop looks again. In [[1],2] the
        // bracket after 1 closes the inner array, the comma leads on to 2, and the last bracket
        // empties the stack and ends the scan.
        if (consume(open.back())) {
          open.pop_back();
          continue;
        }
        if (!consume(',')) return false;
        if (open.back() == '}' && !member_name()) return false;
        // Returns to the outer loop, which now insists on a value; this is why a trailing comma,
        // as in [1,], fails.
        break;
      }
    }
  }

  // A member name and its colon, at the current position (whitespace before it allowed).
  bool member_name(std::string* decoded = nullptr) {
    skip_whitespace();
    if (!string(decoded)) return false;
    skip_whitespace();
    return consume(':');
  }

private:
  bool escape(std::string* decoded) {
    if (at_end()) return false;
    char c = text_[pos_++];
    char simple = 0;
    switch (c) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': return unicode_escape(decoded);
    default: return false;
    }
    // Without a target the escape is only checked, which is how value uses this while skipping
    // over strings.
    if (decoded) *decoded += simple;
    return true;
  }

  bool hex4(char32_t& unit) {
    if (text_.size() - pos_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = ascii::hex_digit(text_[pos_ + i]);
      if (digit < 0) return false;
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    pos_ += 4;
    return true;
  }

  // \uXXXX, with a surrogate pair spelled as two escapes; a lone surrogate does not decode.
  bool unicode_escape(std::string* decoded) {
    char32_t unit;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      char32_t low;
      if (!consume('\\') || !consume('u') || !hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    if (decoded) document::utf8::append(*decoded, unit);
    return true;
  }

  // Looks no further than the word itself: in "truex" the word matches, and the scan fails
  // afterwards, when the "x" stands where a comma, bracket or end is expected.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool digits() {
    std::size_t start = pos_;
    while (ascii::is_digit(peek())) ++pos_;
    return pos_ > start;
  }

  // A number, true, false or null.
  bool scalar_value() {
    switch (peek()) {
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default: break;
    }
    consume('-');
    // A leading zero is taken alone, so 01 stops after the 0 and the remaining 1 makes the caller
    // fail.
    if (!consume('0') && !(ascii::is_digit(peek()) && digits())) return false;
    if (consume('.') && !digits()) return false;
    if (consume('e') || consume('E')) {
      if (!consume('+')) consume('-');
      if (!digits()) return false;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The raw value that starts at the scanner's position, or nothing.
std::optional<RawValue> scan_raw(Scanner& scanner, std::string_view text) {
  scanner.skip_whitespace();
  std::size_t start = scanner.position();
  if (!scanner.value()) return std::nullopt;
  // The slice starts and ends exactly at the value, with no white space around it, as the readers
  // below and comparisons of raw text require. The position is an index into `text`, so the
  // scanner must have been built on that same view.
  return text.substr(start, scanner.position() - start);
}

}  // namespace

std::optional<RawValue> read_text(std::string_view text) {
  // Comes first because the Scanner does not check the encoding itself.
  if (!document::utf8::isValid(text)) return std::nullopt;
  Scanner scanner(text);
  std::optional<RawValue> value = scan_raw(scanner, text);
  scanner.skip_whitespace();
  // Only white space may follow the value, so a second value after it makes the whole text fail.
  if (!value || !scanner.at_end()) return std::nullopt;
  return value;
}

// Skips no white space, so the value must begin with its quotation mark, as the slices from
// scan_raw do.
std::optional<std::string> read_string(RawValue value) {
  Scanner scanner(value);
  std::string decoded;
  if (!scanner.string(&decoded) || !scanner.at_end()) return std::nullopt;
  return decoded;
}

std::optional<std::vector<RawValue>> read_array(RawValue value) {
  Scanner scanner(value);
  if (!scanner.consume('[')) return std::nullopt;
  std::vector<RawValue> elements;
  scanner.skip_whitespace();
  if (!scanner.consume(']')) {
    // An element is required after each comma, and a closing bracket is not one, so a trailing
    // comma is refused.
    do {
      std::optional<RawValue> element = scan_raw(scanner, value);
      if (!element) return std::nullopt;
      elements.push_back(*element);
      scanner.skip_whitespace();
    } while (scanner.consume(','));
    if (!scanner.consume(']')) return std::nullopt;
  }
  if (!scanner.at_end()) return std::nullopt;
  return elements;
}

std::optional<Fields> read_object(RawValue value) {
  Scanner scanner(value);
  if (!scanner.consume('{')) return std::nullopt;
  Fields fields;
  scanner.skip_whitespace();
  if (!scanner.consume('}')) {
    do {
      std::string name;
      if (!scanner.member_name(&name)) return std::nullopt;
      std::optional<RawValue> member = scan_raw(scanner, value);
      if (!member) return std::nullopt;
      if (!fields.emplace(std::move(name), *member).second) return std::nullopt;
      scanner.skip_whitespace();
    } while (scanner.consume(','));
    if (!scanner.consume('}')) return std::nullopt;
  }
  if (!scanner.at_end()) return std::nullopt;
  return fields;
}

}  // namespace semantic_export::json
