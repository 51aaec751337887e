// A process as /proc shows it: the inotify instances it holds and the threads
// that read the kernel for its shell. pid 0 is the calling process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

struct InotifyInstance {
  int fd = -1;
  long watches = 0;  // from the descriptor's fdinfo
};

// The inotify instances the process holds now; none when its descriptors
// cannot be read (it is gone, or not ours to look at).
std::vector<InotifyInstance> InotifyInstances(pid_t pid = 0);
// Watches held by all of them; -1 when the descriptors cannot be read.
long InotifyWatches(pid_t pid = 0);

// The thread ids of the process's threads that bear a name.
std::vector<pid_t> ThreadsNamed(const std::string& name, pid_t pid = 0);
// The thread ids of the process's change readers, found by the name the reader
// gives its thread.
std::vector<pid_t> ReaderThreads(pid_t pid = 0);

}  // namespace test_support
