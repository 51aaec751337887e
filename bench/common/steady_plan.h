// The steady rate's work, shared by the benches that make it: about 3,000 files
// over about a thousand folders, created, written, renamed and deleted by a
// separate process at a rate, every change drawn beforehand so that every side
// and every run sees the same ones.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/tree.h"

namespace bench {

inline constexpr int kLiveFiles = 3000;

// The kinds of change the writer makes; in this order the plan draws them.
enum class Kind { kCreate, kWrite, kRename, kDelete };
inline constexpr std::size_t kKinds = 4;

// A change and the name its entry (and inotifywait's line) carries.
struct Change {
  Kind kind;
  std::string path;
  std::string newPath;  // a rename's
  std::string name;     // as the entry names it: a rename's new name
};

// One rate's share of the plan.
struct Phase {
  int rate = 0;
  long first = 0;  // its first change in the plan
  long count = 0;
  std::array<long, kKinds> ofKind{};

  long Last() const { return first + count - 1; }
  long Of(Kind kind) const { return ofKind[static_cast<std::size_t>(kind)]; }
};

// Every change of the run, drawn before it starts: both sides see the same ones,
// and every run the same.
struct Plan {
  std::vector<std::string> folders;
  std::vector<std::string> prefilled;  // the files made before the sides start
  std::vector<Change> changes;
  std::vector<Phase> phases;

  std::size_t PhaseOf(long seq) const {
    std::size_t phase = 0;
    while (phase + 1 < phases.size() && seq >= phases[phase + 1].first) ++phase;
    return phase;
  }
};

// The folders of home (3 levels of 10), the files made before the sides start,
// and `seconds` of changes at each rate in turn.
Plan MakePlan(const std::string& home, int seconds, const std::vector<int>& rates);

// What the writer process notes for the bench, in memory both share.
struct WriterLog {
  std::atomic<std::int64_t>* changeNs = nullptr;  // when each change of the plan was made
  std::atomic<bool>* realtime = nullptr;          // whether the writer had real-time priority

  bool Make(std::size_t changes) {
    changeNs = SharedArray<std::atomic<std::int64_t>>(changes);
    realtime = SharedArray<std::atomic<bool>>(1);
    return changeNs != nullptr && realtime != nullptr;
  }
  std::int64_t At(long seq) const { return changeNs[seq]; }
};

// In the writer process: one phase's changes at its rate, each one's time noted
// as it is done. At real-time priority the readers the change wakes cannot run
// in between, so the time noted is the change's own (at an ordinary one the
// note could come after the view had the entry). It sleeps nearly all the time.
void WritePhase(const Plan& plan, const Phase& phase, const WriterLog& log);
// Makes the plan's first files.
bool Prefill(const Plan& plan);

}  // namespace bench
