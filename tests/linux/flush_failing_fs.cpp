#include "flush_failing_fs.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace shellwatch_test {
namespace {

constexpr std::uint32_t kMaxWrite = 128 * 1024;

// One request as the kernel sent it: the header, then the operation's arguments.
struct Request {
  fuse_in_header header{};
  const char* arguments = nullptr;
  std::size_t size = 0;  // of the arguments

  template <typename T>
  T In() const {
    T value{};
    std::memcpy(&value, arguments, std::min(sizeof value, size));
    return value;
  }
  // The name that follows an argument block of `skip` bytes.
  std::string Name(std::size_t skip = 0) const {
    return skip < size ? std::string(arguments + skip, strnlen(arguments + skip, size - skip)) : "";
  }
};

// The root folder's attributes when bytes is null, a file's otherwise.
fuse_attr Attributes(std::uint64_t id, const std::string* bytes) {
  fuse_attr attr{};
  attr.ino = id;
  attr.size = bytes ? bytes->size() : 0;
  attr.blocks = (attr.size + 511) / 512;
  attr.mode = bytes ? (S_IFREG | 0644) : (S_IFDIR | 0755);
  attr.nlink = bytes ? 1 : 2;
  attr.uid = getuid();
  attr.gid = getgid();
  attr.blksize = 4096;
  return attr;
}

fuse_entry_out Entry(std::uint64_t id, const std::string& bytes) {
  fuse_entry_out entry{};
  entry.nodeid = id;
  entry.attr = Attributes(id, &bytes);
  return entry;
}

}  // namespace

// Answers the kernel's requests on its own thread until the file system goes.
class FlushFailingFileSystem::Server {
 public:
  explicit Server(int device) : device_(device), thread_([this] { Serve(); }) {}
  ~Server() {
    thread_.join();
    close(device_);
  }

  std::atomic<bool> failFlushes{false};

 private:
  struct File {
    std::string name;
    std::string bytes;
  };

  void Serve();
  void Handle(const Request& request);
  void Reply(const Request& request, int error, const void* body = nullptr, std::size_t size = 0);
  template <typename T>
  void Reply(const Request& request, const T& body) {
    Reply(request, 0, &body, sizeof body);
  }

  void Init(const Request& request);
  void Attributes(const Request& request);
  void Lookup(const Request& request);
  void Create(const Request& request);
  void Open(const Request& request);
  void Read(const Request& request);
  void Write(const Request& request);
  void Unlink(const Request& request);

  File* Find(std::uint64_t id);
  std::uint64_t Named(const std::string& name) const;

  int device_;
  std::map<std::uint64_t, File> files_;  // by node id; the root folder (1) is not here
  std::uint64_t nextId_ = FUSE_ROOT_ID + 1;
  std::thread thread_;
};

void FlushFailingFileSystem::Server::Serve() {
  std::vector<char> buffer(kMaxWrite + 64 * 1024);
  for (;;) {
    const ssize_t n = read(device_, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == ENOENT)) continue;  // ENOENT: a request withdrawn
    // ENODEV: unmounted.
    if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;
    Request request;
    std::memcpy(&request.header, buffer.data(), sizeof request.header);
    request.arguments = buffer.data() + sizeof request.header;
    request.size = static_cast<std::size_t>(n) - sizeof request.header;
    Handle(request);
  }
}

void FlushFailingFileSystem::Server::Handle(const Request& request) {
  switch (request.header.opcode) {
    case FUSE_INIT:
      return Init(request);
    case FUSE_GETATTR:
    case FUSE_SETATTR:
      return Attributes(request);
    case FUSE_LOOKUP:
      return Lookup(request);
    case FUSE_CREATE:
      return Create(request);
    case FUSE_OPEN:
      return Open(request);
    case FUSE_READ:
      return Read(request);
    case FUSE_WRITE:
      return Write(request);
    case FUSE_UNLINK:
      return Unlink(request);
    case FUSE_FLUSH:
      return Reply(request, failFlushes ? EIO : 0);
    case FUSE_FSYNC:
    case FUSE_RELEASE:
      return Reply(request, 0);
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
      return;  // these take no answer
    default:
      return Reply(request, ENOSYS);
  }
}

