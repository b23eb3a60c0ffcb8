#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "selvary/position.hpp"

#include "clock.hpp"
#include "storage.hpp"

namespace selvary::server {

// A player's request about a match at a time; stored times only grow.
struct ActivityNote {
  std::int64_t matchId = 0;
  selvary::Side side = selvary::WHITE;
  Millis at = 0;
};

// In the caller's transaction, or as one of its own.
void storeActivity(Connection& connection, const ActivityNote& note);

// Stores the activity of polls on a thread of its own, all notes that arrive
// while one transaction commits going into the next, so that polls by many
// players cost one commit between them and no event loop waits for the
// database's single writer.
class ActivityRecorder {
 public:
  // Called on the recorder's thread once the note is committed (true) or
  // its transaction failed (false).
  using Stored = std::function<void(bool)>;

  explicit ActivityRecorder(Store& store);
  ~ActivityRecorder();  // stores what is queued, then ends
  ActivityRecorder(const ActivityRecorder&) = delete;
  ActivityRecorder& operator=(const ActivityRecorder&) = delete;

  void record(const ActivityNote& note, Stored stored);

 private:
  struct Pending {
    ActivityNote note;
    Stored stored;
  };
  void run();

  Store& store_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<Pending> queue_;
  bool closing_ = false;
  std::thread writer_;
};

}  // namespace selvary::server
