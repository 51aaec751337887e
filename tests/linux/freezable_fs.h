// A small file system of folders and files in memory, served over FUSE by a thread
// of the test, that can stop answering as a network share does whose server is
// gone: the kernel's requests are then held unanswered, and whoever made them
// waits in the kernel until it answers again or the connection ends.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace shellwatch_test {

class FreezableFileSystem {
 public:
  // Mounts on folder, an empty folder that exists, a file system that holds the
  // given folders (paths from its root, "a/b/c", parents made as needed) and no
  // files. Mounting needs the right to mount FUSE (root, or a user and mount
  // namespace of one's own).
  FreezableFileSystem(const std::string& folder, const std::vector<std::string>& folders);
  // Ends the connection, so that any request still held fails at once, and
  // unmounts.
  ~FreezableFileSystem();
  FreezableFileSystem(const FreezableFileSystem&) = delete;
  FreezableFileSystem& operator=(const FreezableFileSystem&) = delete;

  bool Mounted() const { return server_ != nullptr; }
  // Why it is not mounted.
  const std::string& WhyNot() const { return whyNot_; }

  // From now on every request is held, unanswered.
  void Freeze();
  // Answers what it held, in order, and goes on answering.
  void Thaw();
  // Freezes once it has answered n OPENDIR requests since the mount (at once when
  // it has already), so that a walk of the tree stops at a known point.
  void FreezeAfter(std::size_t n);
  // Freezes once it has answered the OPENDIR request of a folder of that name.
  void FreezeAfterOpening(const std::string& name);
  // Frozen with a request held that someone waits for: a client is stuck.
  bool Holding() const;

 private:
  class Server;

  std::string whyNot_;
  std::unique_ptr<Server> server_;
};

}  // namespace shellwatch_test
