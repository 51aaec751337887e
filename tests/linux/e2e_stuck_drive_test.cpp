// A drive that stops answering, as a network share does whose server is gone:
// every access to it waits in the kernel. The share is a FUSE file system of the
// test's own, mounted where a desktop mounts drives; it skips, saying why, where
// FUSE cannot be had.
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "drive_tests.h"
#include "freezable_fs.h"
#include "linux/shell/served_folders.h"
#include "linux/shell/tree_watch.h"
#include "platform/shell_events.h"
#include "running_program.h"

namespace shellwatch_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Time enough to tell a step that waits for a frozen drive from one that does not.
constexpr auto kPrompt = 5s;

// The folders of a tree `width` wide at each level and `depth` levels deep,
// parents first: "f0", "f0/f0", ... The last one is among the deepest.
std::vector<std::string> Tree(int width, int depth) {
  std::vector<std::string> folders;
  std::vector<std::string> level = {""};
  for (int d = 0; d < depth; ++d) {
    std::vector<std::string> next;
    for (const std::string& parent : level) {
      for (int i = 0; i < width; ++i) {
        next.push_back((parent.empty() ? "" : parent + "/") + "f" + std::to_string(i));
      }
    }
    folders.insert(folders.end(), next.begin(), next.end());
    level = std::move(next);
  }
  return folders;
}

// Why FUSE cannot be had here; empty when it can.
const std::string& CannotUseFuse() {
  static const std::string why = []() -> std::string {
    if (!CannotMount().empty()) return CannotMount();
    TempFolder folder("shellwatch-fuse");
    FreezableFileSystem probe(folder.Path(), {});
    return probe.Mounted() ? "" : "no FUSE here: " + probe.WhyNot();
  }();
  return why;
}

// Watches a stretch of the test from another thread: when it has not ended by the
// deadline, thaws the drive, so that whatever waits for it comes back and the
// test fails instead of hanging the run.
class ThawWhenHung {
 public:
  ThawWhenHung(FreezableFileSystem& drive, std::chrono::seconds deadline)
      : thread_([this, &drive, deadline] {
          std::unique_lock lock(mutex_);
          if (ended_.wait_for(lock, deadline, [this] { return over_; })) return;
          hung_ = true;
          lock.unlock();
          drive.Thaw();
        }) {}
  ~ThawWhenHung() { End(); }
  ThawWhenHung(const ThawWhenHung&) = delete;
  ThawWhenHung& operator=(const ThawWhenHung&) = delete;

  // Ends the watch; whether the stretch outlasted the deadline.
  bool End() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    ended_.notify_all();
    if (thread_.joinable()) thread_.join();
    return hung_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool over_ = false;
  bool hung_ = false;
  std::thread thread_;  // last: it uses the others
};

std::string LinkOf(const std::string& path) {
  std::error_code error;
  return fs::read_symlink(path, error).string();
}

// The program's drive readers: the live processes of that name in this test's
// mount namespace (drive tests of other runs have theirs in their own).
std::vector<pid_t> DriveReaders() {
  const std::string ours = LinkOf("/proc/self/ns/mnt");
  std::vector<pid_t> readers;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm, stat;
    std::getline(std::ifstream(entry.path() / "comm"), comm);
    std::getline(std::ifstream(entry.path() / "stat"), stat);
    const std::size_t state = stat.rfind(')');
    const bool zombie = state == std::string::npos || stat.compare(state, 3, ") Z") == 0;
    if (comm == linux_backend::kFolderReaderName && !zombie &&
        LinkOf(entry.path() / "ns/mnt") == ours) {
      readers.push_back(std::stoi(pid));
    }
  }
  return readers;
}

