#include "linux/system_log/forwarder.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace linux_backend {

namespace {

// How the log says a record is too large for one send: too many pieces for the
// kernel (EINVAL, E2BIG), or too many bytes (EMSGSIZE, ENOBUFS).
bool TooLarge(int error) {
  return error == -EINVAL || error == -E2BIG || error == -EMSGSIZE || error == -ENOBUFS;
}

}  // namespace

Forwarder::State::State(Wiring w)
    : wiring(std::move(w)),
      clock(*wiring.clock),
      budget(wiring.budget, wiring.singles, wiring.budgetWindow, wiring.packMax),
      packLimit(std::max<std::size_t>(1, wiring.packMax)) {}

Forwarder::Forwarder(Wiring wiring) : state_(std::make_shared<State>(std::move(wiring))) {
  worker_ = std::thread([state = state_] { Run(state); });
  pthread_setname_np(worker_.native_handle(), kForwarderThreadName);
}

Forwarder::~Forwarder() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.closing = true;
  s.closeBy = s.clock.Now() + s.wiring.closeWithin;
  s.wake.notify_all();
  // A little beyond the worker's own bound: it ends by itself unless the log holds it.
  const TimePoint giveUp = s.closeBy + std::chrono::milliseconds(500);
  while (!s.finished && s.clock.Now() < giveUp) s.clock.WaitUntil(lock, s.ended, giveUp);
  const bool ended = s.finished;
  lock.unlock();
  if (ended) {
    worker_.join();
  } else {
    worker_.detach();  // it holds the state it needs
  }
}

void Forwarder::AddMissing(ForwardGap& gap, const ForwardGap& more) {
  if (gap.missing == 0) {
    gap = more;
    return;
  }
  // The queue holds consecutive numbers, so two gaps that meet in it are one range.
  gap.missing += more.missing;
  gap.firstSeq = std::min(gap.firstSeq, more.firstSeq);
  gap.fromUs = std::min(gap.fromUs, more.fromUs);
  gap.untilUs = std::max(gap.untilUs, more.untilUs);
}

ForwardGap Forwarder::GapOf(std::span<const WaitingEntry> entries) {
  ForwardGap gap;
  for (const WaitingEntry& entry : entries) {
    AddMissing(gap, ForwardGap{1, entry.seq, entry.timeUs, entry.timeUs});
  }
  return gap;
}

void Forwarder::Report(platform::LogRecord record) {
  State& s = *state_;
  const std::int64_t now = s.wiring.now();
  std::lock_guard lock(s.mutex);
  if (s.closing) return;
  const std::uint64_t seq = ++s.lastSeq;
  if (s.queue.size() >= s.wiring.capacity) {
    // The dropped entry's place is kept by a gap at the back, grown while the
    // queue stays full.
    const ForwardGap one{1, seq, now, now};
    if (!s.queue.empty() && s.queue.back().IsGap()) {
      AddMissing(s.queue.back().gap, one);
    } else {
      s.queue.push_back(Item{{}, one});
    }
  } else {
    s.queue.push_back(Item{WaitingEntry{std::move(record), seq, now}, {}});
  }
  // The worker waits for a first entry, or for a record's worth during a burst.
  const std::size_t size = s.queue.size();
  if (size <= 2 || size % s.wiring.packMax == 0) s.wake.notify_one();
}

void Forwarder::PutBack(State& s, std::vector<WaitingEntry>& entries, std::size_t from) {
  // Before anything reported since, in their order.
  for (std::size_t i = entries.size(); i-- > from;) {
    s.queue.push_front(Item{std::move(entries[i]), {}});
  }
  entries.resize(from);
}

bool Forwarder::Take(State& s, TimePoint now, Outgoing& out, TimePoint& until) {
  out.closing = s.closing;
  if (s.queue.front().IsGap()) {
    out.gap = s.queue.front().gap;
    s.queue.pop_front();
    return true;
  }
  const SendBudget::Next next = s.budget.Decide(now, s.queue.size());
  if (next.take == SendBudget::Take::kNothing) {
    until = s.closing ? std::min(next.at, s.closeBy) : next.at;
    return false;
  }
  std::size_t n = 1;
  if (next.take == SendBudget::Take::kMany) {
    while (n < s.queue.size() && n < s.packLimit && !s.queue[n].IsGap()) ++n;
  }
  out.entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.entries.push_back(std::move(s.queue.front().entry));
    s.queue.pop_front();
  }
  return true;
}

