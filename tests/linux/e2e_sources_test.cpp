// The shell's other sources, and what happens when a source fails: a lost kernel
// queue, a failed descriptor, a folder that cannot be watched, the associations.
// GIO before Qt: Qt's keywords clash with names in GIO's headers.
#include <gio/gio.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "frozen_readers.h"
#include "platform/shell_events.h"
#include "running_program.h"

namespace shellwatch_test {
namespace {

namespace fs = std::filesystem;

std::string DesktopName(const std::string& home) { return fs::path(home).filename().string(); }

// How many events one inotify instance queues before it loses the rest; -1 when
// the system does not say.
long QueuedEventsLimit() {
  long limit = -1;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  return limit;
}

TEST(KernelQueue, LostEventsGiveUpdateDirForTheDesktopAndWatchesComeBack) {
  // Each empty file made is two events: its creation and the close of its writing.
  constexpr int kFiles = 20000;
  constexpr long kEvents = 2L * kFiles;
  const long limit = QueuedEventsLimit();
  if (limit >= kEvents) {
    GTEST_SKIP() << "the kernel queues " << limit
                 << " events (fs.inotify.max_queued_events): " << kFiles << " files made are "
                 << kEvents
                 << " events, which it holds without losing any; the test needs a limit below "
                 << kEvents;
  }
  TempFolder home;
  fs::create_directories(home / "flood");
  fs::create_directories(home / "deep/er");
  RunningProgram program(home.Path());
  const std::string updateDir =
      ItemEntry(platform::SHCNE_UPDATEDIR, {{DesktopName(home.Path()), home.Path()}});
  {
    // The reader is frozen while more changes are made than the kernel queues.
    FrozenReaders frozen;
    for (int i = 0; i < kFiles; ++i) MakeEmptyFile(home / ("flood/f" + std::to_string(i)));
  }
  ASSERT_TRUE(WaitUntil([&] { return program.Count(updateDir) == 1; }, std::chrono::minutes(2)));
  // Rebuilt: a change deep in an old folder is seen again.
  MakeEmptyFile(home / "deep/er/after.txt");
  const std::string after =
      ItemEntry(platform::SHCNE_CREATE, {{"after.txt", home.Path() + "/deep/er/after.txt"}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(after) == 1; }));
  const std::vector<std::string> entries = program.EntryTexts();
  EXPECT_EQ(entries.back(), after);
  EXPECT_EQ(program.Count(updateDir), 1u);
}

// The inotify descriptor of this process with the most watches: the reader's
// file-system source.
int BusiestInotifyDescriptor() {
  const std::vector<test_support::InotifyInstance> instances = InotifyInstances();
  const auto busiest =
      std::max_element(instances.begin(), instances.end(),
                       [](const auto& a, const auto& b) { return a.watches < b.watches; });
  return busiest == instances.end() || busiest->watches == 0 ? -1 : busiest->fd;
}

TEST(KernelQueue, AFailedDescriptorIsReplacedAndTheWatchesComeBack) {
  TempFolder home;
  fs::create_directories(home / "deep/er");
  RunningProgram program(home.Path());
  const int fd = BusiestInotifyDescriptor();
  ASSERT_GE(fd, 0);
  {
    // A change wakes the reader; before it reads, its descriptor becomes one that
    // reads nothing, and the change is lost with the old one.
    FrozenReaders frozen;
    MakeEmptyFile(home / "lost.txt");
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(dup3(null, fd, O_CLOEXEC), fd);
    close(null);
  }
  const std::string updateDir =
      ItemEntry(platform::SHCNE_UPDATEDIR, {{DesktopName(home.Path()), home.Path()}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(updateDir) == 1; })) << program.View();
  MakeEmptyFile(home / "deep/er/after.txt");
  const std::string after =
      ItemEntry(platform::SHCNE_CREATE, {{"after.txt", home.Path() + "/deep/er/after.txt"}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(after) == 1; })) << program.View();
  EXPECT_EQ(program.EntryTexts(), (std::vector{updateDir, after}));
  EXPECT_TRUE(ShownBoxes().empty());
}

