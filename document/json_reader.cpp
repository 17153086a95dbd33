#include "document/json_reader.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "document/unicode_text.h"
#include "document/utf8.h"

namespace document {
namespace {

// Objects up to this many members find repeated keys by a linear scan; larger ones keep a set, so
// no object costs quadratic time.
constexpr std::size_t kLinearKeyScanLimit = 16;
// Document objects have at most four members: one allocation holds them.
constexpr std::size_t kTypicalObjectSize = 4;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether a string byte needs a look: a quote, a reverse solidus or a control character.
bool endsPlainRun(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

// The end of the run of string bytes from `at` that need no look. A note's text is most of a stored
// document: eight bytes are tested at a time, and a word that may hold such a byte is walked
// byte by byte (the word test never misses one).
std::size_t plainRunEnd(std::string_view input, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (at + sizeof(std::uint64_t) <= input.size()) {
    std::uint64_t word;
    std::memcpy(&word, input.data() + at, sizeof word);
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t solidus = word ^ (kOnes * '\\');
    // A byte is zero in quote or solidus where it matched, and below 0x20 where subtracting borrows.
    const std::uint64_t marked =
        ((quote - kOnes) & ~quote) | ((solidus - kOnes) & ~solidus) | ((word - kOnes * 0x20) & ~word);
    if ((marked & kHighBits) != 0) break;
    at += sizeof word;
  }
  while (at < input.size() && !endsPlainRun(input[at])) ++at;
  return at;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

class JSONReader {
 public:
  explicit JSONReader(std::string_view input) : input_(input) {}

  Expected<JSONDocument, SemanticDocumentError> readWhole() {
    skipSpace();
    if (!parseValue(0, document_.root)) return Unexpected(std::move(*error_));
    skipSpace();
    if (position_ != input_.size()) return Unexpected(SemanticDocumentError::invalidJSON());
    return std::move(document_);
  }

 private:
  bool atEnd() const { return position_ == input_.size(); }
  char peek() const { return input_[position_]; }

  bool fail() {
    error_ = SemanticDocumentError::invalidJSON();
    return false;
  }

  void skipSpace() {
    while (!atEnd() && isSpace(peek())) ++position_;
  }

  bool parseValue(int depth, JSONValue& out) {
    if (depth >= kJSONMaximumDepth || atEnd()) return fail();
    switch (peek()) {
      case '{': return parseObject(depth + 1, out.value.emplace<JSONObject>());
      case '[': return parseArray(depth + 1, out.value.emplace<JSONArray>());
      case '"': return parseString(out.value.emplace<std::string_view>());
      case 't': out.value = true; return literal("true");
      case 'f': out.value = false; return literal("false");
      case 'n': out.value = JSONNull{}; return literal("null");
      default:
        if (peek() == '-' || isDigit(peek())) return parseNumber(out.value.emplace<JSONNumber>().text);
        return fail();
    }
  }

  bool parseObject(int depth, JSONObject& object) {
    ++position_;  // {
    skipSpace();
    if (!atEnd() && peek() == '}') {
      ++position_;
      return true;
    }
    object.members.reserve(kTypicalObjectSize);
    std::unordered_set<std::string_view> largeObjectKeys;
    while (true) {
      if (atEnd() || peek() != '"') return fail();
      std::string_view key;
      if (!parseString(key)) return false;
      const std::string_view canonicalKey = unicode::isNFC(key) ? key : made(unicode::toNFC(key));
      if (isRepeated(object, canonicalKey, largeObjectKeys)) {
        error_ = SemanticDocumentError::duplicateKey(std::string(key));
        return false;
      }
      skipSpace();
      if (atEnd() || peek() != ':') return fail();
      ++position_;
      skipSpace();
      JSONMember& member = object.members.emplace_back(JSONMember{canonicalKey, {}});
      if (!parseValue(depth, member.value)) return false;
      skipSpace();
      if (atEnd()) return fail();
      const char next = input_[position_++];
      if (next == '}') return true;
      if (next != ',') return fail();
      skipSpace();
    }
  }

  static bool isRepeated(const JSONObject& object, std::string_view key, std::unordered_set<std::string_view>& largeObjectKeys) {
    if (object.members.size() < kLinearKeyScanLimit) return object.find(key) != nullptr;
    if (largeObjectKeys.empty()) {
      for (const JSONMember& member : object.members) largeObjectKeys.insert(member.key);
    }
    return !largeObjectKeys.insert(key).second;
  }

  bool parseArray(int depth, JSONArray& array) {
    ++position_;  // [
    skipSpace();
    if (!atEnd() && peek() == ']') {
      ++position_;
      return true;
    }
    while (true) {
      if (!parseValue(depth, array.emplace_back())) return false;
      skipSpace();
      if (atEnd()) return fail();
      const char next = input_[position_++];
      if (next == ']') return true;
      if (next != ',') return fail();
      skipSpace();
    }
  }

  std::string_view made(std::string text) { return document_.madeTexts.emplace_back(std::move(text)); }

  // A string without escapes is a view of the input; one with escapes is rebuilt into a made
  // text. Raw bytes are validated as UTF-8 a stretch at a time, at an escape or the closing quote.
  bool parseString(std::string_view& out) {
    if (atEnd() || peek() != '"') return fail();
    ++position_;
    const std::size_t start = position_;
    position_ = plainRunEnd(input_, position_);
    if (atEnd()) return fail();
    const char c = input_[position_];
    if (c == '"') {
      out = input_.substr(start, position_ - start);
      ++position_;
      if (!utf8::isValid(out)) return fail();
      return true;
    }
    if (c == '\\') return parseEscapedString(start, out);
    return fail();  // a control character
  }

  // The position is on the first reverse solidus of the string that begins at start.
  bool parseEscapedString(std::size_t start, std::string_view& out) {
    std::string text;
    std::size_t pending = start;
    while (true) {
      position_ = plainRunEnd(input_, position_);
      if (atEnd()) return fail();
      const char c = input_[position_];
      if (c == '"') {
        if (!appendPending(pending, text)) return fail();
        ++position_;
        out = made(std::move(text));
        return true;
      }
      if (c == '\\') {
        if (!appendPending(pending, text)) return fail();
        ++position_;
        if (!parseEscape(text)) return fail();
        pending = position_;
        continue;
      }
      return fail();  // a control character
    }
  }

  bool appendPending(std::size_t start, std::string& out) const {
    const std::string_view bytes = input_.substr(start, position_ - start);
    if (!utf8::isValid(bytes)) return false;
    out.append(bytes);
    return true;
  }

  // The position is after the reverse solidus.
  bool parseEscape(std::string& out) {
    if (atEnd()) return false;
    switch (input_[position_++]) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': return parseUnicodeEscape(out);
      default: return false;
    }
  }

  bool parseUnicodeEscape(std::string& out) {
    const std::optional<char32_t> unit = hex4();
    if (!unit) return false;
    if (*unit >= 0xDC00 && *unit <= 0xDFFF) return false;
    if (*unit < 0xD800 || *unit > 0xDBFF) {
      utf8::append(out, *unit);
      return true;
    }
    if (input_.size() - position_ < 2 || input_[position_] != '\\' || input_[position_ + 1] != 'u') return false;
    position_ += 2;
    const std::optional<char32_t> low = hex4();
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
    utf8::append(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
    return true;
  }

  std::optional<char32_t> hex4() {
    if (input_.size() - position_ < 4) return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = input_[position_ + i];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else return std::nullopt;
      value = (value << 4) | static_cast<char32_t>(digit);
    }
    position_ += 4;
    return value;
  }

  // Consumes exactly the word; what follows is for the enclosing value or the end check to judge.
  bool literal(std::string_view word) {
    if (input_.substr(position_, word.size()) != word) return fail();
    position_ += word.size();
    return true;
  }

  bool consumeDigits() {
    const std::size_t start = position_;
    while (!atEnd() && isDigit(peek())) ++position_;
    return position_ > start;
  }

  bool parseNumber(std::string_view& text) {
    const std::size_t start = position_;
    if (peek() == '-') ++position_;
    if (atEnd()) return fail();
    if (peek() == '0') {
      ++position_;
      if (!atEnd() && isDigit(peek())) return fail();
    } else if (!consumeDigits()) {
      return fail();
    }
    if (!atEnd() && peek() == '.') {
      ++position_;
      if (!consumeDigits()) return fail();
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++position_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++position_;
      if (!consumeDigits()) return fail();
    }
    text = input_.substr(start, position_ - start);
    return true;
  }

  std::string_view input_;
  std::size_t position_ = 0;
  JSONDocument document_;
  std::optional<SemanticDocumentError> error_;
};

}  // namespace

Expected<JSONDocument, SemanticDocumentError> readJSON(std::string_view input) { return JSONReader(input).readWhole(); }

}  // namespace document
