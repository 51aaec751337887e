// A drive that stops answering, as a network share does whose server is gone:
// every access to it waits in the kernel. The share is a FUSE file system of the
// test's own, mounted where a desktop mounts drives; it skips, saying why, where
// FUSE cannot be had.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "drive_tests.h"
#include "freezable_fs.h"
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

}  // namespace
}  // namespace shellwatch_test
