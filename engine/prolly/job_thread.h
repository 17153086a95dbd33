// A thread that runs one job at a time beside its owner: the owner hands a job over, works on, and
// leaves what the job touches alone until wait() returns. A chunk walk reads its next batch from the
// source on it while it writes the current one (LeafHasher hashes batches of leaves on it).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class JobThread {
 public:
  using Job = int (*)(void* context);

  // Null when no thread can be started; the owner then does the work itself.
  static JobThread* start();

  // Waits for the job in hand, then stops and joins the thread.
  ~JobThread();

  // Hands over one job; at most one at a time.
  void run(Job job, void* context);

  // Returns the result of the job handed over last, once it has returned.
  int wait();

 private:
  JobThread() = default;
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