// Without the capabilities that let root read any folder, for the calling thread
// and the threads it starts; restored when the object goes.
class WithoutReadingAnyFolder {
 public:
  WithoutReadingAnyFolder() {
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, lowered);
  }
  ~WithoutReadingAnyFolder() { syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

TEST(RefusedFolders, AreToldOnceForEachReasonAndEverythingElseStaysWatched) {
  TempFolder home;
  for (const char* name : {"locked", "sealed"}) {
    fs::create_directories(home / name);
    chmod((home / name).c_str(), 0);
  }
  ShownBoxes().clear();
  {
    WithoutReadingAnyFolder lowered;
    RunningProgram program(home.Path());
    ASSERT_TRUE(WaitUntil([] { return !ShownBoxes().empty(); }));
    const std::string& box = ShownBoxes().front();
    EXPECT_NE(box.find("Cannot watch the folder " + home.Path() + "/locked: Permission denied"),
              std::string::npos)
        << box;
    MakeEmptyFile(home / "seen.txt");
    const std::string seen =
        ItemEntry(platform::SHCNE_CREATE, {{"seen.txt", home.Path() + "/seen.txt"}});
    ASSERT_TRUE(WaitUntil([&] { return program.Count(seen) == 1; })) << program.View();
    EXPECT_EQ(ShownBoxes().size(), 1u) << "the second folder refused for the same reason";
  }
  for (const char* name : {"locked", "sealed"}) chmod((home / name).c_str(), 0755);
  ShownBoxes().clear();
}

struct AssociationCase {
  const char* name;
  std::function<void(const std::string& home)> change;
};

const AssociationCase kAssociationCases[] = {
    {"MimeappsListWritten",
     [](const std::string& home) {
       WriteFile(home + "/.config/mimeapps.list",
                 "[Default Applications]\ntext/plain=editor.desktop\n");
     }},
    {"DesktopSpecificMimeappsListReplaced",
     [](const std::string& home) {
       WriteFile(home + "/.config/gnome-mimeapps.list.tmp", "[Default Applications]\n");
       fs::rename(home + "/.config/gnome-mimeapps.list.tmp", home + "/.config/gnome-mimeapps.list");
     }},
    {"DesktopFileInApplicationsFolderMadeJustNow",
     [](const std::string& home) {
       fs::create_directories(home + "/.local/share/applications");
       WriteFile(home + "/.local/share/applications/editor.desktop",
                 "[Desktop Entry]\nType=Application\n");
     }},
};

void PrintTo(const AssociationCase& c, std::ostream* out) { *out << c.name; }

class Associations : public ::testing::TestWithParam<AssociationCase> {};

TEST_P(Associations, ChangeGivesAssocChangedWithoutItems) {
  TempFolder home;
  fs::create_directories(home / ".config");
  RunningProgram program(home.Path());
  GetParam().change(home.Path());
  const std::string assoc = TitleOnlyEntry(platform::SHCNE_ASSOCCHANGED);
  ASSERT_TRUE(WaitUntil([&] { return program.Count(assoc) >= 1; })) << program.View();
}

INSTANTIATE_TEST_SUITE_P(Linux, Associations, ::testing::ValuesIn(kAssociationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Samba writes a share to a temporary file, then renames it into place.
void WriteUserShare(const std::string& folder, const std::string& name, const std::string& path) {
  WriteFile(folder + "/:tmp" + name, "#VERSION 2\npath=" + path +
                                         "\ncomment=\nusershare_acl=S-1-1-0:R,\nguest_ok=n\n"
                                         "sharename=" +
                                         name + "\n");
  fs::rename(folder + "/:tmp" + name, folder + "/" + name);
}

TEST(Shares, UsersharesComeAndGoAndAnUnreadableShareIsToldOnce) {
  TempFolder home;
  TempFolder shares("usershares");
  // What is there at the start is not news.
  WriteUserShare(shares.Path(), "old", home / "Old");
  ShownBoxes().clear();
  RunningProgram program(home.Path(), {}, [&](auto&, auto& options) {
    options.system.gvfs.clear();
    options.system.userShares = shares.Path();
  });
  const std::vector<std::string> expected = {
      ItemEntry(platform::SHCNE_NETSHARE, {{"Public", home / "Public"}}),
      ItemEntry(platform::SHCNE_NETUNSHARE, {{"Public", home / "Public"}}),
      ItemEntry(platform::SHCNE_NETSHARE, {{"Docs", home / "Docs"}}),
      ItemEntry(platform::SHCNE_NETUNSHARE, {{"Old", home / "Old"}}),
  };
  const std::vector<std::function<void()>> steps = {
      [&] { WriteUserShare(shares.Path(), "public", home / "Public"); },
      [&] { fs::remove(shares / "public"); },
      [&] {
        fs::create_directory(shares / "broken");  // a share file that cannot be read
        WriteUserShare(shares.Path(), "docs", home / "Docs");
      },
      [&] { fs::remove(shares / "old"); },
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i]();
    ASSERT_TRUE(WaitUntil([&] { return program.EntryCount() == i + 1; })) << program.View();
    EXPECT_EQ(program.EntryTexts().back(), expected[i]);
  }
  // Told once, however often the folder is read again.
  ASSERT_EQ(ShownBoxes().size(), 1u);
  EXPECT_EQ(ShownBoxes()[0], "Cannot read " + (shares / "broken") +
                                 ": Is a directory.\n\nThe shares it describes are not "
                                 "recorded; everything else stays watched.");
  EXPECT_EQ(program.EntryTexts(), expected);
  ShownBoxes().clear();
}

// Outside the sambashare group a user may not read Samba's usershare folder
// (mode 1770), nor a share file written only for its owner: that is no failure.
struct UnreadableSharesCase {
  const char* name;
  // Takes the right to read away; the folder holds the share "old" then.
  std::function<void(const std::string& shares)> lock;
  bool sharesSeen;  // whether the shares readable in the folder are reported
};

const UnreadableSharesCase kUnreadableSharesCases[] = {
    {"FolderOfAGroupTheUserIsNotIn",
     [](const std::string& shares) {
       ASSERT_EQ(chown(shares.c_str(), 65534, 65534), 0);
       ASSERT_EQ(chmod(shares.c_str(), 01770), 0);
     },
     false},
    {"FolderWithNoRights", [](const std::string& shares) { chmod(shares.c_str(), 0); }, false},
    {"ShareFileWithNoRights",
     [](const std::string& shares) {
       WriteUserShare(shares, "locked", "/srv/locked");
       chmod((shares + "/locked").c_str(), 0);
     },
     true},
};

void PrintTo(const UnreadableSharesCase& c, std::ostream* out) { *out << c.name; }

class UnreadableShares : public ::testing::TestWithParam<UnreadableSharesCase> {};

TEST_P(UnreadableShares, AreNoTroubleAndTheRestIsRecorded) {
  TempFolder home;
  TempFolder shares("usershares");
  WriteUserShare(shares.Path(), "old", home / "Old");
  GetParam().lock(shares.Path());
  ShownBoxes().clear();
  {
    // Root reads any folder: this user may not, as one outside the group.
    WithoutReadingAnyFolder lowered;
    RunningProgram program(home.Path(), {}, [&](auto&, auto& options) {
      options.system.gvfs.clear();
      options.system.userShares = shares.Path();
    });
    if (GetParam().sharesSeen) {
      // Another made after the start, locked before it is renamed into place.
      WriteFile(shares / ":tmplate", "#VERSION 2\npath=/srv/late\nsharename=late\n");
      chmod((shares / ":tmplate").c_str(), 0);
      fs::rename(shares / ":tmplate", shares / "late");
      fs::remove(shares / "old");
      const std::string unshared = ItemEntry(platform::SHCNE_NETUNSHARE, {{"Old", home / "Old"}});
      ASSERT_TRUE(WaitUntil([&] { return program.Count(unshared) == 1; })) << program.View();
    }
    // A trouble told would come before this change, which the reader reads after.
    MakeEmptyFile(home / "seen.txt");
    const std::string seen =
        ItemEntry(platform::SHCNE_CREATE, {{"seen.txt", home.Path() + "/seen.txt"}});
    ASSERT_TRUE(WaitUntil([&] { return program.Count(seen) == 1; })) << program.View();
    EXPECT_EQ(program.EntryCount(), GetParam().sharesSeen ? 2u : 1u) << program.View();
  }
  chmod(shares.Path().c_str(), 0755);
  EXPECT_TRUE(ShownBoxes().empty()) << ShownBoxes().front();
  ShownBoxes().clear();
}

INSTANTIATE_TEST_SUITE_P(Linux, UnreadableShares, ::testing::ValuesIn(kUnreadableSharesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether every one of the threads waits in poll() with no time limit: asleep
// until the kernel has something, however long that takes.
bool AsleepWithoutTimeLimit(const std::vector<pid_t>& threads) {
  if (threads.empty()) return false;
  for (const pid_t tid : threads) {
    // The system call's number and arguments; poll() is 7, its third the time limit.
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number, fds, count;
    unsigned long long limit = 0;
    if (!(syscall >> number >> fds >> count >> std::hex >> limit)) return false;
    // An int of -1, whatever the register's upper half holds.
    if (number != "7" || (limit & 0xffffffffu) != 0xffffffffu) return false;
  }
  return true;
}

bool ReadersAsleepWithoutTimeLimit() {
  return AsleepWithoutTimeLimit(test_support::ReaderThreads());
}

TEST(Shares, AUsershareFolderMadeLaterIsWatchedWithoutLookingForIt) {
  TempFolder home;
  TempFolder above("samba");
  const std::string shares = above / "lib/samba/usershares";
  ShownBoxes().clear();
  RunningProgram program(home.Path(), {}, [&](auto&, auto& options) {
    options.system.gvfs.clear();
    options.system.userShares = shares;
  });
  // Samba not installed: nothing to tell, nothing to look at every few seconds.
  ASSERT_TRUE(WaitUntil(ReadersAsleepWithoutTimeLimit)) << "a reader wakes on a timer";
  fs::create_directories(above / "lib/samba");
  fs::create_directory(shares);
  WriteUserShare(shares, "public", home / "Public");
  const std::string shared = ItemEntry(platform::SHCNE_NETSHARE, {{"Public", home / "Public"}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(shared) == 1; })) << program.View();
  fs::remove(shares + "/public");
  const std::string unshared = ItemEntry(platform::SHCNE_NETUNSHARE, {{"Public", home / "Public"}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(unshared) == 1; })) << program.View();
  EXPECT_EQ(program.EntryTexts(), (std::vector{shared, unshared}));
  EXPECT_TRUE(ShownBoxes().empty());
}

// Whether GIO's VFS in this process is GVfs's daemon one: a session bus with GVfs.
// GIO chooses once per process.
bool GvfsDaemonIsGiosVfs() {
  return std::string(G_OBJECT_TYPE_NAME(g_vfs_get_default())) == "GDaemonVfs";
}

const char kNoBusForGvfs[] =
    "GVfs's daemon is GIO's VFS in this process (a session bus with GVfs on it), and so "
    "its mounts come from GIO: run without a session bus (DBUS_SESSION_BUS_ADDRESS unset, "
    "as ctest runs each test in a process of its own)";

TEST(GvfsShares, WithoutGvfsDaemonItsFolderIsReadForMounts) {
  if (GvfsDaemonIsGiosVfs()) GTEST_SKIP() << kNoBusForGvfs;
  TempFolder home;
  TempFolder gvfs("gvfs");
  // What is there at the start is not news.
  fs::create_directories(gvfs / "sftp-host=old");
  ShownBoxes().clear();
  RunningProgram program(home.Path(), {}, [&](auto&, auto& options) {
    options.system.gvfs = gvfs.Path();
    options.system.userShares.clear();
  });
  const std::string share = "smb-share:server=nas,share=music";
  const std::vector<std::string> expected = {
      ItemEntry(platform::SHCNE_DRIVEADDGUI, {{share, gvfs / share}}),
      ItemEntry(platform::SHCNE_DRIVEREMOVED, {{share, gvfs / share}}),
      ItemEntry(platform::SHCNE_DRIVEREMOVED, {{"sftp-host=old", gvfs / "sftp-host=old"}}),
  };
  const std::vector<std::function<void()>> steps = {
      [&] { fs::create_directory(gvfs / share); },
      [&] { fs::remove(gvfs / share); },
      [&] { fs::remove(gvfs / "sftp-host=old"); },
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i]();
    ASSERT_TRUE(WaitUntil([&] { return program.EntryCount() == i + 1; })) << program.View();
    EXPECT_EQ(program.EntryTexts().back(), expected[i]);
  }
  EXPECT_EQ(program.EntryTexts(), expected);
  EXPECT_TRUE(ShownBoxes().empty());
}

// Without GVfs at all its folder is not there: nothing is looked at until it is
// made, and then it is read as above.
TEST(GvfsShares, WithoutGvfsDaemonAFolderNotThereIsWaitedForAsleep) {
  if (GvfsDaemonIsGiosVfs()) GTEST_SKIP() << kNoBusForGvfs;
  TempFolder home;
  TempFolder above("above");
  // Not even the runtime folder is there yet.
  const std::string gvfs = above / "run/user/1000/gvfs";
  RunningProgram program(home.Path(), {}, [&](auto&, auto& options) {
    options.system.gvfs = gvfs;
    options.system.userShares.clear();
  });
  ASSERT_TRUE(WaitUntil([] {
    return AsleepWithoutTimeLimit(test_support::ThreadsNamed(linux_backend::kGvfsFolderThreadName));
  })) << "the folder's reader wakes on a timer while the folder is not there";
  const std::string share = "sftp-host=nas";
  fs::create_directories(gvfs + "/" + share);
  const std::string mounted = ItemEntry(platform::SHCNE_DRIVEADDGUI, {{share, gvfs + "/" + share}});
  ASSERT_TRUE(WaitUntil([&] { return program.Count(mounted) == 1; })) << program.View();
  EXPECT_EQ(program.EntryTexts(), std::vector<std::string>{mounted});
}

// A hung FUSE folder holds the thread that reads it in the kernel; a close goes
// on without it, and the thread ends once it is free.
TEST(GvfsShares, ACloseDoesNotWaitForTheFolderReadingThreadWhileItIsStuck) {
  if (GvfsDaemonIsGiosVfs()) GTEST_SKIP() << kNoBusForGvfs;
  TempFolder home;
  TempFolder gvfs("gvfs");
  auto program = std::make_unique<RunningProgram>(
      home.Path(), "", [&](auto&, auto& options) { options.system.gvfs = gvfs.Path(); });
  ASSERT_EQ(test_support::ThreadsNamed(linux_backend::kGvfsFolderThreadName).size(), 1u);
  std::mutex mutex;
  std::condition_variable changed;
  bool frozen = false;
  bool closed = false;
  bool freedByDeadline = false;
  std::thread holder([&] {
    FrozenReaders stuck(linux_backend::kGvfsFolderThreadName);
    std::unique_lock lock(mutex);
    frozen = true;
    changed.notify_all();
    // A close that waited for the thread would wait until here.
    freedByDeadline = !changed.wait_for(lock, std::chrono::seconds(20), [&] { return closed; });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return frozen; });
  }
  program.reset();
  {
    std::lock_guard lock(mutex);
    closed = true;
  }
  changed.notify_all();
  holder.join();
  EXPECT_FALSE(freedByDeadline) << "the close waited for the stuck thread";
  EXPECT_TRUE(WaitUntil(
      [] { return test_support::ThreadsNamed(linux_backend::kGvfsFolderThreadName).empty(); }));
}

