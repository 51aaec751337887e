/*
 * Client for the origins service over a Unix sequenced-packet socket. Connect opens the socket,
 * refuses any peer not running as root, then exchanges Hello packets and requires the service's
 * version to equal kVersion. Watch sends a folder number with an open directory descriptor passed
 * as SCM_RIGHTS, Unwatch sends the number alone, and Read drains incoming packets without
 * blocking, returning the next one that parses. closed_ marks a connection not yet verified or
 * already broken; Send refuses while it is set, and only a successful Connect clears it.
 */
#include "linux/origins/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace origins {

OriginsClient::OriginsClient(std::string socketPath) : path_(std::move(socketPath)) {}

bool OriginsClient::Connect(std::chrono::milliseconds answerWithin) {
  socket_.Reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // Marked closed until the peer is checked, so nothing is sent to an unverified socket.
  closed_ = true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the terminating NUL, which the zeroed address supplies.
  if (!socket_.Valid() || path_.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path_.data(), path_.size());
  if (::connect(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  // Only root can hold the capability the service needs: anyone else on this
  // path is not the service, and hears nothing of our folders.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(socket_.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != 0) {
    socket_.Reset();
    return false;
  }
  closed_ = false;
  // The Hello goes out and the answer must come within `answerWithin`; on either failure the
  // socket is dropped.
  if (!Send(Encode(parsed::Hello{})) || !AwaitHello(answerWithin)) {
    socket_.Reset();
    closed_ = true;
    return false;
  }
  return true;
}

bool OriginsClient::AwaitHello(std::chrono::milliseconds within) {
  pollfd ready{socket_.Get(), POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(within.count())) != 1) return false;
  std::vector<char> packet(kMaxPacket);
  // MSG_TRUNC makes recv report a packet's full length even when it exceeds the buffer, so a size
  // above kMaxPacket marks a truncated packet, which is refused.
  const ssize_t size = ::recv(socket_.Get(), packet.data(), packet.size(), MSG_TRUNC);
  if (size <= 0 || static_cast<std::size_t>(size) > packet.size()) return false;
  const auto hello = ParseHello(std::span<const char>(packet.data(), static_cast<std::size_t>(size)));
  return hello && hello->version == kVersion;
}

bool OriginsClient::Send(const std::string& packet, int passedFd) {
  if (!socket_.Valid() || closed_) return false;
  iovec part{const_cast<char*>(packet.data()), packet.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // Room for exactly one descriptor, aligned as cmsghdr requires; it is attached only when
  // passedFd is not negative.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (passedFd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &passedFd, sizeof passedFd);
  }
  // Requests are few and small: a full send buffer is waited out briefly.
  for (;;) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE rather than SIGPIPE.
    if (::sendmsg(socket_.Get(), &message, MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size())) {
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) break;
    pollfd writable{socket_.Get(), POLLOUT, 0};
    // Each wait for room lasts at most a second; a timeout or a poll error gives up.
    if (::poll(&writable, 1, 1000) != 1) break;
  }
  // Only a broken connection marks the client closed; other failures leave it usable.
  if (errno == EPIPE || errno == ECONNRESET) closed_ = true;
  return false;
}

bool OriginsClient::Watch(std::uint32_t folder, int dirFd) {
  // A negative descriptor would send the request with none attached, so it is refused.
  if (dirFd < 0) return false;
  return Send(Encode(parsed::Watch{folder}), dirFd);
}

// The send's result is not checked.
void OriginsClient::Unwatch(std::uint32_t folder) { Send(Encode(parsed::Unwatch{folder})); }

std::optional<Message> OriginsClient::Read() {
  std::vector<char> packet(kMaxPacket);
  while (socket_.Valid() && !closed_) {
    const ssize_t size =
        ::recv(socket_.Get(), packet.data(), packet.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (size < 0 && errno == EINTR) continue;
    // No packet waiting: the connection stays open.
    if (size < 0 && errno == EAGAIN) return std::nullopt;
    // 0 means the peer closed; any other error also ends the connection.
    if (size <= 0) {
      closed_ = true;
      return std::nullopt;
    }
    if (static_cast<std::size_t>(size) <= packet.size()) {
      auto message = ParseMessage(std::span<const char>(packet.data(), static_cast<std::size_t>(size)));
      if (message) return message;
    }
    // Truncated or unparseable packets are counted and skipped, and the loop reads the next one.
    ++badPackets_;
  }
  return std::nullopt;
}

}  // namespace origins
