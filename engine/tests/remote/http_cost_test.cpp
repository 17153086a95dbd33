// A fetch over HTTP of a one-row commit costs what the change costs: one GET of the refs and a few
// /get-chunks requests, and a library ten times larger asks for at most about one more tree level
// of chunks. Larger libraries by hand: VASKMERE_REMOTE_COST_ROWS (the smaller of the two sizes).
#include <cstdlib>
#include <string>
#include <vector>

#include "chunkstore/hashing/prolly_hash.h"
#include "remote_fixture.h"
#include "engine/testing/remote_test_server.h"

namespace {

struct FetchCost {
  int refsReads = 0;
  int getChunksRequests = 0;
  size_t hashesAsked = 0;
  std::vector<std::string> others;
};

class HttpCostTest : public RemoteFiles {
 protected:
  FetchCost measure(int rows, const std::string& tag) {
    RemoteTestServer server(path("server" + tag + ".vaskmere"), "/r/acct");
    const std::string url = server.url("127.0.0.1");
    auto a = library("a" + tag + ".vaskmere");
    a->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
            ") INSERT INTO notes SELECT 'row' || i, printf('%.100c', 'x') || i FROM n");
    EXPECT_EQ(a->value("SELECT vask_commit('-A', '-m', 'rows')").size(), 40u);
    a->exec("SELECT vask_remote('add', 'origin', '" + url + "')");
    EXPECT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0");
    auto b = open("b" + tag + ".vaskmere");
    EXPECT_EQ(b->value("SELECT vask_clone('" + url + "')"), "0");
    a->exec("INSERT INTO notes VALUES('fetched', 'one row')");
    EXPECT_EQ(a->value("SELECT vask_commit('-A', '-m', 'fetch me')").size(), 40u);
    EXPECT_EQ(a->value("SELECT vask_push('origin', 'main')"), "0");

    const size_t mark = server.loopback().requests().size();
    EXPECT_EQ(b->value("SELECT vask_fetch('origin', 'main')"), "0");
    FetchCost cost;
    const auto log = server.loopback().requests();
    for (size_t i = mark; i < log.size(); ++i) {
      if (log[i].method == "GET" && log[i].path == "/r/acct/refs") {
        cost.refsReads++;
      } else if (log[i].method == "POST" && log[i].path == "/r/acct/get-chunks") {
        cost.getChunksRequests++;
        cost.hashesAsked += log[i].body.size() / kProllyHashSize;
      } else {
        cost.others.push_back(log[i].method + " " + log[i].path);
      }
    }
    return cost;
  }
};

TEST_F(HttpCostTest, FetchingOneRowReadsTheRefsOnceAndAFewChunkBatches) {
  const char* text = std::getenv("VASKMERE_REMOTE_COST_ROWS");
  const int rows = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 3000;
  const FetchCost small = measure(rows, "small");
  const FetchCost large = measure(rows * 10, "large");
  for (const FetchCost& cost : {small, large}) {
    EXPECT_EQ(cost.refsReads, 1);
    EXPECT_EQ(cost.others, std::vector<std::string>{});
    EXPECT_GE(cost.getChunksRequests, 1);
    EXPECT_LE(cost.getChunksRequests, 8);
  }
  // One tree level more at most: one more request, a couple more chunks.
  EXPECT_LE(large.getChunksRequests, small.getChunksRequests + 1);
  EXPECT_LE(large.hashesAsked, small.hashesAsked + 2);
  RecordProperty("get_chunks_requests_small", small.getChunksRequests);
  RecordProperty("get_chunks_requests_large", large.getChunksRequests);
  RecordProperty("hashes_asked_small", int(small.hashesAsked));
  RecordProperty("hashes_asked_large", int(large.hashesAsked));
}

}  // namespace