// Whether a file system is mounted on path, as this process's mount table says.
bool MountedOn(const std::string& path) {
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point && point == path) return true;
  }
  return false;
}

std::string UriEscaped(const std::string& text) {
  char* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string result(escaped);
  g_free(escaped);
  return result;
}

// Mounts (or with "-u" unmounts) a tar file through GVfs's archive backend.
int GioMount(const std::string& option, const std::string& tar) {
  // A mount's root names the archive's own URI escaped once more.
  const std::string uri = option.empty()
                              ? "archive://" + UriEscaped("file://" + tar)
                              : "archive://" + UriEscaped(UriEscaped("file://" + tar)) + "/";
  return Shell("gio mount " + option + " '" + uri + "'");
}

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The one name in folder beside those before, once there is just one: gvfsd-fuse
// may list a mount a little after `gio mount` returned or GIO told the program.
// Empty when none came in time.
std::string NewNameIn(const std::string& folder, const std::set<std::string>& before) {
  std::string added;
  WaitUntil([&] {
    std::set<std::string> now = NamesIn(folder);
    for (const std::string& name : before) now.erase(name);
    if (now.size() == 1) added = *now.begin();
    return now.size() == 1;
  });
  return added;
}

// Reads what an inotify instance has queued; whether anything was.
bool AnyEvent(int fd) {
  alignas(inotify_event) char buffer[4096];
  bool any = false;
  while (read(fd, buffer, sizeof buffer) > 0) any = true;
  return any;
}

