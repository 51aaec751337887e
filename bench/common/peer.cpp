/*
 * Runs inotifywait as a child process whose standard output and standard error come back through
 * two close-on-exec pipes. A reader thread, marked as the bench's own so that its CPU is not
 * charged to the program, polls both pipes, joins their bytes into whole lines and counts each
 * output line by its first event name. Standard-error lines set the time the watches were
 * established or become the last error. Other threads read these results through atomics and a
 * mutex. Stop ends the child first, so the reader sees end of file and can be joined.
 */
#include "peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "measure.h"

namespace bench {
namespace {

// The program's mask (src/linux/shell/kernel_folders.cpp): create, delete,
// moved_from, moved_to, attrib, modify, close_write.
constexpr const char* kEvents[] = {"create", "delete", "moved_from", "moved_to",
                                   "attrib", "modify", "close_write"};

// Indexed by PeerEvent, in the same order. EventOf stops before "other", so that entry is only
// ever a name for printing and never matches a line.
constexpr std::array<std::string_view, static_cast<int>(PeerEvent::kCount)> kNames{
    "CREATE", "DELETE",      "MOVED_FROM", "MOVED_TO", "ATTRIB",
    "MODIFY", "CLOSE_WRITE", "Q_OVERFLOW", "other"};

// Only the first of the comma-joined names counts: for "CREATE,ISDIR" it is "CREATE", which gives
// kCreate. Any name not in the list gives kOther.
PeerEvent EventOf(std::string_view first) {
  for (int i = 0; i < static_cast<int>(PeerEvent::kOther); ++i) {
    if (kNames[i] == first) return static_cast<PeerEvent>(i);
  }
  return PeerEvent::kOther;
}

}  // namespace

std::string_view PeerEventName(PeerEvent event) { return kNames[static_cast<int>(event)]; }

Peer::~Peer() { Stop(); }

bool Peer::Start(const std::string& folder, bool quiet, LineHandler onLine) {
  onLine_ = std::move(onLine);
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
  std::vector<std::string> args{"inotifywait", "-m", "-r"};
  if (quiet) args.push_back("-q");
  // Each event is passed as its own pair, giving "-e create -e delete …".
  for (const char* event : kEvents) args.insert(args.end(), {"-e", event});
  args.insert(args.end(), {"--format", "%e %w%f", folder});
  pid_ = Spawn(std::move(args), out[1], err[1]);
  // The parent drops its write ends at once. Once the child exits, no writer is left, and the
  // reader sees end of file on both pipes.
  close(out[1]);
  close(err[1]);
  if (pid_ < 0) {
    close(out[0]);
    close(err[0]);
    return false;
  }
  // From here on the reader thread owns the read ends and closes them.
  reader_ = std::thread([this, o = out[0], e = err[0]] { Read(o, e); });
  return true;
}

void Peer::Read(int out, int err) {
  HelperThread helper;
  // One unfinished line per pipe (0 is standard output, 1 is standard error), so that a line split
  // across two reads is handled only once it is whole.
  std::string pending[2];
  std::vector<char> buffer(1 << 16);
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open = 2;
  while (open > 0 && poll(fds, 2, -1) >= 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        Consume(pending[i], std::string_view(buffer.data(), static_cast<std::size_t>(n)), i == 1);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  ended_ = true;
}

void Peer::Consume(std::string& pending, std::string_view data, bool isErr) {
  // Every line that came in this one read is given the same time.
  const std::int64_t now = NowNs();
  pending.append(data);
  std::size_t start = 0;
  for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string_view line(pending.data() + start, end - start);
    if (isErr) {
      // The last error is written under the mutex because WhyNotReady reads it from another
      // thread.
      if (line.find("Watches established") != std::string_view::npos) {
        establishedNs_ = now;
      } else if (!line.empty()) {
        std::lock_guard lock(errorMutex_);
        lastError_ = line;
      }
      continue;
    }
    // A line with no space counts by its whole text and passes an empty path.
    const std::size_t space = line.find(' ');
    const std::string_view events = line.substr(0, space);
    const PeerEvent event = EventOf(events.substr(0, events.find(',')));
    ++counts_[static_cast<int>(event)];
    lastLineNs_ = now;
    ++lines_;
    if (onLine_) {
      onLine_(event, space == std::string_view::npos ? std::string_view() : line.substr(space + 1),
              now);
    }
  }
  // Keeps only the tail after the last newline, for the next read to finish.
  pending.erase(0, start);
}

std::string Peer::WhyNotReady() const {
  std::lock_guard lock(errorMutex_);
  return std::string(ended_ ? "it ended" : "no line came") +
         (lastError_.empty() ? std::string() : "; it said: " + lastError_);
}

bool Peer::WaitUntilReady(int timeoutMs, const std::string& markerFolder) {
  const std::string marker = markerFolder + "/" + std::string(kMarkerName);
  // The timeout counts only the sleeps, so the real wait can run longer.
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    // Lines caused by the marker itself are counted in Lines() and Count() like any other lines.
    if (establishedNs_ != 0 || lines_ != 0) return true;
    if (ended_) return false;
    if (!markerFolder.empty()) {
      close(open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      unlink(marker.c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void Peer::Stop() {
  if (pid_ > 0) {
    // Reaping the child closes the last write ends. This makes the join below return. Setting pid_
    // to -1 lets the destructor call Stop again without effect.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
}

}  // namespace bench