void Forwarder::Compose(State& s, Outgoing& out) {
  if (out.entries.empty()) {
    out.fields = s.wiring.gapFields(out.gap);
    return;
  }
  ComposedRecord record = s.wiring.compose(out.entries);
  record.entries = std::clamp<std::size_t>(record.entries, 1, out.entries.size());
  out.fields = std::move(record.fields);
  if (record.entries < out.entries.size()) {
    std::lock_guard lock(s.mutex);
    PutBack(s, out.entries, record.entries);
  }
  out.gap = GapOf(out.entries);
}

bool Forwarder::Settle(State& s, Outgoing& out, int result) {
  if (result >= 0) {
    s.refusing = false;
    if (!out.entries.empty()) {
      s.budget.Spent(s.clock.Now(), out.entries.size());
      s.packLimit = std::max<std::size_t>(1, s.wiring.packMax);
    }
    return true;
  }
  if (out.entries.size() > 1 && TooLarge(result)) {
    // The log's limit on one record is below what was counted: the same entries
    // again, in smaller records. Nothing is lost and nobody need be told.
    s.packLimit = out.entries.size() / 2;
    PutBack(s, out.entries, 0);
    return true;
  }
  // What was refused becomes a gap at the front, told before anything after it.
  if (!s.queue.empty() && s.queue.front().IsGap()) {
    AddMissing(s.queue.front().gap, out.gap);
  } else {
    s.queue.push_front(Item{{}, out.gap});
  }
  // A refusal of a try made after the close began ends it: the close is not
  // held up for the log, but it does try once.
  if (out.closing) return false;
  s.refusing = true;
  s.retryAt = s.clock.Now() + s.wiring.retryEvery;
  // Once the close began, whoever would be told may be gone.
  if (!s.told && !s.closing) {
    s.told = true;
    if (s.wiring.refused) s.wiring.refused(result);
  }
  return true;
}

void Forwarder::TellLeftAsGap(State& s, std::unique_lock<std::mutex>& lock) {
  // Out of time at the close: what is left is told as one gap, in one try.
  ForwardGap left;
  for (const Item& item : s.queue) {
    AddMissing(left, item.IsGap() ? item.gap : GapOf({&item.entry, 1}));
  }
  s.queue.clear();
  lock.unlock();
  s.wiring.send(s.wiring.gapFields(left));
  lock.lock();
}

void Forwarder::Run(const std::shared_ptr<State>& state) {
  State& s = *state;
  std::unique_lock lock(s.mutex);
  for (;;) {
    const TimePoint now = s.clock.Now();
    if (s.closing && s.queue.empty()) break;
    if (s.closing && now >= s.closeBy) {
      // Unless the log has just refused: then it is not tried again.
      if (!s.refusing) TellLeftAsGap(s, lock);
      break;
    }
    if (!s.closing) {
      // Idle: a log that refused is not tried again until an entry waits; the
      // gap then goes before it.
      if (s.queue.empty() || (s.refusing && s.queue.size() == 1 && s.queue.front().IsGap())) {
        s.wake.wait(lock);
        continue;
      }
      if (s.refusing && now < s.retryAt) {
        s.clock.WaitUntil(lock, s.wake, s.retryAt);
        continue;
      }
    }
    Outgoing out;
    TimePoint until;
    if (!Take(s, now, out, until)) {
      s.clock.WaitUntil(lock, s.wake, until);
      continue;
    }
    lock.unlock();
    Compose(s, out);
    const int result = s.wiring.send(out.fields);
    lock.lock();
    if (!Settle(s, out, result)) break;
  }
  s.finished = true;
  s.ended.notify_all();
}

}  // namespace linux_backend
