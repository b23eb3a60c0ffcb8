#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace selvary::server {

// A few threads for work too slow for an event loop (password hashes,
// files that must reach the disk, mail commands). The jobs not yet begun,
// those due now and those waiting for their time together, are bounded,
// so a flood is refused instead of piling up.
class WorkPool {
 public:
  using Time = std::chrono::steady_clock::time_point;
  struct Job {
    std::function<void()> run;
    // Called in place of `run` when the pool stops before the job began.
    std::function<void()> dropped;
  };

  // A place in the bound taken before its job is known, so that work done
  // meanwhile is not lost to a full queue; given back unless a job takes it.
  class Reservation {
   public:
    Reservation() = default;  // holds no place
    Reservation(Reservation&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation();

   private:
    friend class WorkPool;
    explicit Reservation(WorkPool* pool) : pool_(pool) {}
    WorkPool* pool_ = nullptr;
  };

  WorkPool(unsigned threads, std::size_t maxQueued);
  ~WorkPool();  // stops, if stop() has not
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // False when the queue is full or the pool stops; the job is then not run.
  bool post(Job job);
  // Runs the job once `due` has come, no earlier.
  bool postAt(Time due, Job job);
  // None when the queue is full or the pool stops.
  std::optional<Reservation> reserve();
  // The job in the reserved place; dropped at once when the pool stops.
  void post(Reservation place, Job job);
  // Runs `job` now and then once every `interval`, outside the bound: the
  // server's own upkeep is not refused for a flood of requests. It runs
  // before the queued jobs when due, on one thread at a time, until the stop.
  void every(std::chrono::steady_clock::duration interval, std::function<void()> job);
  // Refuses new jobs, drops the ones not begun and waits for the running ones.
  void stop();

 private:
  void run();
  bool full() const { return ready_.size() + later_.size() + reserved_ >= maxQueued_; }

  struct Repeated {
    Time next;
    std::chrono::steady_clock::duration interval;
    std::function<void()> run;
  };

  const std::size_t maxQueued_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> ready_;
  std::multimap<Time, Job> later_;
  std::vector<Repeated> repeated_;
  std::size_t reserved_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace selvary::server
