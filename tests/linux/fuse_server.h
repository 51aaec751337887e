// The raw FUSE protocol (/dev/fuse) as the test's own file systems speak it: the
// mount, the thread that reads the kernel's requests, and the replies.
#pragma once

#include <linux/fuse.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace shellwatch_test {

// One request as the kernel sent it: the header, then the operation's arguments.
// It points into the bytes it was read from.
struct FuseRequest {
  fuse_in_header header{};
  const char* arguments = nullptr;
  std::size_t size = 0;  // of the arguments

  // The request in a message of n bytes, header first.
  static FuseRequest Of(const char* message, std::size_t n);

  template <typename T>
  T In() const {
    T value{};
    std::memcpy(&value, arguments, std::min(sizeof value, size));
    return value;
  }
  // The name that follows an argument block of `skip` bytes.
  std::string Name(std::size_t skip = 0) const;
  // The second name, after the first one's end, as RENAME has.
  std::string SecondName(std::size_t skip = 0) const;
};

// A file system mounted on a folder, whose requests a thread of its own hands to
// the handler, one at a time, until the object goes.
class FuseServer {
 public:
  static constexpr std::uint32_t kMaxWrite = 128 * 1024;
  using Handler = std::function<void(const FuseRequest&)>;

  // Mounts on folder, an empty folder that exists, as a file system of the given
  // name. Mounting needs the right to mount FUSE (root, or a user and mount
  // namespace of one's own).
  FuseServer(const std::string& folder, const std::string& name, Handler handler);
  // Ends the connection, so that whatever still waits for an answer fails at
  // once, then unmounts.
  ~FuseServer();
  FuseServer(const FuseServer&) = delete;
  FuseServer& operator=(const FuseServer&) = delete;

  bool Mounted() const { return device_ >= 0; }
  // Why it is not mounted.
  const std::string& WhyNot() const { return whyNot_; }

  // Answers a request; from any thread.
  void Reply(const FuseRequest& request, int error, const void* body = nullptr,
             std::size_t size = 0) const;
  template <typename T>
  void Reply(const FuseRequest& request, const T& body) const {
    Reply(request, 0, &body, sizeof body);
  }
  // Answers INIT with this side's version and limits.
  void ReplyInit(const FuseRequest& request) const;

 private:
  void Serve();

  std::string folder_;
  std::string whyNot_;
  Handler handler_;
  int device_ = -1;
  int stop_ = -1;  // an eventfd that ends the thread's reads
  std::thread thread_;
};

}  // namespace shellwatch_test
