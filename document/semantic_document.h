// The body of every note: an ordered list of blocks (containers), each of a block kind and made of
// text runs that carry marks (strong, emphasis, or a link to another note).
//
// A document is ordinary, or opaque: read from storage in a newer version or a structure this build
// does not know, it keeps the stored bytes in opaqueJSON and is never edited, normalised or
// re-encoded. Texts compare by Unicode canonical equivalence; opaqueJSON byte for byte.
//
// Invariants of a normalised document (normalized() establishes them or fails): no opaqueJSON;
// version 1 when every container is text, else 2; checked present exactly on checkboxes; line feeds
// only in text containers; container and run identifiers pairwise distinct; no empty run text;
// marks without repeats, at most one note link, ordered strong, emphasis, noteLink; neighbouring
// runs of a container never carry equal marks; texts in normalisation form C; every link id has
// one target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/expected.h"
#include "document/semantic_document_error.h"
#include "document/uuid.h"

namespace document {

enum class SemanticBlockKind { text, heading, bullet, checkbox };

inline constexpr SemanticBlockKind kAllSemanticBlockKinds[] = {
    SemanticBlockKind::text, SemanticBlockKind::heading, SemanticBlockKind::bullet, SemanticBlockKind::checkbox};

// "text", "heading", "bullet", "checkbox".
std::string_view rawValue(SemanticBlockKind kind);
// Exact, case-sensitive match of the whole string against the four raw values.
std::optional<SemanticBlockKind> semanticBlockKind(std::string_view raw);

struct NoteLinkMark {
  Uuid id;      // one link may span several runs, all with the same id and target
  Uuid target;  // the id of the linked note
  bool operator==(const NoteLinkMark&) const = default;
};

class SemanticMark {
 public:
  enum class Kind { strong, emphasis, noteLink };

  static SemanticMark strong() { return SemanticMark(Kind::strong, {}); }
  static SemanticMark emphasis() { return SemanticMark(Kind::emphasis, {}); }
  static SemanticMark noteLink(NoteLinkMark link) { return SemanticMark(Kind::noteLink, link); }

  Kind kind() const { return kind_; }
  // Meaningful only for a note link.
  const NoteLinkMark& link() const { return link_; }

  bool operator==(const SemanticMark&) const = default;

 private:
  SemanticMark(Kind kind, NoteLinkMark link) : kind_(kind), link_(link) {}
  Kind kind_;
  NoteLinkMark link_;
};

struct SemanticTextRun {
  Uuid id;
  std::string text;  // may hold line feeds only in a text container
  std::vector<SemanticMark> marks;

  bool operator==(const SemanticTextRun& other) const;
};

struct SemanticContainer {
  Uuid id;
  SemanticBlockKind kind = SemanticBlockKind::text;
  std::optional<bool> checked;  // present exactly on checkboxes
  std::vector<SemanticTextRun> runs;

  // The runs' texts joined with nothing between them.
  std::string plainText() const;

  bool operator==(const SemanticContainer&) const = default;
};

struct SemanticDocument {
  std::int64_t version = 1;
  std::vector<SemanticContainer> containers;
  std::optional<std::string> opaqueJSON;

  SemanticDocument() = default;
  // Without a version, the version follows the kind rule: 2 when any container is not text, else 1.
  // A given version is taken untested.
  explicit SemanticDocument(std::vector<SemanticContainer> containers,
                            std::optional<std::int64_t> version = std::nullopt);

  // The document of a legacy plain-text note: one text container holding one unmarked run with the
  // whole text in form C, under identifiers derived from the note's id.
  static SemanticDocument legacy(std::string_view text, const Uuid& noteID);

  bool isOpaque() const { return opaqueJSON.has_value(); }
  // Whether the block editor may edit it: not opaque, version 1 or 2, and no mark on any run.
  bool isEditable() const;
  // Whether it is nothing but one unmarked text paragraph, so that it can stand for plain note text.
  bool isPlainTextEditable() const;

  // The canonical form, which satisfies every invariant above, or the first rule broken in
  // document order; the receiver is left as it was.
  Expected<SemanticDocument, SemanticDocumentError> normalized() const;

  // The containers' plain texts joined by line feeds; no marker for headings, bullets or checkboxes.
  std::string plainText() const;
  // Editable, and its plain text holds nothing but White_Space characters.
  bool isContentEmpty() const;

  bool operator==(const SemanticDocument&) const = default;
};

}  // namespace document

template <>
struct std::hash<document::NoteLinkMark> {
  std::size_t operator()(const document::NoteLinkMark& link) const noexcept;
};
template <>
struct std::hash<document::SemanticMark> {
  std::size_t operator()(const document::SemanticMark& mark) const noexcept;
};
template <>
struct std::hash<document::SemanticTextRun> {
  std::size_t operator()(const document::SemanticTextRun& run) const noexcept;
};
template <>
struct std::hash<document::SemanticContainer> {
  std::size_t operator()(const document::SemanticContainer& container) const noexcept;
};
template <>
struct std::hash<document::SemanticDocument> {
  std::size_t operator()(const document::SemanticDocument& document) const noexcept;
};
