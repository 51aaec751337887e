// A client of the origins service: one connection, the folders it hands over,
// and the service's packets read as plain values. Not thread-safe: one owner
// drives it from its poll loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "linux/origins/packets.h"
#include "linux/posix/unique_fd.h"

namespace origins {

class OriginsClient {
 public:
  explicit OriginsClient(std::string socketPath = kDefaultSocket);

  // Connects, greets and waits for the service's greeting (the service may be
  // starting on its socket's first client). False when there is no service, it
  // is not root's, it speaks another version or it did not answer in time.
  bool Connect(std::chrono::milliseconds answerWithin = std::chrono::seconds(5));
  // For the caller's poll loop: readable when a packet waits or the service has gone.
  int Fd() const { return socket_.Get(); }

  // Hands the folder's descriptor (opened O_RDONLY | O_DIRECTORY) under the
  // caller's number for it; the service's Watched answer comes through Read().
  // The caller keeps its descriptor and may close it once this returns.
  bool Watch(std::uint32_t folder, int dirFd);
  void Unwatch(std::uint32_t folder);

  // The next packet, or nullopt when nothing more waits. Packets that do not add
  // up are skipped and counted, never returned.
  std::optional<Message> Read();

  // The service closed the connection, or it never opened.
  bool Closed() const { return closed_; }
  std::uint64_t BadPackets() const { return badPackets_; }

 private:
  bool Send(const std::string& packet, int passedFd = -1);
  bool AwaitHello(std::chrono::milliseconds within);

  std::string path_;
  linux_backend::UniqueFd socket_;
  bool closed_ = true;
  std::uint64_t badPackets_ = 0;
};

}  // namespace origins