// A thread of the test that runs work that may wait for a frozen drive.
class Stuck {
 public:
  explicit Stuck(std::function<void()> work)
      : thread_([this, work = std::move(work)] {
          work();
          done_ = true;
        }) {}
  ~Stuck() { thread_.join(); }
  bool Done() const { return done_; }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The file system alone: what the tests of the program take for granted.

TEST(FreezableFs, AWalkStoppedPartWayGoesOnWhenThawedAndSeesEveryFolder) {
  if (!CannotUseFuse().empty()) GTEST_SKIP() << CannotUseFuse();
  TempFolder point("shellwatch-nas");
  const std::vector<std::string> folders = Tree(5, 3);
  auto nas = std::make_unique<FreezableFileSystem>(point.Path(), folders);
  ASSERT_TRUE(nas->Mounted()) << nas->WhyNot();
  nas->FreezeAfter(10);
  std::set<std::string> seen;
  Stuck walk([&] {
    std::error_code error;
    for (fs::recursive_directory_iterator it(point.Path(), error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_directory()) seen.insert(fs::relative(it->path(), point.Path()).string());
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return nas->Holding(); })) << "the walk was never held";
  EXPECT_FALSE(walk.Done());
  nas->Thaw();
  const bool finished = WaitUntil([&] { return walk.Done(); });
  if (!finished) nas.reset();  // lets the walk go, to fail rather than hang
  ASSERT_TRUE(finished) << "the walk is still held after the thaw";
  EXPECT_EQ(seen, std::set<std::string>(folders.begin(), folders.end()));
}

// A thread held in a stat() comes back when the file system answers again, or
// with an error when its connection ends.
TEST(FreezableFs, AHeldStatReturnsWhenThawedOrWhenTheConnectionEnds) {
  if (!CannotUseFuse().empty()) GTEST_SKIP() << CannotUseFuse();
  struct Case {
    const char* name;
    bool thaw;  // or end the connection
    int result;
  };
  for (const Case& c : {Case{"thawed", true, 0}, Case{"connection ended", false, -1}}) {
    SCOPED_TRACE(c.name);
    TempFolder point("shellwatch-nas");
    auto nas = std::make_unique<FreezableFileSystem>(point.Path(), Tree(2, 2));
    ASSERT_TRUE(nas->Mounted()) << nas->WhyNot();
    nas->Freeze();
    std::atomic<int> result{1};
    {
      Stuck stat([&] {
        struct stat st {};
        result = ::stat((point / "f1/f0").c_str(), &st);
      });
      ASSERT_TRUE(WaitUntil([&] { return nas->Holding(); })) << "the stat was never held";
      EXPECT_FALSE(stat.Done());
      if (c.thaw) {
        nas->Thaw();
      } else {
        nas.reset();
      }
      EXPECT_TRUE(WaitUntil([&] { return stat.Done(); }));
      if (!stat.Done()) nas.reset();
    }
    EXPECT_EQ(result, c.result);
  }
}

// Made through this machine, changes on the file system are kept, read back, and
// reported by inotify as on a local disk.
TEST(FreezableFs, ChangesMadeHereAreKeptAndReportedByInotify) {
  if (!CannotUseFuse().empty()) GTEST_SKIP() << CannotUseFuse();
  TempFolder point("shellwatch-nas");
  const std::vector<std::string> folders = Tree(2, 3);
  FreezableFileSystem nas(point.Path(), folders);
  ASSERT_TRUE(nas.Mounted()) << nas.WhyNot();
  const std::string deep = point / folders.back();
  const int inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(inotify_add_watch(inotify, deep.c_str(), IN_CREATE | IN_DELETE), 0);
  WriteFile(deep + "/song.mp3", "la la la");
  fs::create_directory(deep + "/album");
  fs::rename(deep + "/song.mp3", deep + "/album/song.mp3");
  EXPECT_EQ(ReadFile(deep + "/album/song.mp3"), "la la la");
  fs::remove(deep + "/album/song.mp3");
  fs::remove(deep + "/album");
  EXPECT_TRUE(fs::is_empty(deep));
  std::vector<std::string> events;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(inotify, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      events.push_back((event->mask & IN_CREATE ? "create " : "delete ") +
                       std::string(event->name));
      at += sizeof *event + event->len;
    }
  }
  close(inotify);
  EXPECT_EQ(events, (std::vector<std::string>{"create song.mp3", "create album", "delete album"}));
}

