#include "session.h"

#include <sys/socket.h>

#include <cerrno>

namespace origins {

void Session::Push(std::string bytes, bool change) {
  bytes_ += bytes.size();
  changes_ += change ? 1 : 0;
  queue_.push_back(Packet{std::move(bytes), change});
}

void Session::QueueChange(const parsed::Change& change) {
  auto bytes = Encode(change);
  if (!bytes || changes_ >= kQueuedChanges || bytes_ + bytes->size() > kQueuedBytes) {
    ++lost_;
    return;
  }
  // Room again after a loss: the Lost goes where the gap is.
  if (lost_ != 0) Push(Encode(parsed::Lost{std::exchange(lost_, 0)}), false);
  Push(std::move(*bytes), true);
  unknownLast_ = false;
}

void Session::QueueWatched(const parsed::Watched& watched) {
  // One answer a request, and requests are bounded by the folders a client may hand.
  Push(Encode(watched), false);
  unknownLast_ = false;
}

void Session::QueueUnknown(std::uint64_t sinceNs, std::uint64_t untilNs) {
  if (unknownLast_ && !queue_.empty()) {
    // One span for overflows with nothing told between them.
    bytes_ -= queue_.back().bytes.size();
    queue_.pop_back();
    sinceNs = unknownSince_;
  }
  Push(Encode(parsed::Unknown{sinceNs, untilNs}), false);
  unknownSince_ = sinceNs;
  unknownLast_ = true;
}

Session::Flushed Session::Flush() {
  while (!queue_.empty()) {
    const Packet& packet = queue_.front();
    const ssize_t sent = ::send(socket_.Get(), packet.bytes.data(), packet.bytes.size(),
                                MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == ENOBUFS)) return Flushed::Blocked;
    if (sent < 0) return Flushed::Broken;
    bytes_ -= packet.bytes.size();
    changes_ -= packet.change ? 1 : 0;
    queue_.pop_front();
  }
  unknownLast_ = false;
  // A loss with nothing after it yet is told once the queue has emptied.
  if (lost_ != 0) {
    const std::string lost = Encode(parsed::Lost{lost_});
    if (::send(socket_.Get(), lost.data(), lost.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
      return errno == EAGAIN ? Flushed::Blocked : Flushed::Broken;
    }
    lost_ = 0;
  }
  return Flushed::Done;
}

}  // namespace origins
