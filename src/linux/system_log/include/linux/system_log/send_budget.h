// How many records may go to the log, and when: the log drops what comes faster
// than its rate limit allows without telling the sender, so the sender keeps to a
// budget of its own, well inside it.
//
// Each entry is a record of its own while the budget allows it. When the entries
// waiting are more than the records left for them, one record takes many; the
// last part of the budget is kept for such records, spaced over a window, so that
// a long burst is carried until the budget comes back.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace linux_backend {

class SendBudget {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // At most `records` records in any `window`; the last fifth of them only for
  // records of many entries. `full` entries waiting make a record of many entries
  // worth sending at once.
  SendBudget(std::size_t records, std::chrono::milliseconds window, std::size_t full);

  enum class Take { kOne, kMany, kNothing };
  struct Next {
    Take take = Take::kNothing;
    TimePoint at{};  // with kNothing: when to ask again
  };
  // What may go at `now` with `waiting` entries queued (at least one).
  Next Decide(TimePoint now, std::size_t waiting);
  // A record of entries went at `now`.
  void Spent(TimePoint now);

 private:
  void Forget(TimePoint now);

  std::size_t records_;
  std::size_t singles_;  // of records_, those that may hold one entry
  std::chrono::steady_clock::duration window_;
  std::chrono::steady_clock::duration spacing_;  // between records of the last part
  std::size_t full_;
  std::deque<TimePoint> sent_;  // within the last window, oldest first
};

}  // namespace linux_backend
