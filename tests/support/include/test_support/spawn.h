// Child processes: the program as a process, a peer, a bench's own helper.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace test_support {

// Starts a process (args[0] looked up on PATH unless it has a slash) with its
// standard output, and its standard error unless `err` is -1, going to the
// given descriptors, and with the given environment, or this process's; its
// pid, or -1 when it could not start.
pid_t Spawn(std::vector<std::string> args, int out, int err = -1,
            const std::optional<std::vector<std::string>>& environment = std::nullopt);

// A child whose output and errors come back through pipes; the caller closes them.
struct Child {
  pid_t pid = -1;
  int outFd = -1;
  int errFd = -1;
};
Child SpawnWithPipes(std::vector<std::string> args,
                     const std::optional<std::vector<std::string>>& environment = std::nullopt);

// Everything the descriptor gives until its end; then closes it.
std::string ReadAll(int fd);

}  // namespace test_support
