// A client of the origins service for scripts: connects, hands one folder, and
// waits for the change of one name in it, which it prints with its program.
//   origins_probe SOCKET FOLDER NAME
// Prints "watching" once the service has taken the folder, then
//   change NAME known=K pid=P uid=U comm=C exe=E
// and ends 0. Ends non-zero, saying why, when the service is not there, refuses
// the folder, goes away, or the change does not come within a minute.
#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

#include "linux/origins/client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFolder = 1;

int Fail(int status, const char* what) {
  std::fprintf(stderr, "origins_probe: %s\n", what);
  return status;
}

// The next packet, waiting for it until the deadline; nullopt when it passed or
// the service went away.
std::optional<origins::Message> Next(origins::OriginsClient& client, Clock::time_point deadline) {
  for (;;) {
    if (auto message = client.Read()) return message;
    if (client.Closed()) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{client.Fd(), POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(left.count()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail(2, "usage: origins_probe SOCKET FOLDER NAME");
  const std::string name = argv[3];
  origins::OriginsClient client(argv[1]);
  // The first client starts the service: its greeting may take a while.
  if (!client.Connect(std::chrono::seconds(30))) return Fail(3, "no service answered");
  const int folder = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return Fail(2, std::strerror(errno));
  if (!client.Watch(kFolder, folder)) return Fail(3, "the folder could not be sent");
  ::close(folder);

  const auto deadline = Clock::now() + std::chrono::minutes(1);
  bool watching = false;
  while (auto message = Next(client, deadline)) {
    if (const auto* watched = std::get_if<origins::parsed::Watched>(&*message)) {
      if (watched->error != 0) {
        std::fprintf(stderr, "origins_probe: the service refused the folder: %s\n",
                     std::strerror(watched->error));
        return 4;
      }
      watching = true;
      std::printf("watching\n");
      std::fflush(stdout);
    } else if (const auto* change = std::get_if<origins::parsed::Change>(&*message)) {
      if (change->name != name) continue;
      std::printf("change %s known=%d pid=%d uid=%u comm=%s exe=%s\n", change->name.c_str(),
                  static_cast<int>(change->known), change->pid, change->uid, change->comm.c_str(),
                  change->exe.c_str());
      return 0;
    }
  }
  if (client.Closed()) return Fail(5, "the service went away");
  return Fail(6, watching ? "no change of that name within a minute" : "the folder was not answered");
}
