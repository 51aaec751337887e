// Walks the events queued on a non-blocking inotify descriptor, one read() at a
// time, so that every source parses the kernel's records in one place.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "linux/shell/waits.h"

namespace linux_backend {

enum class BatchResult {
  kRead,    // a batch was handed over; more may be queued
  kEmpty,   // nothing is queued
  kBroken,  // the descriptor failed: its watches are to be made again
};

// Reads one batch into buffer and hands each event to onEvent, which returns
// false to drop the rest of the batch.
template <std::size_t Size, typename OnEvent>
BatchResult ReadInotifyBatch(int fd, char (&buffer)[Size], OnEvent&& onEvent) {
  ssize_t length;
  do {
    length = read(fd, buffer, Size);
  } while (length < 0 && errno == EINTR);
  if (length < 0 && errno == EAGAIN) return BatchResult::kEmpty;
  // An inotify descriptor never reads as the end of a file.
  if (length <= 0) return BatchResult::kBroken;
  for (ssize_t offset = 0; offset < length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    if (!onEvent(*event)) break;
  }
  return BatchResult::kRead;
}


enum class DrainEnd {
  kEmpty,    // nothing is queued any more
  kStopped,  // the stop descriptor was raised: the rest stays queued
  kLeft,     // afterBatch ended the drain
};

// Reads the queue of the descriptor that descriptor() gives (it may change after a
// failed batch) a batch at a time until it is empty, looking at the stop
// descriptor before every read so that a flood cannot hold a close up.
// afterBatch(result) runs after every batch that was read or failed, and returns
// false to leave the rest queued.
template <std::size_t Size, typename Descriptor, typename OnEvent, typename AfterBatch>
DrainEnd DrainInotify(Descriptor&& descriptor, int stop, char (&buffer)[Size], OnEvent&& onEvent,
                      AfterBatch&& afterBatch) {
  for (;;) {
    if (Signalled(stop)) return DrainEnd::kStopped;
    const BatchResult result = ReadInotifyBatch(descriptor(), buffer, onEvent);
    if (result == BatchResult::kEmpty) return DrainEnd::kEmpty;
    if (!afterBatch(result)) return DrainEnd::kLeft;
  }
}

}  // namespace linux_backend
