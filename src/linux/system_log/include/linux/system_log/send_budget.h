// How many records may go to the log, and when: the log drops what comes faster
// than its rate limit allows without telling the sender, so the sender keeps to a
// budget of its own, well inside it.
//
// While the program is not busy (few entries in the last window, those sent and
// those waiting together), each entry is a record of its own. In a burst, one
// record takes every entry waiting; such records are spaced evenly over the
// window, or go at once when a record's worth waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace linux_backend {

class SendBudget {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // At most `records` records in any `window`; one entry a record while the
  // window's entries are no more than `singles`; `full` entries waiting are a
  // record's worth.
  SendBudget(std::size_t records, std::size_t singles, std::chrono::milliseconds window,
             std::size_t full);

  enum class Take { kOne, kMany, kNothing };
  struct Next {
    Take take = Take::kNothing;
    TimePoint at{};  // with kNothing: when to ask again
  };
  // What may go at `now` with `waiting` entries queued (at least one).
  Next Decide(TimePoint now, std::size_t waiting);
  // A record of `entries` entries went at `now`.
  void Spent(TimePoint now, std::size_t entries);

 private:
  struct Sent {
    TimePoint at;
    std::size_t entries;
  };
  void Forget(TimePoint now);

  std::size_t records_;
  std::size_t singles_;
  std::chrono::steady_clock::duration window_;
  std::chrono::steady_clock::duration spacing_;  // between records of many entries
  std::size_t full_;
  std::deque<Sent> sent_;        // within the last window, oldest first
  std::size_t entriesSent_ = 0;  // in sent_
};

}  // namespace linux_backend
