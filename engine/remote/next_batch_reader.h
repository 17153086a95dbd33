// A thread that reads a walk's next batch from the source while the walk's own thread writes the
// current one to the destination: a file source's reads and hashing, or an HTTP source's wait on the
// server, the answer's TLS reads and its hashing, no longer add to the destination's writes. The
// thread only touches the source and the batch it was handed; the walk leaves both alone until
// wait() returns, and touches only the destination and its queue meanwhile.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class NextBatchReader {
 public:
  using Job = int (*)(void* context);

  // Null when no thread can be started; the walk then reads each batch itself.
  static NextBatchReader* start();

  // Waits for the job in hand, then stops and joins the thread.
  ~NextBatchReader();

  // Hands over one job; at most one at a time.
  void run(Job job, void* context);

  // Returns the result of the job handed over last, once it has returned.
  int wait();

 private:
  NextBatchReader() = default;
  void loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread worker_;
  bool busy_ = false;  // a job is handed over and has not returned
  bool stopping_ = false;
  Job job_ = nullptr;
  void* context_ = nullptr;
  int result_ = 0;
};