// The program with a drive that stops answering at /media/<user>/NAS.
class StuckDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CannotUseFuse().empty()) GTEST_SKIP() << CannotUseFuse();
    media_.emplace();
    point_ = *media_ / "NAS";
    fs::create_directories(point_);
    boxesBefore_ = ShownBoxes().size();
  }

  void TearDown() override {
    if (program_) Close();
    // Ends the connection, and so lets go whatever of the program still waits.
    nas_.reset();
  }

  void Mount(const std::vector<std::string>& folders) {
    nas_ = std::make_unique<FreezableFileSystem>(point_, folders);
    ASSERT_TRUE(nas_->Mounted()) << nas_->WhyNot();
  }

  void Start() {
    std::optional<ThawWhenHung> watch;
    if (nas_) watch.emplace(*nas_, kPrompt);
    program_ = std::make_unique<RunningProgram>(home_.Path());
    if (watch) {
      EXPECT_FALSE(watch->End()) << "the start waited for the frozen drive";
    }
  }

  // While the drive is still frozen.
  void Close() {
    if (!nas_) return program_.reset();
    ThawWhenHung watch(*nas_, kPrompt);
    program_.reset();
    EXPECT_FALSE(watch.End()) << "the close waited for the frozen drive";
    // No thread is left behind waiting for the drive, which stays frozen: a process
    // with one stuck in a FUSE request cannot end. One the close let go ends once
    // it has given up its look, whenever it is next scheduled.
    EXPECT_TRUE(WaitUntil([] { return test_support::ReaderThreads().empty(); }))
        << "a thread still waits for the drive";
  }

 public:
  // The ways to freeze the drive: each leaves a frozen drive and a program that
  // has begun to use it.
  void FreezeBeforeTheStart() {
    ASSERT_NO_FATAL_FAILURE(Mount(Tree(4, 3)));
    nas_->Freeze();
    Start();
  }

  void FreezeDuringTheSetUpWalk() {
    Start();
    ASSERT_NO_FATAL_FAILURE(Mount(Tree(8, 4)));
    nas_->FreezeAfter(300);
    ThawWhenHung watch(*nas_, 25s);
    const bool held = WaitUntil([&] { return nas_->Holding(); });
    ASSERT_FALSE(watch.End()) << "the program waited for the frozen drive";
    ASSERT_TRUE(held) << "the set-up walk never reached 300 folders of the drive";
  }

  void FreezeOnceWatched() {
    const std::vector<std::string> folders = Tree(4, 3);
    ASSERT_NO_FATAL_FAILURE(Mount(folders));
    Start();
    const std::string deep = point_ + "/" + folders.back() + "/deep.txt";
    MakeEmptyFile(deep);
    const std::string made = ItemEntry(platform::SHCNE_CREATE, {{"deep.txt", deep}});
    ASSERT_TRUE(WaitUntil([&] { return program_->Count(made) == 1; })) << program_->View();
    nas_->Freeze();
  }

 protected:
  std::vector<std::string> NewBoxes() const {
    return {ShownBoxes().begin() + static_cast<std::ptrdiff_t>(boxesBefore_), ShownBoxes().end()};
  }

  // The home folder is still watched, and the loss of the drive is told once.
  void ExpectTheRestGoesOnAndTheLossIsToldOnce() {
    ThawWhenHung watch(*nas_, 45s);
    const std::string note = home_ / "while-frozen.txt";
    MakeEmptyFile(note);
    const std::string made = ItemEntry(platform::SHCNE_CREATE, {{"while-frozen.txt", note}});
    EXPECT_TRUE(WaitUntil([&] { return program_->Count(made) == 1; }, 10s)) << program_->View();
    // A drive with nothing to do is asked every 10 s whether it answers, and one
    // that has not answered in 3 s is told.
    EXPECT_TRUE(WaitUntil([&] { return !NewBoxes().empty(); }, 20s))
        << "no box told that the drive does not answer";
    RunEventsFor(4s);
    const std::vector<std::string> boxes = NewBoxes();
    EXPECT_EQ(boxes.size(), 1u) << testing::PrintToString(boxes);
    if (!boxes.empty()) {
      EXPECT_NE(boxes[0].find(point_), std::string::npos) << boxes[0];
      EXPECT_NE(boxes[0].find("does not answer"), std::string::npos) << boxes[0];
    }
    EXPECT_FALSE(watch.End()) << "the program waited for the frozen drive";
  }

  std::optional<MediaFolder> media_;
  std::string point_;
  TempFolder home_;
  std::unique_ptr<FreezableFileSystem> nas_;
  std::unique_ptr<RunningProgram> program_;
  std::size_t boxesBefore_ = 0;
};

