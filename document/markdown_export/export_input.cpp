/*
 * Turns document JSON into containers of merged, normalised runs, and the caller's destination map
 * into one keyed by UUID. The syntax of the whole text is scanned first, then validate_json walks
 * the tree, and only then does DocumentReader interpret members, working down from document to
 * container, run and mark. Values travel as raw slices of the input and are decoded where they are
 * used. The version decides which kinds are accepted and which error a stray member gives, so it
 * is read before both.
 */
#include "document/markdown_export/export_input.h"

#include <cstdint>
#include <initializer_list>
#include <set>

#include "document/markdown_export/ascii.h"
#include "document/markdown_export/raw_json.h"
#include "document/markdown_export/refusal.h"
#include "document/unicode_text.h"

namespace semantic_export {

namespace {

using json::Fields;
using json::RawValue;

// The top-level value is at level 0; anything at a deeper level than this is malformed.
constexpr unsigned kDeepestLevel = 127;

// The version rule works on the number as written; these bound what it accepts.
constexpr int kLargestExponent = 64;
// Counts the digits as written, leading and trailing zeros included, but not the decimal point.
constexpr std::size_t kMostMantissaDigits = 64;

[[noreturn]] void malformed() { refuse(ExportError::Malformed); }

// The syntax scan has already passed when this runs. The walk adds the depth limit and, through
// read_object, the rule that no object repeats a member name, even inside values that no reader
// would look at. The limit also bounds the recursion: the root is at depth 0, a value at depth 127
// passes and one at 128 is malformed.
void validate_json(RawValue value, unsigned depth) {
  if (depth > kDeepestLevel) malformed();
  if (value.empty()) return;
  switch (value.front()) {
  case '"':
    if (!json::read_string(value)) malformed();
    return;
  case '[': {
    std::optional<std::vector<RawValue>> elements = json::read_array(value);
    if (!elements) malformed();
    for (RawValue element : *elements) validate_json(element, depth + 1);
    return;
  }
  case '{': {
    std::optional<Fields> fields = json::read_object(value);
    if (!fields) malformed();
    for (const auto& [name, member] : *fields) validate_json(member, depth + 1);
    return;
  }
  default:
    return;
  }
}

// Doubles as the type check: read_object gives nothing for a value that does not start with a
// curly bracket. The array and string helpers below work the same way.
Fields object(RawValue value) {
  std::optional<Fields> fields = json::read_object(value);
  if (!fields) malformed();
  return std::move(*fields);
}

std::vector<RawValue> array(RawValue value) {
  std::optional<std::vector<RawValue>> elements = json::read_array(value);
  if (!elements) malformed();
  return std::move(*elements);
}

std::string string(RawValue value) {
  std::optional<std::string> decoded = json::read_string(value);
  if (!decoded) malformed();
  return std::move(*decoded);
}

Uuid uuid(RawValue value) {
  std::optional<Uuid> parsed = parse_hyphenated_uuid(string(value));
  if (!parsed) malformed();
  return *parsed;
}

// A member written as null counts as present here and fails later, in the typed reader that
// receives it.
RawValue required(const Fields& fields, std::string_view name) {
  auto found = fields.find(name);
  if (found == fields.end()) malformed();
  return found->second;
}

// A signed 32-bit decimal integer with an optional sign.
std::optional<std::int64_t> exponent_value(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (!ascii::is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    // Stopping here keeps the sum from overflowing however many digits follow. The extra one lets
    // 2147483648 through, because with a minus sign it is still a valid 32-bit value; the range
    // check after the loop refuses it without one.
    if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return value;
}

// The document version from the number exactly as written: only the values one and two are
// versions, however they are spelled (1, 1.0, 10e-1 and 0.1e1 are all version 1).
int document_version(RawValue written) {
  std::string text;
  for (char c : written) text += ascii::to_lower(c);
  // Any minus sign on the number itself is malformed, so -0 and -1 fail alike.
  if (text.starts_with('-')) malformed();

  std::string_view mantissa = text;
  std::int64_t exponent = 0;
  if (std::size_t e = text.find('e'); e != std::string::npos) {
    mantissa = std::string_view(text).substr(0, e);
    std::optional<std::int64_t> parsed = exponent_value(std::string_view(text).substr(e + 1));
    if (!parsed) malformed();
    exponent = *parsed;
  }
  if (exponent < -kLargestExponent || exponent > kLargestExponent) malformed();

  std::size_t point = mantissa.find('.');
  std::int64_t fraction_digits = point == std::string_view::npos ? 0 : std::int64_t(mantissa.size() - point - 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  if (digits.size() > kMostMantissaDigits) malformed();
  // The raw text may be any JSON value, so this is where a quoted "1" or a null fails. For true
  // and false the "e" is taken for an exponent mark with nothing after it, and they fail above.
  for (char c : digits)
    if (!ascii::is_digit(c)) malformed();

  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) malformed();  // zero
  std::size_t last = digits.find_last_not_of('0');
  std::string_view significant = std::string_view(digits).substr(first, last - first + 1);
  // The value equals the significant digits times ten to this power. For 10e-1 the digits are
  // "10", so the scale is -1 - 0 + 1 = 0 with "1" significant; for 0.1e1 they are "01", giving 1 -
  // 1 + 0 = 0 and again "1".
  std::int64_t scale = exponent - fraction_digits + std::int64_t(digits.size() - last - 1);

  if (scale == 0 && significant == "1") return 1;
  if (scale == 0 && significant == "2") return 2;
  // A whole number other than one or two is a version this reader does not know, such as 3, or 10
  // with "1" at scale 1. What remains is a fraction, such as 1.5 with "15" at scale -1, and that
  // is malformed.
  if (scale >= 0) refuse(ExportError::Unsupported);
  malformed();
}

// Carries what must be remembered across one document. The identifier set and the link targets are
// not cleared by read, so each document needs a fresh reader, as parse provides.
class DocumentReader {
public:
  std::vector<Container> read(std::string_view document_json) {
    std::optional<RawValue> root = json::read_text(document_json);
    if (!root) malformed();
    // Walking the whole tree before looking at the version makes a structural fault anywhere win
    // over an unsupported version or kind.
    validate_json(*root, 0);
    Fields document = object(*root);
    version_ = document_version(required(document, "version"));
    keys(document, {"containers", "version"});
    std::vector<Container> containers;
    for (RawValue element : array(required(document, "containers"))) containers.push_back(container(element));
    return containers;
  }

private:
  // Fails at the first member outside `allowed`; required members are checked where they are read.
  void keys(const Fields& fields, std::initializer_list<std::string_view> allowed) const {
    keys_or(fields, allowed, version_ == 2 ? ExportError::Malformed : ExportError::Unsupported);
  }

  static void keys_or(const Fields& fields, std::initializer_list<std::string_view> allowed, ExportError error) {
    for (const auto& [name, value] : fields) {
      bool known = false;
      for (std::string_view candidate : allowed) known = known || name == candidate;
      if (!known) refuse(error);
    }
  }

  ContainerKind container_kind(const std::string& kind) const {
    if (kind == "text") return ContainerKind::text;
    ContainerKind structured;
    if (kind == "heading") structured = ContainerKind::heading;
    else if (kind == "bullet") structured = ContainerKind::bullet;
    else if (kind == "checkbox") structured = ContainerKind::checkbox;
    else refuse(ExportError::Unsupported);
    if (version_ != 2) refuse(ExportError::Unsupported);
    return structured;
  }

  // Identifiers compare as bytes, so two spellings that differ only in letter case are duplicates.
  void remember_identity(const Uuid& id) {
    if (!identities_.insert(id).second) malformed();
  }

  Container container(RawValue element) {
    Fields fields = object(element);
    Container result;
    // The kind comes first because it decides which members are allowed.
    result.kind = container_kind(string(required(fields, "kind")));
    if (result.kind == ContainerKind::checkbox) {
      // A checkbox exists only in version 2, so its extra members are never merely unsupported.
      keys_or(fields, {"id", "kind", "runs", "checked"}, ExportError::Malformed);
      RawValue checked = required(fields, "checked");
      // Comparing raw text is enough: a JSON literal has one spelling and the slice carries no
      // surrounding white space. The string "true" still has its quotation marks here and so is
      // refused.
      if (checked != "true" && checked != "false") malformed();
      result.checked = checked == "true";
    } else {
      keys(fields, {"id", "kind", "runs"});
    }
    remember_identity(uuid(required(fields, "id")));
    for (RawValue run : array(required(fields, "runs"))) read_run(run, result);
    // After merging, so that characters split over two merged runs compose.
    for (Run& run : result.runs) run.text = document::unicode::toNFC(run.text);
    return result;
  }

  void read_run(RawValue element, Container& container) {
    Fields fields = object(element);
    keys(fields, {"id", "text", "marks"});
    remember_identity(uuid(required(fields, "id")));
    Run run;
    run.text = string(required(fields, "text"));
    // The renderer writes one block prefix per container, so a second line would fall outside the
    // heading or list item. The text is already decoded, which means an escaped line feed is
    // caught too.
    if (container.kind != ContainerKind::text && run.text.find('\n') != std::string::npos) malformed();
    if (auto marks = fields.find("marks"); marks != fields.end())
      for (RawValue mark : array(marks->second)) read_mark(mark, run);
    if (run.text.empty()) return;  // its identifier and link were still checked and remembered
    if (!container.runs.empty()) {
      Run& last = container.runs.back();
      // Neighbours with equal marks and the same link id and target become one run, so they render
      // inside one pair of tags. An empty run was dropped above and does not separate them: strong
      // "a", plain "" and strong "b" give one strong "ab".
      if (last.strong == run.strong && last.emphasis == run.emphasis && last.link == run.link) {
        last.text += run.text;
        return;
      }
    }
    container.runs.push_back(std::move(run));
  }

  void read_mark(RawValue element, Run& run) {
    Fields fields = object(element);
    std::string kind = string(required(fields, "kind"));
    if (kind == "note_link") {
      keys(fields, {"kind", "id", "target"});
      // A second link on one run is a fault, while repeating strong or emphasis changes nothing.
      if (run.link) malformed();
      LinkMark link{uuid(required(fields, "id")), uuid(required(fields, "target"))};
      auto [known, inserted] = link_targets_.emplace(link.id, link.target);
      // When the id is already known, emplace keeps the old entry, so this compares with the first
      // target seen. One link id may recur over several runs as long as the target stays the same.
      if (!inserted && known->second != link.target) malformed();
      run.link = link;
    } else if (kind == "strong") {
      keys(fields, {"kind"});
      run.strong = true;
    } else if (kind == "emphasis") {
      keys(fields, {"kind"});
      run.emphasis = true;
    } else {
      refuse(ExportError::Unsupported);
    }
  }

  int version_ = 0;
  std::set<Uuid> identities_;          // container and run ids, one set for the whole document
  std::map<Uuid, Uuid> link_targets_;  // note-link id to its one target
};

}  // namespace

std::vector<Container> parse(std::string_view document_json) { return DocumentReader().read(document_json); }

DestinationMap read_destination_map(const LinkDestinations& link_destinations) {
  DestinationMap destinations;
  for (const auto& [key, destination] : link_destinations) {
    std::optional<Uuid> id = parse_uuid_any_form(key);
    // Keys that differ as text can name the same UUID, for example with and without hyphens. Such
    // a pair is refused, so that neither destination silently wins.
    if (!id || !destinations.emplace(*id, destination).second) refuse(ExportError::LinkDestination);
  }
  return destinations;
}

}  // namespace semantic_export
