// decodeStored: stored document text back into a document. The version decides how strict the
// reading is: a version 2 document must match the model exactly, while a version 1 document with
// anything this build does not know (and every newer version, and unknown block or mark kinds in
// any version) is kept whole as an opaque document, so an older build never damages the notes of
// a newer one.
#include <charconv>
#include <optional>

#include "document/json_reader.h"
#include "document/json_uuid.h"
#include "document/semantic_document_codec.h"

namespace document {
namespace {

// Versions with more digits than this, or exponents beyond it, are refused outright.
constexpr std::size_t kVersionMaximumDigits = 64;
constexpr int kVersionMaximumExponent = 64;

// Why decoding stopped: a document error, or none for a document this build cannot read, which
// becomes an opaque document and never reaches a caller.
struct DecodeFailure {
  std::optional<SemanticDocumentError> error;
};
template <typename T>
using Decoded = Expected<T, DecodeFailure>;

Unexpected<DecodeFailure> failure(SemanticDocumentError error) { return Unexpected(DecodeFailure{std::move(error)}); }

Unexpected<DecodeFailure> invalid(std::string_view label) {
  return failure(SemanticDocumentError::invalidValue(std::string(label)));
}

Unexpected<DecodeFailure> unknown() { return Unexpected(DecodeFailure{}); }

struct VersionClass {
  bool newer = false;
  std::int64_t version = 0;  // 1 or 2 when not newer
};

std::optional<int> parseExponent(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  if (text.size() > 2) return std::nullopt;  // beyond the range in any case
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  if (value > kVersionMaximumExponent) return std::nullopt;
  return negative ? -value : value;
}

// Works on the number's source text, so that every spelling of 1 or 2 (1, 1.0, 10e-1, 0.1e1) is
// supported and every larger whole number, however written, is newer.
Expected<VersionClass, SemanticDocumentError> classifyVersion(std::string_view text) {
  const auto refused = Unexpected(SemanticDocumentError::invalidValue("version"));
  const std::size_t e = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, e);
  int exponent = 0;
  if (e != std::string_view::npos) {
    const std::string_view exponentText = text.substr(e + 1);
    if (exponentText.find_first_of("eE") != std::string_view::npos) return refused;
    const std::optional<int> parsed = parseExponent(exponentText);
    if (!parsed) return refused;
    exponent = *parsed;
  }
  if (!mantissa.empty() && mantissa.front() == '-') return refused;

  std::string digits(mantissa);
  int fractionDigits = 0;
  if (const std::size_t point = digits.find('.'); point != std::string::npos) {
    fractionDigits = static_cast<int>(digits.size() - point - 1);
    digits.erase(point, 1);
  }
  if (digits.size() > kVersionMaximumDigits) return refused;
  const std::size_t firstNonZero = digits.find_first_not_of('0');
  if (firstNonZero == std::string::npos) return refused;  // zero
  const std::size_t lastNonZero = digits.find_last_not_of('0');
  const int trailingZeros = static_cast<int>(digits.size() - lastNonZero - 1);
  const std::string_view significant = std::string_view(digits).substr(firstNonZero, lastNonZero - firstNonZero + 1);

  const int scale = exponent - fractionDigits + trailingZeros;
  if (scale < 0) return refused;  // not a whole number
  if (scale > 0) return VersionClass{true, 0};
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(significant.data(), significant.data() + significant.size(), value);
  if (error != std::errc() || end != significant.data() + significant.size() || (value != 1 && value != 2)) {
    return VersionClass{true, 0};
  }
  return VersionClass{false, value};
}

class SupportedDecoder {
 public:
  Decoded<SemanticDocument> document(const JSONValue& value) {
    const JSONObject* object = value.as<JSONObject>();
    if (!object) return invalid("document");
    const JSONValue* versionValue = object->find("version");
    const JSONNumber* versionNumber = versionValue ? versionValue->as<JSONNumber>() : nullptr;
    if (!versionNumber) return invalid("version");
    const auto versionClass = classifyVersion(versionNumber->text);
    if (!versionClass) return failure(versionClass.error());
    if (versionClass->newer) return unknown();
    version_ = versionClass->version;

    if (!object->hasExactlyKeys({"containers", "version"})) return strict("document fields");
    const JSONArray* containers = object->find("containers")->as<JSONArray>();
    if (!containers) return invalid("containers");
    std::vector<SemanticContainer> decoded;
    decoded.reserve(containers->size());
    for (const JSONValue& element : *containers) {
      auto c = container(element);
      if (!c) return Unexpected(c.error());
      decoded.push_back(std::move(*c));
    }
    return SemanticDocument(std::move(decoded), version_);
  }

