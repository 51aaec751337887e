// A small file system in memory, served over FUSE by a thread of the test, whose
// flush (what the kernel asks when a descriptor is closed) can be made to fail.
// A network file system fails a close the same way when the server refuses data
// it had taken. Files live in its root folder only.
#pragma once

#include <memory>
#include <string>

namespace shellwatch_test {

class FlushFailingFileSystem {
 public:
  // Mounts the file system on folder, an empty folder that exists. Mounting needs
  // the right to mount FUSE (a user and mount namespace of one's own will do).
  explicit FlushFailingFileSystem(const std::string& folder);
  ~FlushFailingFileSystem();
  FlushFailingFileSystem(const FlushFailingFileSystem&) = delete;
  FlushFailingFileSystem& operator=(const FlushFailingFileSystem&) = delete;

  bool Mounted() const { return server_ != nullptr; }
  // Why it is not mounted.
  const std::string& WhyNot() const { return whyNot_; }
  // From now on every close of a file here fails with EIO, or no longer does.
  void FailFlushes(bool fail);

 private:
  class Server;

  std::string whyNot_;
  std::unique_ptr<Server> server_;
};

}  // namespace shellwatch_test
