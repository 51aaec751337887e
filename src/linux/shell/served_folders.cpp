#include "linux/shell/served_folders.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace linux_backend {
namespace {

// What the tree asks of its reader process. Each message is its length (4 bytes)
// followed by that many bytes, the first of them the request.
enum Request : std::uint8_t {
  kInstance = 1,  // the inotify instance to watch with comes with it
  kWatch = 2,     // FolderRead, bornSince, the names joined by NULs -> a FolderLook
  kAsk = 3,       // a path -> nothing, once the file system has answered
};

template <typename T>
void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
bool Get(const std::string& in, std::size_t& at, T& value) {
  if (in.size() - at < sizeof value) return false;
  std::memcpy(&value, in.data() + at, sizeof value);
  at += sizeof value;
  return true;
}

std::string Framed(const std::string& body) {
  std::string out;
  Put(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, char* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, into + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One message; a descriptor that came with it lands in *passed.
bool ReadMessage(int fd, std::string& body, int* passed = nullptr) {
  std::uint32_t length = 0;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  iovec part{&length, sizeof length};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      int received = -1;
      std::memcpy(&received, CMSG_DATA(c), sizeof received);
      if (passed != nullptr) {
        *passed = received;
      } else {
        close(received);
      }
    }
  }
  if (static_cast<std::size_t>(n) < sizeof length &&
      !ReadAll(fd, reinterpret_cast<char*>(&length) + n, sizeof length - static_cast<std::size_t>(n)))
    return false;
  body.resize(length);
  return length == 0 || ReadAll(fd, body.data(), length);
}

std::string Encode(const FolderLook& look) {
  std::string out;
  Put(out, static_cast<std::int32_t>(look.wd));
  Put(out, static_cast<std::int32_t>(look.error));
  Put(out, look.changed);
  Put(out, look.modified);
  Put(out, static_cast<std::uint32_t>(look.items.size()));
  for (const FolderItem& item : look.items) {
    Put(out, static_cast<std::uint8_t>(item.folder));
    Put(out, item.born);
    Put(out, static_cast<std::uint32_t>(item.name.size()));
    out += item.name;
  }
  return out;
}

bool Decode(const std::string& in, FolderLook& look) {
  std::size_t at = 0;
  std::int32_t wd = 0, error = 0;
  std::uint32_t count = 0;
  if (!Get(in, at, wd) || !Get(in, at, error) || !Get(in, at, look.changed) ||
      !Get(in, at, look.modified) || !Get(in, at, count))
    return false;
  look.wd = wd;
  look.error = error;
  look.items.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    FolderItem item;
    std::uint8_t folder = 0;
    std::uint32_t size = 0;
    if (!Get(in, at, folder) || !Get(in, at, item.born) || !Get(in, at, size) ||
        in.size() - at < size)
      return false;
    item.folder = folder != 0;
    item.name.assign(in, at, size);
    at += size;
    look.items.push_back(std::move(item));
  }
  return true;
}

// The reader process: answers the tree's requests until the tree closes the socket.
// It runs in a child of a threaded process, so it uses nothing but the C library's
// allocator and system calls.
[[noreturn]] void ServeLooks(int socket) {
  UniqueFd instance;
  std::string request;
  for (;;) {
    int passed = -1;
    if (!ReadMessage(socket, request, &passed) || request.empty()) _exit(0);
    const std::uint8_t op = static_cast<std::uint8_t>(request[0]);
    if (op == kInstance) {
      instance.Reset(passed);
      continue;
    }
    if (passed >= 0) close(passed);
    std::string answer;
    if (op == kWatch) {
      std::size_t at = 1;
      std::uint8_t read = 0;
      std::int64_t bornSince = 0;
      if (!Get(request, at, read) || !Get(request, at, bornSince)) _exit(1);
      std::vector<std::string_view> names;
      const std::string_view rest = std::string_view(request).substr(at);
      for (std::size_t from = 0; from <= rest.size();) {
        const std::size_t end = std::min(rest.find('\0', from), rest.size());
        names.push_back(rest.substr(from, end - from));
        from = end + 1;
      }
      answer = Encode(LookAtFolder(instance.Get(), names, static_cast<FolderRead>(read), bornSince));
    } else if (op == kAsk) {
      const std::string path = request.substr(1);
      struct statfs ignored {};
      statfs(path.c_str(), &ignored);
    }
    if (!WriteAll(socket, Framed(answer))) _exit(0);
  }
}

}  // namespace

ServedFolders::~ServedFolders() { Cancel(); }

void ServedFolders::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // Wakes a thread waiting for an answer; the process finds the socket closed.
  if (socket_.Valid()) shutdown(socket_.Get(), SHUT_RDWR);
}

bool ServedFolders::Connect() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  UniqueFd ours(pair[0]), theirs(pair[1]);
  // Twice, so that the reader is nobody's child to wait for: it may outlive the
  // program, waiting in the kernel for a server that does not answer.
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (fork() != 0) _exit(0);
    prctl(PR_SET_NAME, kFolderReaderName, 0, 0, 0);
    // Only its socket: it holds nothing of the program's open (the display, the files).
    const int socket = theirs.Get() == 3 ? 3 : dup2(theirs.Get(), 3);
    if (socket != 3) _exit(1);
    close_range(4, ~0U, 0);
    ServeLooks(3);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  theirs.Reset();
  // The instance goes with the first message.
  std::string body(1, static_cast<char>(kInstance));
  const std::string framed = Framed(body);
  iovec part{const_cast<char*>(framed.data()), framed.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  const int instance = instance_.Get();
  std::memcpy(CMSG_DATA(c), &instance, sizeof instance);
  if (sendmsg(ours.Get(), &message, MSG_NOSIGNAL) != static_cast<ssize_t>(framed.size()))
    return false;
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  socket_ = std::move(ours);
  return true;
}

int ServedFolders::Reopen() {
  if (const int error = KernelFolders::Reopen(); error != 0) return error;
  // A new process for the new instance: the old one goes when its socket closes.
  {
    std::lock_guard lock(mutex_);
    socket_.Reset();
  }
  return Connect() ? 0 : EIO;
}

bool ServedFolders::Exchange(const std::string& request, std::string& answer) {
  // One try again with a new process, should the last one have gone.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int socket;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return false;
      socket = socket_.Get();
    }
    if (socket >= 0 && WriteAll(socket, Framed(request)) && ReadMessage(socket, answer)) return true;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return false;
      socket_.Reset();
    }
    if (!instance_.Valid() || !Connect()) return false;
  }
  return false;
}

FolderLook ServedFolders::Watch(const std::vector<std::string_view>& names, FolderRead read,
                                std::int64_t bornSince) {
  std::string request(1, static_cast<char>(kWatch));
  Put(request, static_cast<std::uint8_t>(read));
  Put(request, bornSince);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) request += '\0';
    request.append(names[i]);
  }
  FolderLook look;
  std::string answer;
  if (!Exchange(request, answer) || !Decode(answer, look)) {
    look = FolderLook{};
    look.error = EIO;
  }
  return look;
}

void ServedFolders::Ask(const std::string& path) {
  std::string answer;
  Exchange(std::string(1, static_cast<char>(kAsk)) + path, answer);
}

}  // namespace linux_backend
