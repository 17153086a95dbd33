// A get-chunks answer taken apart as it arrives gives what the whole body gives, wherever the
// connection's reads happen to split it.
#include "remote/http_chunks_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "remote/http_remote.h"

namespace {

constexpr int32_t kEntries = 3;

struct Decoded {
  int rc = SQLITE_OK;
  std::vector<std::string> chunks;  // "<missing>" for a null entry
};

Decoded collect(int rc, uint8_t** data, const int32_t* lengths) {
  Decoded out;
  out.rc = rc;
  for (int32_t i = 0; i < kEntries; ++i) {
    out.chunks.push_back(data[i] == nullptr ? "<missing>"
                                            : std::string(reinterpret_cast<char*>(data[i]), size_t(lengths[i])));
    sqlite3_free(data[i]);
  }
  return out;
}

// Feeds `bytes` of an answer whose body is `bodyLength` long as a connection would: pieces of at
// most `piece` bytes into the places next() gives.
void feed(GetChunksBody& reader, const std::string& bytes, int64_t bodyLength, size_t piece) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyLength) + "\r\n\r\n";
  ASSERT_TRUE(reader.accepts(reinterpret_cast<const uint8_t*>(head.data()), int64_t(head.size()), bodyLength));
  for (size_t done = 0; done < bytes.size();) {
    int64_t room = 0;
    uint8_t* to = reader.next(&room);
    const size_t take = std::min({size_t(room), piece, bytes.size() - done});
    std::copy_n(bytes.data() + done, take, to);
    reader.took(int64_t(take));
    done += take;
  }
}

// An answer cut halfway, then the whole answer to the request sent again: what the first handed out
// is dropped, and the second decodes as if alone.
Decoded inPieces(const std::string& body, size_t piece) {
  uint8_t* data[kEntries] = {};
  int32_t lengths[kEntries] = {};
  GetChunksBody reader(kEntries, data, lengths);
  feed(reader, body.substr(0, body.size() / 2), int64_t(body.size()), piece);
  feed(reader, body, int64_t(body.size()), piece);
  return collect(reader.result(), data, lengths);
}

TEST(GetChunksBody, ReadsSplitAnywhereGiveWhatTheWholeBodyGives) {
  const std::string missing("\xff\xff\xff\xff", 4);
  const std::string empty("\x00\x00\x00\x00", 4);
  const std::string seven = std::string("\x00\x00\x00\x07", 4) + "chunk-1";
  const struct {
    const char* what;
    std::string body;
    int rc;
  } cases[] = {
      {"whole", seven + missing + empty, SQLITE_OK},
      {"trailing bytes", seven + empty + missing + "trailing", SQLITE_OK},
      {"ends before the last entry", seven + missing, SQLITE_ERROR},
      {"ends inside a length", seven + missing + std::string("\x00\x00", 2), SQLITE_ERROR},
      {"a length beyond the body", std::string("\x00\x00\x00\x09", 4) + "chunk-1" + missing + empty, SQLITE_ERROR},
      {"a length beyond any chunk", std::string("\x80\x00\x00\x00", 4) + missing + empty, SQLITE_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* data[kEntries] = {};
    int32_t lengths[kEntries] = {};
    const int rc = httpDecodeGetChunks(reinterpret_cast<const uint8_t*>(c.body.data()), int64_t(c.body.size()),
                                       kEntries, data, lengths);
    const Decoded whole = collect(rc, data, lengths);
    EXPECT_EQ(whole.rc, c.rc);
    for (const size_t piece : {1, 2, 3, 5, 4096}) {
      SCOPED_TRACE(piece);
      const Decoded split = inPieces(c.body, piece);
      EXPECT_EQ(split.rc, whole.rc);
      EXPECT_EQ(split.chunks, whole.chunks);
    }
  }
}

}  // namespace
