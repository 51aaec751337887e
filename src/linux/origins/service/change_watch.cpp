/*
 * Runs one fanotify group that reports directory changes by folder handle and entry name, with a
 * pidfd for the acting process. Start creates the group, Mark and Unmark add or remove a folder's
 * inode mark, and ReadSome turns each queued event into a RawChange handed to a callback. KeyOf
 * and the event records build the same string key from the file system id, handle type and handle
 * bytes. A folder's descriptor and the events about it can then be matched by plain string
 * equality.
 */
#include "change_watch.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstring>

namespace origins {
namespace {

FolderKey MakeKey(const void* fsid, int handleType, const void* handle, std::size_t handleBytes) {
  // The layout is the fsid, then the int handle type, then the handle's bytes. Both KeyOf and
  // ReadRecords build keys here, so equal folders give equal keys.
  FolderKey key(sizeof(__kernel_fsid_t) + sizeof handleType + handleBytes, '\0');
  std::memcpy(key.data(), fsid, sizeof(__kernel_fsid_t));
  std::memcpy(key.data() + sizeof(__kernel_fsid_t), &handleType, sizeof handleType);
  std::memcpy(key.data() + sizeof(__kernel_fsid_t) + sizeof handleType, handle, handleBytes);
  return key;
}

// One event's records: the folder and name, and the pidfd.
void ReadRecords(const fanotify_event_metadata* event, RawChange& change) {
  auto* at = reinterpret_cast<const char*>(event) + event->metadata_len;
  const auto* end = reinterpret_cast<const char*>(event) + event->event_len;
  while (at + sizeof(fanotify_event_info_header) <= end) {
    const auto* header = reinterpret_cast<const fanotify_event_info_header*>(at);
    // A record shorter than its own header, or one running past the event, ends the walk, and
    // whatever was read so far is kept.
    if (header->len < sizeof *header || at + header->len > end) return;
    if (header->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME ||
        header->info_type == FAN_EVENT_INFO_TYPE_DFID) {
      const auto* fid = reinterpret_cast<const fanotify_event_info_fid*>(at);
      const auto* handle = reinterpret_cast<const file_handle*>(fid->handle);
      change.folder = MakeKey(&fid->fsid, handle->handle_type, handle->f_handle, handle->handle_bytes);
      if (header->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME) {
        const char* name = reinterpret_cast<const char*>(handle->f_handle) + handle->handle_bytes;
        // The name follows the handle's bytes, and strnlen is bounded by the record's end, so a
        // missing terminator cannot run past the record.
        change.name.assign(name, strnlen(name, static_cast<std::size_t>(at + header->len - name)));
        // A change to the folder itself, as inotify tells it: no name.
        if (change.name == ".") change.name.clear();
      }
    } else if (header->info_type == FAN_EVENT_INFO_TYPE_PIDFD) {
      const auto* pidfd = reinterpret_cast<const fanotify_event_info_pidfd*>(at);
      // A negative value means no pidfd was made for the process. A valid one is owned by the
      // RawChange and closed with it.
      if (pidfd->pidfd >= 0) change.pidfd.Reset(pidfd->pidfd);
    }
    at += header->len;
  }
}

}  // namespace

const std::uint64_t ChangeWatch::kMask = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO |
                                         FAN_ATTRIB | FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ONDIR |
                                         FAN_EVENT_ON_CHILD;

FolderKey KeyOf(int dirFd) {
  struct statfs fileSystem {};
  if (::fstatfs(dirFd, &fileSystem) != 0) return {};
  alignas(file_handle) char storage[sizeof(file_handle) + MAX_HANDLE_SZ];
  auto* handle = reinterpret_cast<file_handle*>(storage);
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mountId = 0;
  if (::name_to_handle_at(dirFd, "", handle, &mountId, AT_EMPTY_PATH) != 0) return {};
  return MakeKey(&fileSystem.f_fsid, handle->handle_type, handle->f_handle, handle->handle_bytes);
}

bool ChangeWatch::Start() {
  // FAN_UNLIMITED_MARKS: a mark per folder every client watches, which the
  // per-user limit was not sized for; the queue keeps its limit.
  fanotify_.Reset(::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK |
                                      FAN_REPORT_DFID_NAME | FAN_REPORT_PIDFD | FAN_UNLIMITED_MARKS,
                                  O_RDONLY | O_CLOEXEC));
  return fanotify_.Valid();
}

int ChangeWatch::Mark(int dirFd) {
  if (::fanotify_mark(fanotify_.Get(), FAN_MARK_ADD, kMask, dirFd, nullptr) == 0) return 0;
  return errno;
}

void ChangeWatch::Unmark(int dirFd) {
  ::fanotify_mark(fanotify_.Get(), FAN_MARK_REMOVE, kMask, dirFd, nullptr);
}

bool ChangeWatch::ReadSome(const std::function<void(RawChange&)>& each) {
  alignas(fanotify_event_metadata) char buffer[64 * 1024];
  const ssize_t size = ::read(fanotify_.Get(), buffer, sizeof buffer);
  // With FAN_NONBLOCK an empty queue makes read return -1. One call reads at most 64 KiB, so the
  // caller repeats until this returns false.
  if (size <= 0) return false;
  auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
  for (ssize_t left = size; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
    RawChange change;
    change.overflow = (event->mask & FAN_Q_OVERFLOW) != 0;
    change.mask = static_cast<std::uint32_t>(event->mask);
    change.pid = event->pid;
    // An overflow event carries no records, so folder and name stay empty.
    if (!change.overflow) ReadRecords(event, change);
    each(change);
  }
  return true;
}

}  // namespace origins
