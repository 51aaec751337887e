#include "linux/system_log/send_budget.h"

#include <algorithm>

namespace linux_backend {

SendBudget::SendBudget(std::size_t records, std::chrono::milliseconds window, std::size_t full)
    : records_(std::max<std::size_t>(1, records)),
      singles_(records_ - std::max<std::size_t>(1, records_ / 5)),
      window_(window),
      spacing_(window_ / static_cast<long>(records_ - singles_)),
      full_(std::max<std::size_t>(1, full)) {}

void SendBudget::Forget(TimePoint now) {
  while (!sent_.empty() && sent_.front() + window_ <= now) sent_.pop_front();
}

SendBudget::Next SendBudget::Decide(TimePoint now, std::size_t waiting) {
  Forget(now);
  const std::size_t used = sent_.size();
  if (used >= records_) return {Take::kNothing, sent_.front() + window_};
  if (used < singles_) {
    // One record an entry, unless more wait than there are records left for them.
    return {waiting <= singles_ - used ? Take::kOne : Take::kMany, now};
  }
  // The last part of the budget: records of what waited, spaced so that it lasts
  // a window, or at once when a record's worth waits.
  if (sent_.empty() || waiting >= full_ || now >= sent_.back() + spacing_) {
    return {Take::kMany, now};
  }
  return {Take::kNothing, sent_.back() + spacing_};
}

void SendBudget::Spent(TimePoint now) {
  Forget(now);
  sent_.push_back(now);
}

}  // namespace linux_backend
