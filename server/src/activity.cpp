#include "activity.hpp"

#include <chrono>
#include <iostream>
#include <optional>

namespace selvary::server {

namespace {

constexpr auto COMMIT_SPACING = std::chrono::microseconds(500);

}  // namespace

void storeActivity(Connection& connection, const ActivityNote& note) {
  // max keeps the time from going back when notes arrive out of order: with 2000 stored, a note at
  // 1500 changes nothing.
  connection
      .query(note.side == selvary::WHITE ? "UPDATE matches SET white_active = max(white_active, ?) WHERE id = ?"
                                         : "UPDATE matches SET black_active = max(black_active, ?) WHERE id = ?")
      .bind(1, note.at)
      .bind(2, note.matchId)
      .run();
}

ActivityRecorder::ActivityRecorder(Store& store) : store_(store), writer_([this] { run(); }) {}

ActivityRecorder::~ActivityRecorder() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void ActivityRecorder::record(const ActivityNote& note, Stored stored) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back({note, std::move(stored)});
  }
  wake_.notify_one();
}

void ActivityRecorder::run() {
  // Opened at the first batch, inside its error handling: a database that
  // cannot be written then fails that batch instead of ending the process.
  std::optional<Store::Lease> connection;
  std::vector<Pending> batch;
  auto lastCommit = std::chrono::steady_clock::time_point();
  for (;;) {
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      // Every commit makes each connection of the server read its pages
      // anew, so under load commits are spaced; an idle server commits at once.
      wake_.wait_until(guard, lastCommit + COMMIT_SPACING, [this] { return closing_; });
      batch.swap(queue_);
    }
    bool stored = true;
    try {
      if (!connection) connection.emplace(store_.connect());
      WriteTransaction transaction(store_, **connection);
      for (const auto& pending : batch) storeActivity(**connection, pending.note);
      transaction.commit();
    } catch (const std::exception& error) {
      std::cerr << "selvary-server: " << error.what() << '\n';
      stored = false;
    }
    lastCommit = std::chrono::steady_clock::now();
    for (auto& pending : batch) pending.stored(stored);
    batch.clear();
  }
}

}  // namespace selvary::server