struct Freezing {
  const char* name;
  void (StuckDrive::*freeze)();
};

void PrintTo(const Freezing& freezing, std::ostream* out) { *out << freezing.name; }

class StuckDriveFrozen : public StuckDrive, public ::testing::WithParamInterface<Freezing> {};

// Whenever the drive stops answering, nothing else waits for it, and the close
// does not either.
TEST_P(StuckDriveFrozen, HoldsUpNothingAndIsToldOnce) {
  ASSERT_NO_FATAL_FAILURE((this->*GetParam().freeze)());
  ExpectTheRestGoesOnAndTheLossIsToldOnce();
}

INSTANTIATE_TEST_SUITE_P(
    Drive, StuckDriveFrozen,
    ::testing::Values(Freezing{"BeforeTheStart", &StuckDrive::FreezeBeforeTheStart},
                      Freezing{"DuringTheSetUpWalk", &StuckDrive::FreezeDuringTheSetUpWalk},
                      Freezing{"OnceWatched", &StuckDrive::FreezeOnceWatched}),
    [](const auto& info) { return std::string(info.param.name); });

// What changed on the drive while it did not answer is unknown: one update of the
// whole drive says so, and the drive is watched again.
TEST_F(StuckDrive, ThawedIsWatchedAgainAndItsLossIsOneUpdateOfTheDrive) {
  ASSERT_NO_FATAL_FAILURE(FreezeOnceWatched());
  ExpectTheRestGoesOnAndTheLossIsToldOnce();
  const std::size_t before = program_->EntryCount();
  nas_->Thaw();
  const std::string update = ItemEntry(platform::SHCNE_UPDATEDIR, {{"NAS", point_}});
  ASSERT_TRUE(WaitUntil([&] { return program_->Count(update) == 1; })) << program_->View();
  const std::string after = point_ + "/after.txt";
  MakeEmptyFile(after);
  const std::string made = ItemEntry(platform::SHCNE_CREATE, {{"after.txt", after}});
  ASSERT_TRUE(WaitUntil([&] { return program_->Count(made) == 1; })) << program_->View();
  RunEventsFor(200ms);
  const std::vector<std::string> entries = program_->EntryTexts();
  ASSERT_GE(entries.size(), before);
  EXPECT_EQ(std::vector<std::string>(entries.begin() + static_cast<std::ptrdiff_t>(before),
                                     entries.end()),
            (std::vector<std::string>{update, made}));
  EXPECT_EQ(NewBoxes().size(), 1u) << testing::PrintToString(NewBoxes());
}

