/*
 * Runs queued, timed and repeated jobs on a fixed set of threads that share one mutex and one
 * condition variable. Callers add work under the lock and wake a thread; each thread loops in
 * run(), taking repeated jobs first, then ready ones, and sleeps until the earliest known time.
 * Jobs and their `dropped` callbacks run without the lock, so they may use the pool themselves.
 * stop() empties the queues and joins the threads, so it must be called from outside them.
 */
#include "work_pool.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace selvary::server {

WorkPool::WorkPool(unsigned threads, std::size_t maxQueued) : maxQueued_(maxQueued) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkPool::~WorkPool() { stop(); }

bool WorkPool::post(Job job) {
  {
    std::lock_guard guard(lock_);
    // A refusal does not call `dropped`; the false result is the only notice.
    if (stopping_ || full()) return false;
    ready_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

bool WorkPool::postAt(Time due, Job job) {
  {
    std::lock_guard guard(lock_);
    if (stopping_ || full()) return false;
    later_.emplace(due, std::move(job));
  }
  // Every thread may be waiting for a later time than this one.
  wake_.notify_all();
  return true;
}

WorkPool::Reservation& WorkPool::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    // Takes over the place held so far and gives it back on leaving the block.
    Reservation given(std::move(*this));
    pool_ = std::exchange(other.pool_, nullptr);
  }
  return *this;
}

WorkPool::Reservation::~Reservation() {
  if (!pool_) return;
  std::lock_guard guard(pool_->lock_);
  --pool_->reserved_;
}

std::optional<WorkPool::Reservation> WorkPool::reserve() {
  std::lock_guard guard(lock_);
  if (stopping_ || full()) return std::nullopt;
  ++reserved_;
  return Reservation(this);
}

void WorkPool::post(Reservation place, Job job) {
  bool taken = false;
  {
    std::lock_guard guard(lock_);
    if (!stopping_ && place.pool_ == this) {
      --reserved_;
      // Keeps the destructor of `place` from lowering the count a second time. The total is
      // unchanged, one reservation less and one job more, so full() need not be asked.
      place.pool_ = nullptr;
      ready_.push_back(std::move(job));
      taken = true;
    }
  }
  if (!taken) {
    if (job.dropped) job.dropped();
    return;
  }
  wake_.notify_one();
}

void WorkPool::every(std::chrono::steady_clock::duration interval, std::function<void()> job) {
  {
    std::lock_guard guard(lock_);
    if (stopping_) return;
    repeated_.push_back({std::chrono::steady_clock::now(), interval, std::move(job)});
  }
  wake_.notify_one();
}

void WorkPool::stop() {
  std::vector<Job> dropped;
  {
    std::lock_guard guard(lock_);
    // A second call returns at once, without waiting for the threads.
    if (stopping_) return;
    stopping_ = true;
    for (auto& job : ready_) dropped.push_back(std::move(job));
    for (auto& [due, job] : later_) dropped.push_back(std::move(job));
    ready_.clear();
    later_.clear();
  }
  wake_.notify_all();
  for (auto& job : dropped) {
    if (job.dropped) job.dropped();
  }
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

void WorkPool::run() {
  // Below the event loops: when cores are short, a poll goes before a hash.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
  std::unique_lock guard(lock_);
  // Must be entered with the lock held and returns with it held; a standard exception is logged so
  // that the thread survives a failed job.
  const auto runUnlocked = [&guard](const std::function<void()>& job) {
    guard.unlock();
    try {
      job();
    } catch (const std::exception& error) {
      std::cerr << "selvary-server: " << error.what() << '\n';
    }
    guard.lock();
  };
  // The stop has taken every job that was not begun.
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    // Times are copies: another thread may take a job and free its node while this one waits.
    Time next = Time::max();
    std::optional<std::size_t> due;
    for (std::size_t i = 0; i < repeated_.size(); ++i) {
      if (!due && repeated_[i].next <= now) due = i;
      next = std::min(next, repeated_[i].next);
    }
    if (due) {
      // Held back from the other threads while it runs; copied, since the list may grow meanwhile.
      repeated_[*due].next = Time::max();
      const std::function<void()> job = repeated_[*due].run;
      runUnlocked(job);
      repeated_[*due].next = std::chrono::steady_clock::now() + repeated_[*due].interval;
      continue;
    }
    // Timed jobs that are due join the back of the ready queue in order of time, behind jobs
    // already there.
    while (!later_.empty() && later_.begin()->first <= now) {
      ready_.push_back(std::move(later_.begin()->second));
      later_.erase(later_.begin());
    }
    // One job per pass, so repeated jobs are checked again before the next.
    if (!ready_.empty()) {
      Job job = std::move(ready_.front());
      ready_.pop_front();
      runUnlocked(job.run);
      continue;
    }
    if (!later_.empty()) next = std::min(next, later_.begin()->first);
    if (next == Time::max()) {
      wake_.wait(guard);
    } else {
      wake_.wait_until(guard, next);
    }
  }
}

}  // namespace selvary::server
