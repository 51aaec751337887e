#include "linux/system_log/send_budget.h"

#include <algorithm>

namespace linux_backend {

SendBudget::SendBudget(std::size_t records, std::size_t singles, std::chrono::milliseconds window,
                       std::size_t full)
    : records_(std::max<std::size_t>(1, records)),
      singles_(singles),
      window_(window),
      spacing_(window_ / static_cast<long>(records_)),
      full_(std::max<std::size_t>(1, full)) {}

void SendBudget::Forget(TimePoint now) {
  while (!sent_.empty() && sent_.front().at + window_ <= now) {
    entriesSent_ -= sent_.front().entries;
    sent_.pop_front();
  }
}

SendBudget::Next SendBudget::Decide(TimePoint now, std::size_t waiting) {
  Forget(now);
  if (sent_.size() >= records_) return {Take::kNothing, sent_.front().at + window_};
  if (entriesSent_ + waiting <= singles_) return {Take::kOne, now};
  // A burst: what waited goes together, spaced so that the budget lasts the
  // window, or at once when a record's worth waits.
  if (sent_.empty() || waiting >= full_ || now >= sent_.back().at + spacing_) {
    return {Take::kMany, now};
  }
  return {Take::kNothing, sent_.back().at + spacing_};
}

void SendBudget::Spent(TimePoint now, std::size_t entries) {
  Forget(now);
  sent_.push_back({now, entries});
  entriesSent_ += entries;
}

}  // namespace linux_backend
