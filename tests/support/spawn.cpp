/*
 * Starts child processes with posix_spawnp and gathers their output. Spawn builds null-terminated
 * argument and environment arrays that point into its own string copies, puts the given
 * descriptors on the child's standard output and error, and returns the child's pid or -1.
 * SpawnWithPipes wraps it with two close-on-exec pipes and hands back their read ends, which
 * ReadAll drains to end of file and then closes.
 */
#include "test_support/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace test_support {
namespace {

// The pointers borrow each string's buffer, so texts must outlive the array and stay unresized;
// the trailing nullptr ends the array as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

pid_t Spawn(std::vector<std::string> args, int out, int err,
            const std::optional<std::vector<std::string>>& environment) {
  std::vector<char*> argv = Pointers(args);
  std::vector<std::string> variables = environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp = Pointers(variables);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  // A negative err leaves standard error as this process has it.
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                                  environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

Child SpawnWithPipes(std::vector<std::string> args,
                     const std::optional<std::vector<std::string>>& environment) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return {};
  }
  const pid_t pid = Spawn(std::move(args), out[1], err[1], environment);
  // The parent drops its write ends so that the reads see end of file once the child and its
  // copies are gone.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return {};
  }
  return {pid, out[0], err[0]};
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  // A read that returns 0 at end of file, or -1 on error, ends the loop.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace test_support
