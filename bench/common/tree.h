// The benches' homes: folder trees, and the separate process that writes in them.
#pragma once

#include <sys/mman.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace bench {

// A new empty folder under /tmp, e.g. MakeHome("burst") → /tmp/shellwatch-burst-XXXXXX.
std::string MakeHome(const std::string& tag);
void RemoveAll(const std::string& path);

// The top and the folders below it, fanout to a folder, levels deep, named d0,
// d1, …: fanout + fanout² + … + fanout^levels folders. Listed in the program's
// walk order (depth first, by name), the top first.
std::vector<std::string> TreeFolders(const std::string& top, int levels, int fanout);
// Makes them; with fileInEach, one empty file "f" in every folder as well.
bool MakeTree(const std::vector<std::string>& folders, bool fileInEach);

// Memory shared with a child forked after it is made; never freed (a bench runs once).
template <typename T>
T* SharedArray(std::size_t count) {
  void* memory =
      mmap(nullptr, sizeof(T) * count, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : new (memory) T[count]();
}

// A child process that makes the changes, so that its work is neither the
// program's nor the peer's. It is forked before any thread exists and then
// runs one round of its job whenever told to.
class Writer {
 public:
  using Job = std::function<void(int round)>;
  ~Writer();
  bool Fork(Job job);
  void Go(int round);
  bool RoundDone(int round) const { return done_ != nullptr && done_->load() > round; }
  // Lets the child end and waits for it.
  void Finish();

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  std::atomic<int>* done_ = nullptr;
};

}  // namespace bench