// The process whose command line is exactly these words; 0 when there is none.
pid_t ProcessRunning(const std::string& command) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line == command + " ") return static_cast<pid_t>(std::stoi(name));
  }
  return 0;
}

// A process stopped as a hung one is, until the object goes or, should the
// test's own thread be stuck on it, a deadline passes.
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid) : pid_(pid) {
    kill(pid_, SIGSTOP);
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      expired_ = !ended_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; });
      kill(pid_, SIGCONT);
    });
  }
  // Whether the deadline let it go: something waited on it meanwhile.
  bool Expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }
  ~StoppedProcess() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    watchdog_.join();
  }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;

 private:
  pid_t pid_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watchdog_;
};

// Tar files of one small file each, in folder; whether tar made them all.
bool MakeArchives(const TempFolder& folder, const std::vector<std::string>& names) {
  WriteFile(folder / "inside.txt", "inside\n");
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
    return Shell("tar -cf " + (folder / name) + " -C " + folder.Path() + " inside.txt") == 0;
  });
}

// The entries of the archives' mounts in GVfs's FUSE folder: late.tar mounted and
// unmounted, then new.tar (whose folder there is added), then old.tar (old)
// unmounted. GVfs names a mount's folder after the archive's URI, the rest alike.
std::vector<std::string> ArchiveEntries(const std::string& fuse, const std::string& old,
                                        const std::string& added) {
  std::string late = added;
  late.replace(late.find("new.tar"), 7, "late.tar");
  const auto entry = [&](std::int32_t code, const std::string& name) {
    return ItemEntry(code, {{name, fuse + "/" + name}});
  };
  return {entry(platform::SHCNE_DRIVEADDGUI, late), entry(platform::SHCNE_DRIVEREMOVED, late),
          entry(platform::SHCNE_DRIVEADDGUI, added), entry(platform::SHCNE_DRIVEREMOVED, added),
          entry(platform::SHCNE_DRIVEREMOVED, old)};
}

