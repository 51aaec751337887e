#include "fuse_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace shellwatch_test {

FuseRequest FuseRequest::Of(const char* message, std::size_t n) {
  FuseRequest request;
  std::memcpy(&request.header, message, sizeof request.header);
  request.arguments = message + sizeof request.header;
  request.size = n - sizeof request.header;
  return request;
}

std::string FuseRequest::Name(std::size_t skip) const {
  return skip < size ? std::string(arguments + skip, strnlen(arguments + skip, size - skip)) : "";
}

std::string FuseRequest::SecondName(std::size_t skip) const {
  return Name(skip + Name(skip).size() + 1);
}

FuseServer::FuseServer(const std::string& folder, const std::string& name, Handler handler)
    : folder_(folder), handler_(std::move(handler)) {
  // Not blocking: the thread waits in poll(), where the end of the object can reach it.
  const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (device < 0) {
    whyNot_ = "/dev/fuse: " + std::string(std::strerror(errno));
    return;
  }
  const std::string options = "fd=" + std::to_string(device) +
                              ",rootmode=40000,user_id=" + std::to_string(getuid()) +
                              ",group_id=" + std::to_string(getgid());
  if (mount(name.c_str(), folder_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    whyNot_ = "mount fuse: " + std::string(std::strerror(errno));
    close(device);
    return;
  }
  device_ = device;
  stop_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Serve(); });
}

FuseServer::~FuseServer() {
  if (device_ < 0) return;
  const std::uint64_t one = 1;
  (void)!write(stop_, &one, sizeof one);
  thread_.join();
  // The last descriptor of the connection gone, the kernel aborts it: every request
  // still waiting for an answer fails, and the folder can go.
  close(device_);
  close(stop_);
  umount2(folder_.c_str(), MNT_DETACH);
}

void FuseServer::Serve() {
  std::vector<char> buffer(kMaxWrite + 64 * 1024);
  for (;;) {
    pollfd waits[] = {{device_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    const ssize_t n = read(device_, buffer.data(), buffer.size());
    // EAGAIN: nothing after all; ENOENT: a request withdrawn.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
    // ENODEV: unmounted.
    if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;
    handler_(FuseRequest::Of(buffer.data(), static_cast<std::size_t>(n)));
  }
}

void FuseServer::Reply(const FuseRequest& request, int error, const void* body,
                       std::size_t size) const {
  fuse_out_header header{};
  header.len = static_cast<std::uint32_t>(sizeof header + size);
  header.error = -error;
  header.unique = request.header.unique;
  std::vector<char> message(sizeof header + size);
  std::memcpy(message.data(), &header, sizeof header);
  if (size != 0) std::memcpy(message.data() + sizeof header, body, size);
  // A request the kernel gave up on fails here with ENOENT; nothing is owed then.
  (void)!write(device_, message.data(), message.size());
}

void FuseServer::ReplyInit(const FuseRequest& request) const {
  fuse_init_out out{};
  out.major = FUSE_KERNEL_VERSION;
  out.minor = FUSE_KERNEL_MINOR_VERSION;
  out.max_readahead = request.In<fuse_init_in>().max_readahead;
  out.max_write = kMaxWrite;
  out.time_gran = 1;
  Reply(request, out);
}

}  // namespace shellwatch_test
