#include "work_pool.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <iostream>

namespace selvary::server {

WorkPool::WorkPool(unsigned threads, std::size_t maxQueued) : maxQueued_(maxQueued) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkPool::~WorkPool() { stop(); }

bool WorkPool::post(Job job) {
  {
    std::lock_guard guard(lock_);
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

void WorkPool::stop() {
  std::vector<Job> dropped;
  {
    std::lock_guard guard(lock_);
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
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    while (!later_.empty() && later_.begin()->first <= now) {
      ready_.push_back(std::move(later_.begin()->second));
      later_.erase(later_.begin());
    }
    if (!ready_.empty()) {
      Job job = std::move(ready_.front());
      ready_.pop_front();
      guard.unlock();
      try {
        job.run();
      } catch (const std::exception& error) {
        std::cerr << "selvary-server: " << error.what() << '\n';
      }
      guard.lock();
      continue;
    }
    if (stopping_) return;
    if (later_.empty()) {
      wake_.wait(guard);
    } else {
      // A copy: another thread may take the job and free its node while this one waits.
      const Time next = later_.begin()->first;
      wake_.wait_until(guard, next);
    }
  }
}

}  // namespace selvary::server
