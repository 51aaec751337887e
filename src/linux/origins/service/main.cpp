// shellwatch-origins: tells each shellwatch which program made the changes in
// the folders it handed over, as much as that user may know. Started by
// systemd on its socket's first client; --socket binds a socket of its own.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capabilities.h"
#include "linux/posix/unique_fd.h"
#include "server.h"

namespace {

using linux_backend::UniqueFd;

struct Options {
  std::string socketPath;
  long idleSeconds = 60;
};

constexpr char kUsage[] =
    "usage: shellwatch-origins [--socket PATH] [--idle-exit SECONDS]\n"
    "  --socket PATH         listen on PATH (a socket of its own) instead of systemd's\n"
    "  --idle-exit SECONDS   end after SECONDS without a client (default 60; 0: never)\n";

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--socket" && i + 1 < argc) {
      options.socketPath = argv[++i];
    } else if (option == "--idle-exit" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      options.idleSeconds = std::strtol(argv[++i], &end, 10);
      if (errno != 0 || *end != '\0' || options.idleSeconds < 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// systemd's socket (ListenSequentialPacket=), checked to be one.
UniqueFd FromSystemd() {
  if (sd_listen_fds(1) != 1) return {};
  if (sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_SEQPACKET, 1, nullptr, 0) <= 0) return {};
  return UniqueFd(SD_LISTEN_FDS_START);
}

UniqueFd Bind(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return {};
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // A socket left by an earlier run goes; anything else at the path stays.
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) ::unlink(path.c_str());
  if (!socket.Valid() ||
      ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0666) != 0 || ::listen(socket.Get(), 64) != 0) {
    return {};
  }
  return socket;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  UniqueFd listener = options.socketPath.empty() ? FromSystemd() : Bind(options.socketPath);
  if (!listener.Valid()) {
    std::fprintf(stderr, "shellwatch-origins: no socket to listen on (%s): %s\n",
                 options.socketPath.empty() ? "none from systemd" : options.socketPath.c_str(),
                 std::strerror(errno));
    return 1;
  }
  if (!origins::KeepOnlyWhatTheServiceNeeds()) {
    std::fputs("shellwatch-origins: needs CAP_SYS_ADMIN, CAP_SETUID and CAP_SETGID\n", stderr);
    return 1;
  }
  origins::Server server(std::move(listener), std::chrono::seconds(options.idleSeconds));
  if (!server.Start()) return 1;
  server.Run();
  return 0;
}
