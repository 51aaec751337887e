#include "linux/system_log/forwarder.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace linux_backend {

Forwarder::State::State(Wiring w)
    : wiring(std::move(w)),
      half(std::max(1.0, static_cast<double>(wiring.budget) / 2)),
      tokens(half),
      filledAt(Clock::now()) {}

Forwarder::Forwarder(Wiring wiring) : state_(std::make_shared<State>(std::move(wiring))) {
  worker_ = std::thread([state = state_] { Run(state); });
  pthread_setname_np(worker_.native_handle(), kForwarderThreadName);
}

Forwarder::~Forwarder() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.closing = true;
  s.closeBy = Clock::now() + s.wiring.closeWithin;
  s.wake.notify_all();
  // A little beyond the worker's own bound: it ends by itself unless the log holds it.
  const bool ended = s.ended.wait_for(lock, s.wiring.closeWithin + std::chrono::milliseconds(500),
                                      [&s] { return s.finished; });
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

void Forwarder::Refill(State& s, Clock::time_point now) {
  const double windows = std::chrono::duration<double>(now - s.filledAt) /
                         std::chrono::duration<double>(s.wiring.budgetWindow);
  s.tokens = std::min(s.half, s.tokens + windows * s.half);
  s.filledAt = now;
}

void Forwarder::Run(const std::shared_ptr<State>& state) {
  State& s = *state;
  std::unique_lock lock(s.mutex);
  for (;;) {
    const auto now = Clock::now();
    if (s.closing) {
      if (s.queue.empty()) break;
      if (now >= s.closeBy) {
        // Out of time: what is left is told as one gap, in one try, unless the
        // log has just refused.
        if (s.refusing) break;
        ForwardGap left;
        for (const Item& item : s.queue) {
          AddMissing(left, item.IsGap() ? item.gap : GapOf({&item.entry, 1}));
        }
        s.queue.clear();
        lock.unlock();
        s.wiring.send(s.wiring.gapFields(left));
        lock.lock();
        break;
      }
    } else if (s.queue.empty() || (s.refusing && s.queue.size() == 1 && s.queue.front().IsGap())) {
      // Idle: a log that refused is not tried again until a record waits; the
      // gap then goes before it.
      s.wake.wait(lock);
      continue;
    } else if (s.refusing && now < s.retryAt) {
      s.wake.wait_until(lock, s.retryAt);
      continue;
    }

    std::vector<WaitingEntry> taken;
    ForwardGap gap;
    JournalFields fields;
    const bool closingAtSend = s.closing;
    if (s.queue.front().IsGap()) {
      gap = s.queue.front().gap;
      s.queue.pop_front();
      lock.unlock();
      fields = s.wiring.gapFields(gap);
    } else {
      Refill(s, now);
      std::size_t waiting = 0;
      while (waiting < s.queue.size() && waiting < s.wiring.packMax && !s.queue[waiting].IsGap()) {
        ++waiting;
      }
      // One entry goes at once while the budget is more than half left and few
      // wait; a full record goes at once while any budget is left. Otherwise
      // records are spaced as the budget allows over a window, each taking what
      // came meanwhile; with no budget left, entries wait for the next.
      const bool one = waiting < s.wiring.packAt && s.tokens - 1 >= s.half / 2;
      Clock::time_point goAt = now;
      if (s.tokens < 1) {
        goAt = now + std::chrono::duration_cast<Clock::duration>((1 - s.tokens) / s.half *
                                                                 s.wiring.budgetWindow);
      } else if (!one && waiting < s.wiring.packMax) {
        goAt = s.sentAt + s.wiring.budgetWindow / std::max<std::size_t>(1, s.wiring.budget);
      }
      if (goAt > now) {
        s.wake.wait_until(lock, s.closing ? std::min(goAt, s.closeBy) : goAt);
        continue;
      }
      const std::size_t n = one ? 1 : waiting;
      taken.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        taken.push_back(std::move(s.queue.front().entry));
        s.queue.pop_front();
      }
      lock.unlock();
      ComposedRecord record = s.wiring.compose(taken);
      record.entries = std::clamp<std::size_t>(record.entries, 1, taken.size());
      fields = std::move(record.fields);
      if (record.entries < taken.size()) {
        // What did not fit goes back to the front, before anything reported since.
        lock.lock();
        for (std::size_t i = taken.size(); i-- > record.entries;) {
          s.queue.push_front(Item{std::move(taken[i]), {}});
        }
        lock.unlock();
        taken.resize(record.entries);
      }
      gap = GapOf(taken);
    }

    const int result = s.wiring.send(fields);
    lock.lock();
    if (result >= 0) {
      s.refusing = false;
      if (!taken.empty()) {
        s.tokens -= 1;
        s.sentAt = Clock::now();
      }
      continue;
    }
    // What was refused becomes a gap at the front, told before anything after it.
    if (!s.queue.empty() && s.queue.front().IsGap()) {
      AddMissing(s.queue.front().gap, gap);
    } else {
      s.queue.push_front(Item{{}, gap});
    }
    // A refusal of a try made after the close began ends it: the close is not
    // held up for the log, but it does try once.
    if (closingAtSend) break;
    s.refusing = true;
    s.retryAt = Clock::now() + s.wiring.retryEvery;
    // Once the close began, whoever would be told may be gone.
    if (!s.told && !s.closing) {
      s.told = true;
      if (s.wiring.refused) s.wiring.refused(result);
    }
  }
  s.finished = true;
  s.ended.notify_all();
}

}  // namespace linux_backend
