// Long random edit sessions: every document the model produces is normalised and editable, every
// selection fits its text, and undoing everything and redoing it all walks the same documents back.
#include <gtest/gtest.h>

#include <random>

#include "block_edit_model.h"
#include "document_fixtures.h"

namespace blockediting {
namespace {

using namespace blockediting::testing;
using K = SemanticBlockKind;

// Pieces that stress offsets: single units, a combining mark, a surrogate pair, a flag of two
// pairs, line feeds that split blocks, and an empty text, which turns a replacement into a
// deletion.
const std::u16string kPieces[] = {u"a", u"\u00e9", u"e\u0301", u"\n", u"\U0001F600", u"\U0001F1EB\U0001F1F7", u" ", u"xy\nz", u""};
constexpr K kKinds[] = {K::text, K::heading, K::bullet, K::checkbox};

class Session {
 public:
  explicit Session(unsigned seed) : random_(seed) {}

  // Both ends are included, so an index into n items needs `pick(n - 1)`, and `pick(7)` reaches
  // all eight cases of `step`.
  std::int64_t pick(std::int64_t upTo) { return std::uniform_int_distribution<std::int64_t>(0, upTo)(random_); }

  // The range stays within `length` but may begin or end inside a surrogate pair, so the model
  // also gets offsets that don't fall between characters.
  TextRange randomRange(std::int64_t length) {
    const std::int64_t location = pick(length);
    return {location, pick(std::min<std::int64_t>(length - location, 6))};
  }

  // One random operation; refusals are fine, they must just leave the model as it was.
  void step(BlockEditModel& model) {
    const auto length = static_cast<std::int64_t>(plainText(model.document()).size());
    std::optional<BlockEditChange> change;
    switch (pick(7)) {
      case 0:
      case 1:
        change = model.replace(randomRange(length), kPieces[pick(std::size(kPieces) - 1)], pick(1) == 0);
        break;
      case 2:
        change = model.setKind(kKinds[pick(3)], randomRange(length), pick(1) == 0);
        break;
      case 3:
        change = model.deleteBackward(pick(length));
        break;
      case 4:
        // Without this check an empty list would call `pick(-1)`, whose upper bound lies below the
        // lower one, which the distribution does not allow.
        if (!model.document().containers.empty()) {
          const auto& containers = model.document().containers;
          change = model.toggleChecked(containers[static_cast<std::size_t>(pick(static_cast<std::int64_t>(containers.size()) - 1))].id);
        }
        break;
      case 5:
        model.setSelection(randomRange(length));
        break;
      case 6:
        change = model.applyBlockCommand(kKinds[pick(3)], randomRange(length));
        break;
      case 7:
        change = pick(1) == 0 ? model.undo() : model.redo();
        break;
    }
    if (change) {
      EXPECT_EQ(change->document, model.document());
      EXPECT_EQ(change->selection, model.selection());
    }
  }

 private:
  std::mt19937 random_;
};

void expectSound(const BlockEditModel& model) {
  const SemanticDocument& document = model.document();
  ASSERT_TRUE(document.isEditable());
  const auto normalized = document.normalized();
  ASSERT_TRUE(normalized) << normalized.error().description();
  // Normalising a document the model produced must change nothing.
  EXPECT_EQ(*normalized, document);
  EXPECT_TRUE(isValidRange(model.selection(), plainText(document)));
}

TEST(BlockEditConsistency, RandomSessionsStayNormalisedAndUndoAllTheWay) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    Session session(seed);
    BlockEditModel model = modelOf({text("one"), bullet("two"), checkbox("three", true), heading("four"), text("five\nsix")});
    const SemanticDocument start = model.document();
    for (int i = 0; i < 150; ++i) {
      session.step(model);
      expectSound(model);
      // A fatal assertion in `expectSound` leaves only that function, so the test has to stop here
      // itself, before one broken state causes a run of later failures.
      if (::testing::Test::HasFailure()) return;
    }
    const SemanticDocument end = model.document();
    // Counted before undoing, because random undo steps may have left redo records that lead
    // beyond `end`; redoing exactly this many stops at `end`.
    const std::size_t records = model.undoRecords().size();
    while (model.undo()) expectSound(model);
    EXPECT_EQ(model.document(), start);
    for (std::size_t i = 0; i < records; ++i) ASSERT_TRUE(model.redo());
    EXPECT_EQ(model.document(), end);
  }
}

}  // namespace
}  // namespace blockediting
