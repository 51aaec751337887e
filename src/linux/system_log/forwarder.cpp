#include "linux/system_log/forwarder.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace linux_backend {

Forwarder::Forwarder(Wiring wiring) : state_(std::make_shared<State>(std::move(wiring))) {
  worker_ = std::thread([state = state_] { Run(state); });
  pthread_setname_np(worker_.native_handle(), kForwarderThreadName);
}

Forwarder::~Forwarder() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.closing = true;
  s.closeBy = std::chrono::steady_clock::now() + s.wiring.closeWithin;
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
  gap.missing += more.missing;
  gap.fromUs = std::min(gap.fromUs, more.fromUs);
  gap.untilUs = std::max(gap.untilUs, more.untilUs);
}

void Forwarder::Report(JournalFields fields) {
  State& s = *state_;
  const std::int64_t now = s.wiring.now();
  std::lock_guard lock(s.mutex);
  if (s.closing) return;
  if (s.queue.size() >= s.wiring.capacity) {
    // The dropped record's place is kept by a gap at the back, grown while the
    // queue stays full.
    const ForwardGap one{1, now, now};
    if (!s.queue.empty() && s.queue.back().IsGap()) {
      AddMissing(s.queue.back().gap, one);
    } else {
      s.queue.push_back(Item{{}, one, now});
    }
  } else {
    s.queue.push_back(Item{std::move(fields), {}, now});
  }
  s.wake.notify_one();
}

void Forwarder::Run(const std::shared_ptr<State>& state) {
  State& s = *state;
  std::unique_lock lock(s.mutex);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (s.closing) {
      if (s.queue.empty() || now >= s.closeBy) break;
    } else if (s.queue.empty() ||
               (s.refusing && s.queue.size() == 1 && s.queue.front().IsGap())) {
      // Idle: a log that refused is not tried again until a record waits; the
      // gap then goes before it.
      s.wake.wait(lock);
      continue;
    } else if (s.refusing && now < s.retryAt) {
      s.wake.wait_until(lock, s.retryAt);
      continue;
    }
    Item item = std::move(s.queue.front());
    s.queue.pop_front();
    const bool closingAtSend = s.closing;
    lock.unlock();
    const int result = s.wiring.send(item.IsGap() ? s.wiring.gapFields(item.gap) : item.fields);
    lock.lock();
    if (result >= 0) {
      s.refusing = false;
      continue;
    }
    // What was refused becomes a gap at the front, told before anything after it.
    const ForwardGap refused = item.IsGap() ? item.gap : ForwardGap{1, item.timeUs, item.timeUs};
    if (!s.queue.empty() && s.queue.front().IsGap()) {
      AddMissing(s.queue.front().gap, refused);
    } else {
      s.queue.push_front(Item{{}, refused, item.timeUs});
    }
    // A refusal of a try made after the close began ends it: the close is not
    // held up for the log, but it does try once.
    if (closingAtSend) break;
    s.refusing = true;
    s.retryAt = std::chrono::steady_clock::now() + s.wiring.retryEvery;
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