 private:
  // Members beyond what the model knows refuse a version 2 document, but only make a version 1
  // document unreadable for this build.
  Unexpected<DecodeFailure> strict(std::string_view label) const {
    return version_ == 2 ? invalid(label) : unknown();
  }

  Decoded<SemanticContainer> container(const JSONValue& value) {
    const JSONObject* object = value.as<JSONObject>();
    if (!object) return invalid("container");
    const JSONValue* kindValue = object->find("kind");
    const std::string_view* kindText = kindValue ? kindValue->as<std::string_view>() : nullptr;
    if (!kindText) return invalid("container kind");
    const std::optional<SemanticBlockKind> kind = semanticBlockKind(*kindText);
    if (!kind) return unknown();
    if (version_ == 1 && *kind != SemanticBlockKind::text) return unknown();
    const bool isCheckbox = *kind == SemanticBlockKind::checkbox;
    const bool exactKeys = isCheckbox ? object->hasExactlyKeys({"checked", "id", "kind", "runs"})
                                      : object->hasExactlyKeys({"id", "kind", "runs"});
    if (!exactKeys) return strict("container fields");

    SemanticContainer result;
    result.kind = *kind;
    if (isCheckbox) {
      const bool* checked = object->find("checked")->as<bool>();
      if (!checked) return invalid("checked");
      result.checked = *checked;
    }
    auto id = uuidMember(*object, "id", "container id");
    if (!id) return failure(id.error());
    result.id = *id;
    const JSONArray* runs = object->find("runs")->as<JSONArray>();
    if (!runs) return invalid("runs");
    result.runs.reserve(runs->size());
    for (const JSONValue& element : *runs) {
      auto r = run(element);
      if (!r) return Unexpected(r.error());
      result.runs.push_back(std::move(*r));
    }
    return result;
  }

  Decoded<SemanticTextRun> run(const JSONValue& value) {
    const JSONObject* object = value.as<JSONObject>();
    if (!object) return invalid("run");
    if (!object->hasOnlyKeys({"id", "text", "marks"})) return strict("run fields");
    auto id = uuidMember(*object, "id", "run id");
    if (!id) return failure(id.error());
    const JSONValue* textValue = object->find("text");
    const std::string_view* text = textValue ? textValue->as<std::string_view>() : nullptr;
    if (!text) return invalid("run text");

    SemanticTextRun result{*id, std::string(*text), {}};
    if (const JSONValue* marksValue = object->find("marks")) {
      const JSONArray* marks = marksValue->as<JSONArray>();
      if (!marks) return invalid("marks");
      result.marks.reserve(marks->size());
      for (const JSONValue& element : *marks) {
        auto m = mark(element);
        if (!m) return Unexpected(m.error());
        result.marks.push_back(*m);
      }
    }
    return result;
  }

  Decoded<SemanticMark> mark(const JSONValue& value) {
    const JSONObject* object = value.as<JSONObject>();
    if (!object) return invalid("mark");
    const JSONValue* kindValue = object->find("kind");
    const std::string_view* kind = kindValue ? kindValue->as<std::string_view>() : nullptr;
    if (!kind) return invalid("mark kind");
    if (*kind == "strong" || *kind == "emphasis") {
      if (!object->hasExactlyKeys({"kind"})) return strict("mark fields");
      return *kind == "strong" ? SemanticMark::strong() : SemanticMark::emphasis();
    }
    if (*kind != "note_link") return unknown();
    if (!object->hasExactlyKeys({"id", "kind", "target"})) return strict("mark fields");
    auto id = uuidMember(*object, "id", "link id");
    if (!id) return failure(id.error());
    auto target = uuidMember(*object, "target", "link target");
    if (!target) return failure(target.error());
    return SemanticMark::noteLink(NoteLinkMark{*id, *target});
  }

  std::int64_t version_ = 0;
};

SemanticDocument opaqueDocument(std::string_view stored) {
  SemanticDocument document({}, 0);
  document.opaqueJSON = std::string(stored);
  return document;
}

}  // namespace

Expected<SemanticDocument, SemanticDocumentError> SemanticDocumentCodec::decodeStored(std::string_view stored) {
  // Malformed JSON is an error, never an opaque document.
  auto value = readJSON(stored);
  if (!value) return Unexpected(value.error());
  auto document = SupportedDecoder().document(value->root);
  if (!document) {
    if (!document.error().error) return opaqueDocument(stored);
    return Unexpected(*document.error().error);
  }
  return document->normalized();
}

}  // namespace document
