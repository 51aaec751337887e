#include "common/steady_plan.h"

#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <utility>

#include "common/measure.h"

namespace bench {
namespace {

// A file's name: a letter and a number (GCC 12 warns wrongly on "s" + to_string).
std::string FileName(char letter, long number) {
  std::string name(1, letter);
  name += std::to_string(number);
  return name;
}

// A live file: its folder's index in the plan, and its name.
struct LiveFile {
  std::size_t folder;
  std::string name;
};

// The files that exist at a point of the plan; a random one is taken out in
// constant time.
class LiveFiles {
 public:
  void Add(std::size_t folder, std::string name) { files_.push_back({folder, std::move(name)}); }
  LiveFile Take(std::mt19937_64& random) {
    const std::size_t at = random() % files_.size();
    std::swap(files_[at], files_.back());
    LiveFile taken = std::move(files_.back());
    files_.pop_back();
    return taken;
  }
  std::size_t Count() const { return files_.size(); }

 private:
  std::vector<LiveFile> files_;
};

std::string PathOf(const Plan& plan, std::size_t folder, const std::string& name) {
  return plan.folders[folder] + "/" + name;
}

// The next change of a random kind; a create when no file is left, a delete
// when twice the starting files live.
Change NextChange(const Plan& plan, LiveFiles& live, std::mt19937_64& random, long seq) {
  auto kind = static_cast<Kind>(random() % kKinds);
  if (live.Count() == 0) kind = Kind::kCreate;
  if (live.Count() >= 2 * kLiveFiles) kind = Kind::kDelete;
  if (kind == Kind::kCreate) {
    const std::size_t folder = random() % plan.folders.size();
    const std::string name = FileName('s', seq);
    live.Add(folder, name);
    return {Kind::kCreate, PathOf(plan, folder, name), {}, name};
  }
  LiveFile file = live.Take(random);
  const std::string path = PathOf(plan, file.folder, file.name);
  switch (kind) {
    case Kind::kWrite:
      live.Add(file.folder, file.name);
      return {Kind::kWrite, path, {}, file.name};
    case Kind::kDelete:
      return {Kind::kDelete, path, {}, file.name};
    default: {
      const std::size_t to = random() % plan.folders.size();
      const std::string newName = FileName('s', seq);
      live.Add(to, newName);
      return {Kind::kRename, path, PathOf(plan, to, newName), newName};
    }
  }
}

void MakeChange(const Change& change) {
  switch (change.kind) {
    case Kind::kCreate:
      close(open(change.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      break;
    case Kind::kWrite: {
      const int fd = open(change.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      [[maybe_unused]] const ssize_t n = write(fd, "a line of text\n", 15);
      close(fd);
      break;
    }
    case Kind::kRename:
      rename(change.path.c_str(), change.newPath.c_str());
      break;
    case Kind::kDelete:
      unlink(change.path.c_str());
      break;
  }
}

}  // namespace

Plan MakePlan(const std::string& home, int seconds, const std::vector<int>& rates) {
  Plan plan;
  plan.folders = TreeFolders(home, 3, 10);
  LiveFiles live;
  for (int i = 0; i < kLiveFiles; ++i) {
    const std::size_t folder = static_cast<std::size_t>(i) % plan.folders.size();
    const std::string name = FileName('p', i);
    plan.prefilled.push_back(PathOf(plan, folder, name));
    live.Add(folder, name);
  }
  std::mt19937_64 random(20260101);  // the same plan in every run
  for (const int rate : rates) {
    Phase phase;
    phase.rate = rate;
    phase.first = static_cast<long>(plan.changes.size());
    phase.count = long{rate} * seconds;
    for (long i = 0; i < phase.count; ++i) {
      plan.changes.push_back(NextChange(plan, live, random, phase.first + i));
      ++phase.ofKind[static_cast<std::size_t>(plan.changes.back().kind)];
    }
    plan.phases.push_back(phase);
  }
  return plan;
}

// In the writer process: one phase's changes at its rate, each one's time noted
// as it is done. At real-time priority the readers the change wakes cannot run
// in between, so the time noted is the change's own (at an ordinary one the
// note could come after the view had the entry). It sleeps nearly all the time.
void WritePhase(const Plan& plan, const Phase& phase, const WriterLog& log) {
  const sched_param priority{1};
  *log.realtime = sched_setscheduler(0, SCHED_FIFO, &priority) == 0;
  const std::int64_t period = 1'000'000'000 / phase.rate;
  const std::int64_t start = NowNs();
  for (long i = 0; i < phase.count; ++i) {
    const std::int64_t due = start + i * period;
    const timespec at{static_cast<time_t>(due / 1'000'000'000), due % 1'000'000'000};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    MakeChange(plan.changes[static_cast<std::size_t>(phase.first + i)]);
    log.changeNs[phase.first + i] = NowNs();
  }
}

bool Prefill(const Plan& plan) {
  for (const std::string& path : plan.prefilled) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
  }
  return true;
}

}  // namespace bench
