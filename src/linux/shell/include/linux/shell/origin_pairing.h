// Pairs each change inotify reported with the program the origins service
// (shellwatch-origins) said made it: by folder, name, kind and a short time
// window, never guessing. The design: docs/origins.md, "Pairing an entry with
// its program". Plain data, one thread at a time: the owner locks.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "linux/shell/native_events.h"
#include "platform/change_origin.h"

namespace linux_backend {

// What the program's own watch saw of one change.
struct SeenChange {
  NativeChange kind = NativeChange::kCreated;
  bool folder = false;          // the item is a folder
  std::uint32_t folder1 = 0;    // the number its folder was handed with; 0 for none
  std::string name1;            // its name in that folder
  std::uint32_t folder2 = 0;    // a rename's new place
  std::string name2;
  std::int64_t seenNs = 0;      // CLOCK_MONOTONIC when it was read from inotify
};

// One change as the service reported it.
struct ReportedChange {
  std::uint32_t folder = 0;
  std::uint32_t mask = 0;       // fanotify's FAN_* bits
  std::int64_t timeNs = 0;      // CLOCK_MONOTONIC when the service read it
  std::string name;
  platform::ChangeOrigin origin;
};

class OriginPairing {
 public:
  // A report may be read this long before the program reads the same change
  // from inotify (which gathers a stream for up to 33 ms, and may be busy
  // setting up folders), and is kept no longer for it.
  static constexpr std::int64_t kAheadNs = 250'000'000;
  // A change waits at most a frame for a report that has not come; a report read
  // by the service later than that after the change belongs to no later change.
  static constexpr std::int64_t kWaitNs = 16'000'000;
  // Reports kept at most; beyond it the oldest go, and their span is unknown.
  static constexpr std::size_t kMaxHeld = 1 << 16;

  enum class Result { kPaired, kWait, kNone };

  // The service's answer to a folder handed to it.
  void Watched(std::uint32_t folder, bool watched);
  void Unwatched(std::uint32_t folder);
  void Add(ReportedChange report);
  // The service dropped changes for this client, told at atNs: those read since
  // the last report have no program.
  void Lost(std::int64_t atNs);
  // The service's own queue overflowed: changes in that span have no program.
  void Unknown(std::int64_t sinceNs, std::int64_t untilNs);
  // The service went away: the next change is told so, once, and none waits.
  void Gone();

  // The program for a change: kPaired with origin set, kWait while a report may
  // still come (until seenNs + kWaitNs), kNone when there is none to give.
  Result Pair(const SeenChange& seen, std::int64_t nowNs, platform::ChangeOrigin& origin);
  // Drops what no change read at or after beforeNs can pair with.
  void Forget(std::int64_t beforeNs);
  std::size_t Held() const { return held_; }

 private:
  struct Report {
    std::int64_t timeNs;
    std::uint32_t bits;  // the kinds not yet paired
    bool folder;
    platform::ChangeOrigin origin;
  };
  // A change that went without a report: a late one of its kind is its own.
  struct Late {
    std::int64_t seenNs;
    std::uint32_t bits;
  };
  struct Place {
    std::deque<Report> reports;  // in the order read
    std::vector<Late> late;
    std::int64_t droppedNs = 0;  // the newest report dropped for room; 0 for none
  };
  using Key = std::pair<std::uint32_t, std::string>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<std::string>{}(key.second) ^ (key.first * 0x9e3779b97f4a7c15ull);
    }
  };
  struct Want {
    Key key;
    std::uint32_t bit;
    Report* found = nullptr;
  };
  struct Span {
    std::int64_t sinceNs;
    std::int64_t untilNs;
  };

  std::vector<Want> WantsOf(const SeenChange& seen) const;
  Report* Earliest(const Key& key, std::uint32_t bit, bool folder, std::int64_t seenNs);
  bool Unsure(std::int64_t fromNs, std::int64_t toNs) const;
  void Consume(const Want& want, const SeenChange& seen);
  void Prune(const Key& key);
  void DropOldest();

  // Looked up for every change and every report: hashed, as a burst holds many.
  std::unordered_map<Key, Place, KeyHash> places_;
  std::deque<std::pair<std::int64_t, Key>> byTime_;  // each report's place, in the order read
  std::deque<std::pair<std::int64_t, Key>> lateByTime_;  // each late change's place
  std::set<std::uint32_t> watched_;
  std::vector<Span> spans_;
  std::int64_t lastReportNs_ = 0;
  std::size_t held_ = 0;
  bool gone_ = false;
  bool goneTold_ = false;
};

}  // namespace linux_backend
