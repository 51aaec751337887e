// shell-drive: looks at the folders of one drive served from elsewhere (a network
// share, a FUSE server) for the tree that watches it, so that a server that stops
// answering holds up this process alone, which the program can leave behind where
// a thread stuck in a FUSE request would keep it from ending.
//
// The program starts it with its socket as descriptor 3 and the drive's inotify
// instance as 4, nothing else open but /dev/null as 0-2, and asks it over the
// socket (reader_messages.h) until it closes the socket.
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "linux/shell/kernel_folders.h"
#include "linux/shell/reader_messages.h"

namespace {

using namespace linux_backend;

// Answers the tree's requests until it closes the socket; the exit status says why it ended.
int Serve() {
  std::string request;
  for (;;) {
    if (!ReceiveMessage(kReaderSocket, request)) return 0;  // the tree let go of it
    if (request.empty()) return 1;
    std::string answer;
    const std::string_view body = std::string_view(request).substr(1);
    if (static_cast<std::uint8_t>(request[0]) == kReaderWatch) {
      WatchRequest watch;
      if (!DecodeWatch(body, watch)) return 1;
      const std::vector<std::string_view> names(watch.names.begin(), watch.names.end());
      answer = EncodeLook(LookAtFolder(kReaderInstance, names, watch.read, watch.bornSince));
    } else if (static_cast<std::uint8_t>(request[0]) == kReaderAsk) {
      const std::string path(body);
      struct statfs ignored {};
      statfs(path.c_str(), &ignored);
    } else {
      return 1;
    }
    if (!SendMessage(kReaderSocket, answer)) return 0;
  }
}

}  // namespace

int main() {
  if (fcntl(kReaderSocket, F_GETFD) < 0 || fcntl(kReaderInstance, F_GETFD) < 0) {
    std::fputs("shell-drive: started by shellwatch for a drive, not by hand\n", stderr);
    return 2;
  }
  // Nobody's child to wait for: it may outlive the program, waiting in the kernel
  // for a server that does not answer. The program waits for this first process.
  const pid_t reader = fork();
  if (reader < 0) return 1;
  if (reader > 0) return 0;
  return Serve();
}
