// One watched tree, the home folder or a drive from its mount to its unmount, on a
// thread of its own: a file system that stops answering (a network share whose
// server is gone) stalls only the thread that touched it. The owner calls every
// public method; the tree's thread alone touches the tree, its inotify and its sink.
// Threads and ownership in full: docs/design-notes.md, "tree_watch.h".
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "linux/shell/change_sink.h"
#include "linux/shell/origin_folders.h"

namespace linux_backend {

class TreeWatch {
 public:
  // An access to the tree's file system that takes this long means it does not answer.
  static constexpr auto kNotAnsweringAfter = std::chrono::seconds(3);

  // top: the tree's top folder; what the set-up finds made at or after madeSince
  // (ns since the epoch, the file clock) is reported as made. inner: the tops of
  // other trees below this one, which it leaves to them. setUpUntil: until then
  // the set-up goes on without reading the queue (at the start, before the window
  // shows); a drive's tree watches its top folder first, then reads.
  struct Options {
    std::string top;
    bool recursive = true;
    bool drive = false;  // a drive, not the user's own folder
    // A file system served from elsewhere, looked at by a process of its own
    // (ServedFolders), and asked this often whether it answers while the tree has
    // nothing else to do.
    bool served = false;
    std::chrono::seconds askEvery{10};
    std::int64_t madeSince = 0;
    std::vector<std::string> inner;
    std::chrono::steady_clock::time_point setUpUntil{};
    // Where each folder watched is handed for the origins service; none when null.
    std::shared_ptr<OriginFolders> origins;
  };
  TreeWatch(Options options, ChangeSinks& sinks);
  ~TreeWatch();  // Stop(0)
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;

  const std::string& Top() const { return top_; }
  // Waits until the tree has watched what it watches before it reads (see Options),
  // or until `until`, whichever comes first.
  void AwaitStart(std::chrono::steady_clock::time_point until);

  // Readable when an access to the tree's file system has taken kNotAnsweringAfter.
  int NotAnsweringDescriptor() const;
  // After it was readable: true when the tree has just been found not answering.
  // It is set up again, and its loss recorded, once the access returns.
  bool TakeNotAnswering();

  // A file system was mounted on the folder at path in the tree, or taken off it.
  void Refresh(const std::string& path, std::int64_t madeSince);
  // Another tree begins at path below the top, or no longer does.
  void Exclude(const std::string& path);
  void Include(const std::string& path, std::int64_t madeSince);

  // Ends the thread. Waits for it at most `wait`; a thread still in the kernel is
  // let go, and whatever it would still have reported is lost: true then.
  bool Stop(std::chrono::milliseconds wait);
  // Asks the thread to end without waiting for it; Stop() then waits.
  void RequestStop();
  // The file system went: the thread reads what it reported before it went, until
  // the kernel has dropped the tree's watches or its queue stays empty, then ends.
  // It is waited for as long as it goes on reading; one whose file system does
  // not answer (kNotAnsweringAfter), or that reads nothing for kFinishIdle, is let
  // go. True when it was let go with reports unread.
  bool Finish();
  static constexpr auto kFinishIdle = std::chrono::seconds(10);

 private:
  struct Shared;
  std::string top_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace linux_backend