// Whether Qt's event loop runs GLib's main context, as Qt decides it: unless
// QT_NO_GLIB is set to something.
bool QtLoopRunsGlib() {
  const char* noGlib = std::getenv("QT_NO_GLIB");
  return noGlib == nullptr || noGlib[0] == '\0';
}

// Under tests/linux/gvfs_session.sh: a real GVfs, its FUSE folder in the session's
// runtime folder. The linux_gvfs_shares_* rows run it with Qt's event loop on
// GLib's main context, where GIO tells of the mounts and the FUSE folder is never
// read, not even while gvfsd-fuse hangs; and on Qt's own (QT_NO_GLIB=1), where
// nothing runs GLib's context and the same entries come from reading the folder.
TEST(GvfsShares, MountsThroughGvfsAreRecorded) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || !GvfsDaemonIsGiosVfs()) {
    GTEST_SKIP() << "needs GVfs's daemon on a session bus: the linux_gvfs_shares_* tests run "
                    "this one under tests/linux/gvfs_session.sh";
  }
  const bool gioTells = QtLoopRunsGlib();
  const std::string fuse = std::string(runtime) + "/gvfs";
  ASSERT_TRUE(WaitUntil([&] { return MountedOn(fuse); })) << "gvfsd-fuse did not mount " << fuse;
  TempFolder home;
  TempFolder archives("archives");
  ASSERT_TRUE(MakeArchives(archives, {"old.tar", "new.tar", "late.tar"}));
  // What is mounted at the start is not news.
  ASSERT_EQ(GioMount("", archives / "old.tar"), 0);
  const std::string old = NewNameIn(fuse, {});
  ASSERT_FALSE(old.empty()) << "no mount in " << fuse;
  // From here on, whatever opens or reads the FUSE folder queues an event here.
  const int opened = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(opened, fuse.c_str(), IN_OPEN | IN_ACCESS), 0);
  ShownBoxes().clear();
  std::unique_ptr<RunningProgram> program;
  {
    // Where GIO tells, gvfsd-fuse hung from before the start: whatever touches
    // its folder, even to look at a name the kernel has not seen there yet, waits.
    std::optional<StoppedProcess> hung;
    if (gioTells) {
      const pid_t helper = ProcessRunning("/usr/libexec/gvfsd-fuse " + fuse + " -f");
      ASSERT_NE(helper, 0) << "no gvfsd-fuse serving " << fuse;
      hung.emplace(helper);
    }
    program = std::make_unique<RunningProgram>(home.Path(), "", [&](auto&, auto& options) {
      options.system.gvfs = fuse;
      options.system.userShares.clear();
    });
    ASSERT_EQ(GioMount("", archives / "late.tar"), 0);
    ASSERT_TRUE(program->WaitForEntries(1)) << program->View();
    ASSERT_EQ(GioMount("-u", archives / "late.tar"), 0);
    ASSERT_TRUE(program->WaitForEntries(2)) << program->View();
    if (hung) {
      EXPECT_FALSE(hung->Expired()) << "the program waited on the hung FUSE folder";
    }
  }
  ASSERT_EQ(GioMount("", archives / "new.tar"), 0);
  ASSERT_TRUE(program->WaitForEntries(3)) << program->View();
  if (gioTells) {
    EXPECT_FALSE(AnyEvent(opened)) << "the FUSE folder was read";
  }
  // The path recorded is the mount's folder there, as the folder lists it.
  const std::string added = NewNameIn(fuse, {old});
  AnyEvent(opened);  // the test's own reading
  ASSERT_FALSE(added.empty()) << "no new mount in " << fuse;
  ASSERT_EQ(GioMount("-u", archives / "new.tar"), 0);
  ASSERT_TRUE(program->WaitForEntries(4)) << program->View();
  ASSERT_EQ(GioMount("-u", archives / "old.tar"), 0);
  ASSERT_TRUE(program->WaitForEntries(5)) << program->View();
  if (gioTells) {
    EXPECT_FALSE(AnyEvent(opened)) << "the FUSE folder was read";
  }
  close(opened);
  EXPECT_EQ(program->EntryTexts(), ArchiveEntries(fuse, old, added));
  EXPECT_TRUE(ShownBoxes().empty());
}

}  // namespace
}  // namespace shellwatch_test
