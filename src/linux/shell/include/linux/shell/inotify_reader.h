// Walks the events queued on a non-blocking inotify descriptor, one read() at a
// time, so that every source parses the kernel's records in one place.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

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

}  // namespace linux_backend
