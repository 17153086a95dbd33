// The hand-over message between two starts: what a later start sends, and every kind of message
// the running application drops whole.
#include <gtest/gtest.h>

#include "ui/app/instance_message.h"

namespace pallimer {
namespace {

TEST(InstanceMessage, RoundTripsTheURLsInOrder) {
  const QList<QUrl> urls{QUrl("pallimer://note/2D7B1E2A-6B0C-4C55-9D7E-0A8A3F1C9B11"), QUrl("pallimer://note/abc")};
  EXPECT_EQ(decodeInstanceMessage(encodeInstanceMessage(urls)), urls);
  // A start without URLs still sends a valid message: it decodes to an empty list, which is
  // distinct from the nullopt of a dropped one.
  EXPECT_EQ(decodeInstanceMessage(encodeInstanceMessage({})), QList<QUrl>{});
}

TEST(InstanceMessage, DropsGarbledAndOversizedMessages) {
  // Valid on its own, newline included, so a case that appends to it can fail only for what
  // follows.
  const QByteArray header("pallimer-open 1\n");
  struct Case {
    const char* name;
    QByteArray message;
  };
  // The empty line is followed by a good URL, so skipping bad lines would not pass. The oversized
  // filler alone fills the limit, and header and prefix push it over.
  const Case cases[] = {
      {"empty", QByteArray()},
      {"no header", QByteArray("pallimer://note/abc\n")},
      {"other header", QByteArray("pallimer-open 2\npallimer://note/abc\n")},
      {"unterminated line", header + "pallimer://note/abc"},
      {"empty line", header + "\npallimer://note/abc\n"},
      {"not UTF-8", header + QByteArray("pallimer://note/\xff\xfe\n")},
      {"control character", header + QByteArray("pallimer://note/a\tb\n")},
      {"not a URL", header + QByteArray("just words\n")},
      {"oversized", header + QByteArray("pallimer://note/") + QByteArray(kMaximumInstanceMessageBytes, 'a') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeInstanceMessage(c.message), std::nullopt);
  }
}

}  // namespace
}  // namespace pallimer