void FlushFailingFileSystem::Server::Reply(const Request& request, int error, const void* body,
                                           std::size_t size) {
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

FlushFailingFileSystem::Server::File* FlushFailingFileSystem::Server::Find(std::uint64_t id) {
  auto found = files_.find(id);
  return found == files_.end() ? nullptr : &found->second;
}

std::uint64_t FlushFailingFileSystem::Server::Named(const std::string& name) const {
  for (const auto& [id, file] : files_) {
    if (file.name == name) return id;
  }
  return 0;
}

void FlushFailingFileSystem::Server::Init(const Request& request) {
  fuse_init_out out{};
  out.major = FUSE_KERNEL_VERSION;
  out.minor = FUSE_KERNEL_MINOR_VERSION;
  out.max_readahead = request.In<fuse_init_in>().max_readahead;
  out.max_write = kMaxWrite;
  out.time_gran = 1;
  Reply(request, out);
}

// GETATTR, and SETATTR, of which only a new size is kept.
void FlushFailingFileSystem::Server::Attributes(const Request& request) {
  const std::uint64_t id = request.header.nodeid;
  File* file = Find(id);
  if (id != FUSE_ROOT_ID && file == nullptr) return Reply(request, ENOENT);
  const auto in = request.In<fuse_setattr_in>();
  if (request.header.opcode == FUSE_SETATTR && file && (in.valid & FATTR_SIZE)) {
    file->bytes.resize(in.size);
  }
  fuse_attr_out out{};
  out.attr = shellwatch_test::Attributes(id, file ? &file->bytes : nullptr);
  Reply(request, out);
}

void FlushFailingFileSystem::Server::Lookup(const Request& request) {
  const std::uint64_t id = Named(request.Name());
  if (id == 0) return Reply(request, ENOENT);
  Reply(request, Entry(id, files_[id].bytes));
}

void FlushFailingFileSystem::Server::Create(const Request& request) {
  const std::string name = request.Name(sizeof(fuse_create_in));
  std::uint64_t id = Named(name);
  if (id == 0) files_[id = nextId_++] = File{name, {}};
  struct {
    fuse_entry_out entry;
    fuse_open_out open;
  } out{Entry(id, files_[id].bytes), {}};
  out.open.fh = id;
  Reply(request, out);
}

void FlushFailingFileSystem::Server::Open(const Request& request) {
  if (Find(request.header.nodeid) == nullptr) return Reply(request, ENOENT);
  fuse_open_out out{};
  out.fh = request.header.nodeid;
  Reply(request, out);
}

void FlushFailingFileSystem::Server::Read(const Request& request) {
  const File* file = Find(request.header.nodeid);
  if (file == nullptr) return Reply(request, ENOENT);
  const auto in = request.In<fuse_read_in>();
  const std::size_t from = std::min<std::size_t>(in.offset, file->bytes.size());
  const std::size_t size = std::min<std::size_t>(in.size, file->bytes.size() - from);
  Reply(request, 0, file->bytes.data() + from, size);
}

void FlushFailingFileSystem::Server::Write(const Request& request) {
  File* file = Find(request.header.nodeid);
  if (file == nullptr) return Reply(request, ENOENT);
  const auto in = request.In<fuse_write_in>();
  const std::size_t size = std::min<std::size_t>(in.size, request.size - sizeof in);
  if (file->bytes.size() < in.offset + size) file->bytes.resize(in.offset + size);
  std::memcpy(file->bytes.data() + in.offset, request.arguments + sizeof in, size);
  fuse_write_out out{};
  out.size = static_cast<std::uint32_t>(size);
  Reply(request, out);
}

void FlushFailingFileSystem::Server::Unlink(const Request& request) {
  const std::uint64_t id = Named(request.Name());
  if (id == 0) return Reply(request, ENOENT);
  files_.erase(id);
  Reply(request, 0);
}

FlushFailingFileSystem::FlushFailingFileSystem(const std::string& folder) : folder_(folder) {
  const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device < 0) {
    whyNot_ = "/dev/fuse: " + std::string(std::strerror(errno));
    return;
  }
  const std::string options = "fd=" + std::to_string(device) +
                              ",rootmode=40000,user_id=" + std::to_string(getuid()) +
                              ",group_id=" + std::to_string(getgid());
  if (mount("shellwatch-test", folder_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    whyNot_ = "mount fuse: " + std::string(std::strerror(errno));
    close(device);
    return;
  }
  server_ = std::make_unique<Server>(device);
}

FlushFailingFileSystem::~FlushFailingFileSystem() {
  if (!server_) return;
  // Unmounting ends the connection, and with it the server's reads.
  umount2(folder_.c_str(), MNT_DETACH);
  server_.reset();
}

void FlushFailingFileSystem::FailFlushes(bool fail) {
  if (server_) server_->failFlushes = fail;
}

}  // namespace shellwatch_test
