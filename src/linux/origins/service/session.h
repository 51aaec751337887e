// One client: its connection, who it is, the folders it handed, and what waits
// to be sent to it. Its queue is bounded: a client that reads too slowly loses
// changes, counted and told with a Lost, and holds up no one.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "acting_as.h"
#include "change_watch.h"
#include "linux/origins/packets.h"
#include "linux/posix/unique_fd.h"

namespace origins {

struct HandedFolder {
  FolderKey key;
  linux_backend::UniqueFd dir;
};

class Session {
 public:
  static constexpr std::size_t kQueuedChanges = 4096;
  static constexpr std::size_t kQueuedBytes = 2 * 1024 * 1024;
  static constexpr std::size_t kFolders = 1 << 18;

  Session(linux_backend::UniqueFd socket, Credentials who) : socket_(std::move(socket)), who_(std::move(who)) {}

  int Fd() const { return socket_.Get(); }
  const Credentials& Who() const { return who_; }
  bool greeted = false;
  std::unordered_map<std::uint32_t, HandedFolder> folders;

  void QueueChange(const parsed::Change& change);
  void QueueWatched(const parsed::Watched& watched);
  // An overflow's span; one told for each run of them in the queue.
  void QueueUnknown(std::uint64_t sinceNs, std::uint64_t untilNs);

  enum class Flushed { Done, Blocked, Broken };
  Flushed Flush();
  bool Waiting() const { return !queue_.empty() || lost_ != 0; }

 private:
  struct Packet {
    std::string bytes;
    bool change = false;
  };
  void Push(std::string bytes, bool change);

  linux_backend::UniqueFd socket_;
  Credentials who_;
  std::deque<Packet> queue_;
  std::size_t changes_ = 0;
  std::size_t bytes_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t unknownSince_ = 0;
  bool unknownLast_ = false;
};

}  // namespace origins
