// A temporary folder with a library of one committed note and the remote test server (plain HTTP,
// prefix /r/acct) over a file of its own, for the wrapper's remote calls.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/vaskmere/vaskmere_database.h"
#include "engine/testing/remote_test_server.h"

namespace pallimer {

class WrapperRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vaskmere-remote-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    server_ = std::make_unique<RemoteTestServer>(path("server.vaskmere"), "/r/acct");
    url_ = server_->url("127.0.0.1");
    db_ = std::make_unique<Vaskmere>(path("lib.vaskmere"));
    db_->execute("CREATE TABLE notes(id TEXT PRIMARY KEY, body TEXT); INSERT INTO notes VALUES('n1', 'first')");
    head_ = db_->commit("one", true).value_or("");
    db_->execute("SELECT vask_remote('add', 'origin', '" + url_ + "')");
  }
  void TearDown() override {
    db_.reset();
    server_.reset();
    std::filesystem::remove_all(folder_);
  }
  std::string path(const char* name) const { return (folder_ / name).string(); }

  // The error an operation throws, if any.
  static std::optional<Vaskmere::Error> failureOf(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const Vaskmere::Error& error) {
      return error;
    }
    return std::nullopt;
  }

  std::filesystem::path folder_;
  std::unique_ptr<RemoteTestServer> server_;
  std::string url_;
  std::unique_ptr<Vaskmere> db_;
  std::string head_;
};

}  // namespace pallimer
