// normalized(): the one gate every ordinary document passes before it is stored or compared. It
// checks the model's rules in document order, stopping at the first one broken, and returns the
// canonical form, whose canonical JSON is the same for the same content.
#include <unordered_map>

#include "document/semantic_document.h"
#include "document/unicode_text.h"
#include "document/uuid_set.h"

namespace document {
namespace {

// The marks of one run without repeats; at most one of each rank, so ordering them is just
// reading them out in rank order.
struct MarkSet {
  bool strong = false;
  bool emphasis = false;
  std::optional<NoteLinkMark> link;

  std::vector<SemanticMark> ordered() const {
    std::vector<SemanticMark> marks;
    if (strong) marks.push_back(SemanticMark::strong());
    if (emphasis) marks.push_back(SemanticMark::emphasis());
    if (link) marks.push_back(SemanticMark::noteLink(*link));
    return marks;
  }
};

class Normalizer {
 public:
  explicit Normalizer(std::size_t identifierCount) : identities_(identifierCount) {}

  Expected<SemanticContainer, SemanticDocumentError> container(const SemanticContainer& input) {
    const bool isCheckbox = input.kind == SemanticBlockKind::checkbox;
    if (isCheckbox != input.checked.has_value()) return Unexpected(SemanticDocumentError::invalidValue("checked"));
    if (input.kind != SemanticBlockKind::text && holdsLineFeed(input)) {
      return Unexpected(SemanticDocumentError::invalidValue("block line feed"));
    }
    if (!identities_.insert(input.id)) return duplicate(input.id);

    SemanticContainer output{input.id, input.kind, input.checked, {}};
    output.runs.reserve(input.runs.size());
    for (const SemanticTextRun& run : input.runs) {
      if (!identities_.insert(run.id)) return duplicate(run.id);
      auto marks = markSet(run.marks);
      if (!marks) return Unexpected(marks.error());
      if (run.text.empty()) continue;  // its identifier and link stay recorded
      std::vector<SemanticMark> ordered = marks->ordered();
      if (!output.runs.empty() && output.runs.back().marks == ordered) {
        output.runs.back().text += run.text;
      } else {
        output.runs.push_back(SemanticTextRun{run.id, run.text, std::move(ordered)});
      }
    }
    // After merging, so a letter and a combining mark split over two runs come out composed.
    for (SemanticTextRun& run : output.runs) {
      if (!unicode::isNFC(run.text)) run.text = unicode::toNFC(run.text);
    }
    return output;
  }

 private:
  static bool holdsLineFeed(const SemanticContainer& container) {
    for (const SemanticTextRun& run : container.runs) {
      if (run.text.find('\n') != std::string::npos) return true;
    }
    return false;
  }

  static Unexpected<SemanticDocumentError> duplicate(const Uuid& id) {
    return Unexpected(SemanticDocumentError::duplicateIdentity(id.upperText()));
  }

  Expected<MarkSet, SemanticDocumentError> markSet(const std::vector<SemanticMark>& marks) {
    MarkSet set;
    for (const SemanticMark& mark : marks) {
      switch (mark.kind()) {
        case SemanticMark::Kind::strong: set.strong = true; break;
        case SemanticMark::Kind::emphasis: set.emphasis = true; break;
        case SemanticMark::Kind::noteLink: {
          if (set.link) return Unexpected(SemanticDocumentError::contradictoryMarks());
          const auto [known, inserted] = linkTargets_.try_emplace(mark.link().id, mark.link().target);
          if (!inserted && known->second != mark.link().target) {
            return Unexpected(SemanticDocumentError::contradictoryMarks());
          }
          set.link = mark.link();
          break;
        }
      }
    }
    return set;
  }

  UuidSet identities_;
  std::unordered_map<Uuid, Uuid> linkTargets_;
};

}  // namespace

Expected<SemanticDocument, SemanticDocumentError> SemanticDocument::normalized() const {
  if (isOpaque()) return Unexpected(SemanticDocumentError::opaqueDocument());
  if (version != 1 && version != 2) return Unexpected(SemanticDocumentError::unsupportedVersion());
  std::size_t identifierCount = containers.size();
  for (const SemanticContainer& container : containers) identifierCount += container.runs.size();
  Normalizer normalizer(identifierCount);
  std::vector<SemanticContainer> output;
  output.reserve(containers.size());
  for (const SemanticContainer& container : containers) {
    auto normalizedContainer = normalizer.container(container);
    if (!normalizedContainer) return Unexpected(normalizedContainer.error());
    output.push_back(std::move(*normalizedContainer));
  }
  return SemanticDocument(std::move(output));
}

}  // namespace document
