#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/library_backup/stored_document_batch_decoder.h"
#include "library_fixture.h"

namespace pallimer {
namespace {

using testing::documentJSON;
using testing::storedNoteID;

// Texts of every outcome: documents, JSON the codec refuses, no JSON at all.
std::vector<std::string> mixedTexts(int count) {
  std::vector<std::string> texts;
  for (int n = 1; n <= count; ++n) {
    if (n % 7 == 0) texts.push_back("{");
    else if (n % 11 == 0) texts.push_back("[1]");
    else texts.push_back(documentJSON("note " + std::to_string(n), storedNoteID(n)));
  }
  return texts;
}

// Every batch's outcomes come back in its order and equal the codec's own, on any number of threads
// and over batches one after the other.
TEST(StoredDocumentBatchDecoder, OutcomesInTheBatchsOrderEqualTheCodecs) {
  for (const int threads : {0, 1, 3}) {
    StoredDocumentBatchDecoder decoder(threads);
    for (const int size : {0, 1, 5, 200}) {
      const std::vector<std::string> texts = mixedTexts(size);
      decoder.start({texts.begin(), texts.end()});
      std::vector<StoredDocumentBatchDecoder::Decoded> decoded = decoder.wait();
      ASSERT_EQ(decoded.size(), texts.size()) << threads;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto expected = document::SemanticDocumentCodec::decodeStored(texts[i]);
        const auto outcome = std::move(decoded[i]).take();
        ASSERT_EQ(outcome.hasValue(), expected.hasValue()) << threads << " " << i;
        if (expected) EXPECT_EQ(*outcome, *expected) << threads << " " << i;
        else EXPECT_EQ(outcome.error(), expected.error()) << threads << " " << i;
      }
    }
  }
}

// A decoder given up with a batch under way (its caller failed) waits for its threads before the
// texts go: the texts here go right after it.
TEST(StoredDocumentBatchDecoder, GoesAwayWithABatchUnderWay) {
  for (int round = 0; round < 20; ++round) {
    const std::vector<std::string> texts = mixedTexts(500);
    StoredDocumentBatchDecoder decoder(3);
    decoder.start({texts.begin(), texts.end()});
  }
}

}  // namespace
}  // namespace pallimer
