// How the reader drains a real inotify queue: a raised stop ends the drain
// between two reads, whatever is still queued, and loses nothing of it.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "linux/shell/inotify_reader.h"

namespace linux_backend {
namespace {

// Each file made in SetUp queues one IN_CREATE event, so the queue holds more events than one read
// of the 4096-byte buffer can take, which leaves room for a stop to fall between reads.
constexpr int kFiles = 600;  // about five reads of the small buffer below

struct DrainCase {
  const char* name;
  // 0 raises the stop before the drain begins; a positive n raises it from the batch callback
  // right after the n-th read.
  int raiseAfterReads;  // -1: never
  DrainEnd end;
};

class DrainStops : public ::testing::TestWithParam<DrainCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shellwatch-drain-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    queue_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The eventfd counter starts at zero, the stop lowered; writing 1 raises it, and reading it
    // back sets it to zero again.
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(queue_, 0);
    ASSERT_GE(stop_, 0);
    // The watch comes before the files are made, so each of the kFiles creations is queued.
    ASSERT_GE(inotify_add_watch(queue_, folder_.c_str(), IN_CREATE), 0);
    for (int i = 0; i < kFiles; ++i) {
      const int fd = open((folder_ + "/file-" + std::to_string(i)).c_str(),
                          O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
  }
  void TearDown() override {
    if (queue_ >= 0) close(queue_);
    if (stop_ >= 0) close(stop_);
    std::filesystem::remove_all(folder_);
  }

  std::string folder_;
  int queue_ = -1;
  int stop_ = -1;
};

TEST_P(DrainStops, BetweenReadsAndLeavesTheRestQueued) {
  const DrainCase& c = GetParam();
  char buffer[4096];
  int read = 0;
  int reads = 0;
  const auto count = [&read](const inotify_event&) {
    ++read;
    return true;
  };
  const auto raise = [&](BatchResult result) {
    EXPECT_EQ(result, BatchResult::kRead);
    if (++reads == c.raiseAfterReads) {
      const std::uint64_t one = 1;
      EXPECT_EQ(write(stop_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    return true;
  };
  if (c.raiseAfterReads == 0) {
    const std::uint64_t one = 1;
    ASSERT_EQ(write(stop_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
  const int queue = queue_;
  EXPECT_EQ(DrainInotify([queue] { return queue; }, stop_, buffer, count, raise), c.end);
  if (c.end == DrainEnd::kStopped) {
    EXPECT_EQ(reads, c.raiseAfterReads) << "not one read after the stop was raised";
    EXPECT_LT(read, kFiles);
  }
  // Lowered again, the rest is all there.
  std::uint64_t raised = 0;
  // The eventfd is non-blocking, so when the stop was never raised this read fails instead of
  // waiting; its result is ignored either way.
  [[maybe_unused]] const ssize_t n = ::read(stop_, &raised, sizeof raised);
  // A second drain that never raises the stop must empty the queue, and the running count reaching
  // exactly kFiles shows that the first drain neither lost nor repeated an event.
  EXPECT_EQ(DrainInotify([queue] { return queue; }, stop_, buffer, count,
                         [](BatchResult) { return true; }),
            DrainEnd::kEmpty);
  EXPECT_EQ(read, kFiles);
}

const DrainCase kCases[] = {
    {"RaisedBeforeTheFirstRead", 0, DrainEnd::kStopped},
    {"RaisedAfterTheFirstRead", 1, DrainEnd::kStopped},
    {"RaisedAfterTheThirdRead", 3, DrainEnd::kStopped},
    {"NeverRaised", -1, DrainEnd::kEmpty},
};

INSTANTIATE_TEST_SUITE_P(Linux, DrainStops, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace linux_backend
