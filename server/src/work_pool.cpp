#include "work_pool.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <iostream>

namespace selvary::server {

WorkPool::WorkPool(unsigned threads, std::size_t maxQueued) : maxQueued_(maxQueued) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool WorkPool::post(Job job) {
  {
    std::lock_guard guard(lock_);
    if (ready_.size() >= maxQueued_) return false;
    ready_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void WorkPool::postAt(Time due, Job job) {
  {
    std::lock_guard guard(lock_);
    later_.emplace(due, std::move(job));
  }
  // Every thread may be waiting for a later time than this one.
  wake_.notify_all();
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
        job();
      } catch (const std::exception& error) {
        std::cerr << "selvary-server: " << error.what() << '\n';
      }
      guard.lock();
      continue;
    }
    if (closing_) return;
    if (later_.empty()) {
      wake_.wait(guard);
    } else {
      wake_.wait_until(guard, later_.begin()->first);
    }
  }
}

}  // namespace selvary::server
