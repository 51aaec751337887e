// Stops the program's change reader threads where they are, as a machine too busy
// to run them would, until the object goes: meanwhile the kernel's queues fill and
// nothing reaches the window. The event loop must not run while they are frozen.
#pragma once

namespace shellwatch_test {

class FrozenReaders {
 public:
  FrozenReaders();
  // The threads that bear this name instead.
  explicit FrozenReaders(const char* threadName);
  ~FrozenReaders();
  FrozenReaders(const FrozenReaders&) = delete;
  FrozenReaders& operator=(const FrozenReaders&) = delete;

 private:
  int frozen_ = 0;
};

}  // namespace shellwatch_test
