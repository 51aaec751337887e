#include "linux/shell/served_folders.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "linux/shell/reader_messages.h"

namespace linux_backend {
namespace {

// The folder of the running program.
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string whole(path, static_cast<std::size_t>(n));
  return whole.substr(0, whole.rfind('/'));
}

// Installed, the reader lies in the program's libexec folder, found from the
// program's own folder wherever the package put both; in the build tree, a
// program built there uses the reader built beside it.
std::string FindReader() {
  const std::string folder = ProgramFolder();
  const std::string built = SHELLWATCH_BUILD_DIR;
  if (folder == built || folder.compare(0, built.size() + 1, built + "/") == 0)
    return SHELLWATCH_BUILT_READER;
  return folder + "/" + SHELLWATCH_READER_FROM_BINDIR;
}

// posix_spawn's file actions and attributes, for as long as the object lives.
class SpawnSetup {
 public:
  SpawnSetup() {
    error_ = posix_spawn_file_actions_init(&actions_);
    if (error_ != 0) return;
    error_ = posix_spawnattr_init(&attributes_);
    if (error_ != 0) posix_spawn_file_actions_destroy(&actions_);
  }
  ~SpawnSetup() {
    if (error_ != 0) return;
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  int Error() const { return error_; }
  posix_spawn_file_actions_t* Actions() { return &actions_; }
  posix_spawnattr_t* Attributes() { return &attributes_; }

 private:
  int error_ = 0;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// The reader's descriptors: /dev/null as 0-2, the socket and the instance, and
// nothing else, in /, its signals as a new program has them.
int Prepare(SpawnSetup& setup, int socket, int instance) {
  posix_spawn_file_actions_t* const actions = setup.Actions();
  int error = setup.Error();
  const auto then = [&error](auto step) {
    if (error == 0) error = step();
  };
  then([&] { return posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0); });
  then([&] { return posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0); });
  then([&] { return posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0); });
  then([&] { return posix_spawn_file_actions_adddup2(actions, socket, kReaderSocket); });
  then([&] { return posix_spawn_file_actions_adddup2(actions, instance, kReaderInstance); });
  // Whatever else a library left open without O_CLOEXEC is closed; should that
  // fail, the start fails.
  then([&] { return posix_spawn_file_actions_addclosefrom_np(actions, kReaderInstance + 1); });
  then([&] { return posix_spawn_file_actions_addchdir_np(actions, "/"); });
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  then([&] { return posix_spawnattr_setsigmask(setup.Attributes(), &none); });
  then([&] { return posix_spawnattr_setsigdefault(setup.Attributes(), &all); });
  then([&] {
    return posix_spawnattr_setflags(setup.Attributes(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  });
  return error;
}

// Starts the reader with the socket and the instance, with no environment; 0 or
// an errno.
int SpawnReader(const std::string& program, int socket, int instance) {
  // Above the numbers they go to, so that placing one never overwrites the other.
  const UniqueFd high(fcntl(socket, F_DUPFD_CLOEXEC, kReaderInstance + 1));
  const UniqueFd highInstance(fcntl(instance, F_DUPFD_CLOEXEC, kReaderInstance + 1));
  if (!high.Valid() || !highInstance.Valid()) return errno;
  SpawnSetup setup;
  if (const int error = Prepare(setup, high.Get(), highInstance.Get()); error != 0) return error;
  pid_t child = -1;
  char* const argv[] = {const_cast<char*>(kFolderReaderName), nullptr};
  char* const environment[] = {nullptr};
  if (const int error =
          posix_spawn(&child, program.c_str(), setup.Actions(), setup.Attributes(), argv, environment);
      error != 0)
    return error;
  // The first process hands the reading to a child of its own and ends at once.
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : EIO;
}

}  // namespace

ServedFolders::~ServedFolders() { Cancel(); }

void ServedFolders::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // Wakes a thread waiting for an answer; the process finds the socket closed.
  if (socket_.Valid()) shutdown(socket_.Get(), SHUT_RDWR);
}

bool ServedFolders::Connect() {
  static const std::string reader = FindReader();
  {
    // A tree let go starts no reader on its way out.
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  UniqueFd ours(pair[0]), theirs(pair[1]);
  if (SpawnReader(reader, theirs.Get(), instance_.Get()) != 0) return false;
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  socket_ = std::move(ours);
  return true;
}

int ServedFolders::Reopen() {
  if (const int error = KernelFolders::Reopen(); error != 0) return error;
  // A new process for the new instance: the old one goes when its socket closes.
  {
    std::lock_guard lock(mutex_);
    socket_.Reset();
  }
  if (Connect()) return 0;
  // An instance nobody adds watches to would pass for a running tree with nothing
  // watched, never set up again: without a reader the tree has no instance either,
  // and is tried again as one that has none.
  instance_.Reset();
  return EIO;
}

bool ServedFolders::Exchange(const std::string& request, std::string& answer) {
  // One try again with a new process, should the last one have gone.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int socket;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return false;
      socket = socket_.Get();
    }
    if (socket >= 0 && SendMessage(socket, request) && ReceiveMessage(socket, answer)) return true;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return false;
      socket_.Reset();
    }
    if (!instance_.Valid() || !Connect()) return false;
  }
  return false;
}

FolderLook ServedFolders::Watch(const std::vector<std::string_view>& names, FolderRead read,
                                std::int64_t bornSince) {
  FolderLook look;
  std::string answer;
  if (!Exchange(EncodeWatch(names, read, bornSince), answer) || !DecodeLook(answer, look)) {
    look = FolderLook{};
    look.error = EIO;
  }
  return look;
}

void ServedFolders::Ask(const std::string& path) {
  std::string answer;
  Exchange(std::string(1, static_cast<char>(kReaderAsk)) + path, answer);
}

}  // namespace linux_backend