// A share that stops answering and comes back, again and again: each time its
// tree is set up anew with a new reader and instance, and the old ones go; they
// never pile up.
TEST_F(StuckDrive, FrozenAndThawedTenTimesLeavesOneReaderAndOneInstance) {
  ASSERT_NO_FATAL_FAILURE(Mount(Tree(2, 2)));
  Start();
  const std::string ready = point_ + "/ready.txt";
  MakeEmptyFile(ready);
  ASSERT_TRUE(WaitUntil([&] {
    return program_->Count(ItemEntry(platform::SHCNE_CREATE, {{"ready.txt", ready}})) == 1;
  })) << program_->View();
  const std::size_t instancesBefore = InotifyInstances().size();
  const auto readerInstances = [] {
    std::size_t held = 0;
    for (const pid_t reader : DriveReaders()) held += InotifyInstances(reader).size();
    return held;
  };
  // The old reader ends once its last look is answered and it finds its socket
  // closed; the tree is set up anew with a reader of its own. Until the stuck one
  // has gone and a new one has come, the count is taken mid-change.
  std::vector<pid_t> stuck;
  const auto settled = [&] {
    const std::vector<pid_t> now = DriveReaders();
    return now.size() == 1 && std::find(stuck.begin(), stuck.end(), now[0]) == stuck.end() &&
           InotifyInstances().size() <= instancesBefore && readerInstances() == 1;
  };
  std::set<pid_t> readersSeen;
  constexpr int kTimes = 10;
  for (int i = 0; i < kTimes; ++i) {
    SCOPED_TRACE(i);
    ThawWhenHung watch(*nas_, 45s);
    // The tree's look at a folder made on the drive is held.
    const std::string name = "made" + std::to_string(i);
    nas_->FreezeAfterOpening(name);
    fs::create_directory(point_ + "/" + name);
    ASSERT_TRUE(WaitUntil([&] { return nas_->Holding(); }))
        << "the tree never looked; " << DriveReaders().size() << " readers\n"
        << program_->View();
    // Until it is found not answering: the first time it is told; afterwards it
    // is given the time that takes.
    if (i == 0) {
      EXPECT_TRUE(WaitUntil([&] { return !NewBoxes().empty(); }, 20s)) << "never told";
    } else {
      RunEventsFor(linux_backend::TreeWatch::kNotAnsweringAfter + 1s);
    }
    stuck = DriveReaders();
    nas_->Thaw();
    EXPECT_FALSE(watch.End()) << "the program waited for the frozen drive";
    ASSERT_TRUE(WaitUntil(settled)) << DriveReaders().size() << " readers";
    for (const pid_t reader : DriveReaders()) readersSeen.insert(reader);
  }
  const std::string update = ItemEntry(platform::SHCNE_UPDATEDIR, {{"NAS", point_}});
  const std::size_t readers = DriveReaders().size();
  const std::size_t instances = InotifyInstances().size();
  std::cout << kTimes << " freezes, " << program_->Count(update) << " set-ups anew, "
            << readersSeen.size() << " readers in turn; now " << readers
            << " reader; inotify instances in the program " << instancesBefore << " before, "
            << instances << " after, in the reader " << readerInstances() << "\n";
  EXPECT_GE(program_->Count(update), 1u) << program_->View();
  EXPECT_EQ(readers, 1u);
  EXPECT_LE(instances, instancesBefore);
  EXPECT_LE(readerInstances(), 1u);
}

// Unmounted while it does not answer (taken off at once, as `umount -l` does, its
// reader still waiting for the server): what the drive last did cannot be read,
// and an update of it says so before the entry of its going.
TEST_F(StuckDrive, UnmountedWhileFrozenGetsAnUpdateBeforeItsRemoval) {
  ASSERT_NO_FATAL_FAILURE(FreezeDuringTheSetUpWalk());
  const std::size_t threads = test_support::ReaderThreads().size();
  ThawWhenHung watch(*nas_, 45s);
  ASSERT_EQ(umount2(point_.c_str(), MNT_DETACH), 0);
  const std::string update = ItemEntry(platform::SHCNE_UPDATEDIR, {{"NAS", point_}});
  const std::string removed = ItemEntry(platform::SHCNE_DRIVEREMOVED, {{"NAS", point_}});
  ASSERT_TRUE(WaitUntil([&] { return program_->Count(removed) == 1; }, 30s)) << program_->View();
  EXPECT_FALSE(watch.End()) << "the program waited for the frozen drive";
  const std::vector<std::string> entries = program_->EntryTexts();
  ASSERT_GE(entries.size(), 2u) << program_->View();
  EXPECT_EQ(std::vector<std::string>(entries.end() - 2, entries.end()),
            (std::vector<std::string>{update, removed}));
  // The drive's thread, let go, gives up its look and ends.
  EXPECT_TRUE(WaitUntil([&] { return test_support::ReaderThreads().size() < threads; }));
}

}  // namespace
}  // namespace shellwatch_test
