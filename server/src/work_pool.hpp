#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace selvary::server {

// A few threads for work too slow for an event loop (password hashes,
// files that must reach the disk). The queue of work due now is bounded,
// so a flood is refused instead of piling up.
class WorkPool {
 public:
  using Job = std::function<void()>;
  using Time = std::chrono::steady_clock::time_point;

  WorkPool(unsigned threads, std::size_t maxQueued);
  ~WorkPool();  // runs what is due, drops what waits for later, then ends
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // False when the queue is full; the job is then not run.
  bool post(Job job);
  // Runs the job once `due` has come; held apart from the bound, since it
  // was admitted when it was first asked for.
  void postAt(Time due, Job job);

 private:
  void run();

  const std::size_t maxQueued_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> ready_;
  std::multimap<Time, Job> later_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace selvary::server
