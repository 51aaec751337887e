/*
 * Matches file changes the shell sees itself with reports from the origins service that name the
 * process behind each change, keyed by folder number and item name. Add stores reports, and Pair
 * looks for the ones a seen change wants inside a time window. Consume then clears the bits that
 * were used, or that inotify would not tell apart as a change of their own. Late marks, dropped
 * times and lost or unknown spans keep a report from pairing when its true partner may have gone
 * missing. Forget, called with advancing times, expires what no later change can pair with.
 */
#include "linux/shell/origin_pairing.h"

#include <sys/fanotify.h>

#include <algorithm>

namespace linux_backend {
namespace {

// The kinds of report a change can pair with; the rest (closes) pair with none.
constexpr std::uint32_t kPairedKinds =
    FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_ATTRIB | FAN_MODIFY;

// The report's kind for a change of one item; 0 for a change no report names.
std::uint32_t KindOf(NativeChange kind) {
  switch (kind) {
    case NativeChange::kCreated:
      return FAN_CREATE;
    case NativeChange::kDeleted:
      return FAN_DELETE;
    case NativeChange::kMovedIn:
      return FAN_MOVED_TO;
    case NativeChange::kMovedOut:
      return FAN_MOVED_FROM;
    case NativeChange::kAttributes:
      return FAN_ATTRIB;
    case NativeChange::kWritten:
      return FAN_MODIFY;
    default:
      return 0;  // found by a scan, a lost queue, drives, shares, associations
  }
}

}  // namespace

void OriginPairing::Watched(std::uint32_t folder, bool watched) {
  if (watched) {
    watched_.insert(folder);
  } else {
    Unwatched(folder);
  }
}

void OriginPairing::Unwatched(std::uint32_t folder) { watched_.erase(folder); }

void OriginPairing::Add(ReportedChange report) {
  // Reports up to this time did arrive, so a later Lost span starts here.
  lastReportNs_ = std::max(lastReportNs_, report.timeNs);
  // Closes and other kinds fall away here; a report left with no paired kind is never stored.
  std::uint32_t bits = report.mask & kPairedKinds;
  Key key{report.folder, std::move(report.name)};
  auto place = places_.find(key);
  if (place != places_.end()) {
    for (const Late& late : place->second.late) {
      // A change that looked for this name and found nothing, or a write already paired, leaves a
      // mark. A report from kAheadNs before that change to kWaitNs after it loses the marked
      // kinds, so it cannot pair with a later change of the same name.
      if (report.timeNs >= late.seenNs - kAheadNs && report.timeNs <= late.seenNs + kWaitNs)
        bits &= ~late.bits;
    }
  }
  if (bits == 0) return;
  // At the cap the oldest held report goes first, so held_ never passes kMaxHeld.
  if (held_ >= kMaxHeld) DropOldest();
  if (place == places_.end()) place = places_.emplace(key, Place{}).first;
  place->second.reports.push_back(
      {report.timeNs, bits, (report.mask & FAN_ONDIR) != 0, std::move(report.origin)});
  byTime_.emplace_back(report.timeNs, std::move(key));
  ++held_;
}

void OriginPairing::DropOldest() {
  // Entries whose report was already consumed or pruned are skipped; the first one still backed by
  // a report drops the earliest report of that name.
  while (!byTime_.empty()) {
    auto [timeNs, key] = std::move(byTime_.front());
    byTime_.pop_front();
    auto place = places_.find(key);
    if (place == places_.end() || place->second.reports.empty()) continue;
    const std::int64_t dropped = place->second.reports.front().timeNs;
    place->second.reports.pop_front();
    --held_;
    // A change of that name and moment might have paired with it: it pairs with
    // nothing now, and with no later report either.
    place->second.droppedNs = std::max(place->second.droppedNs, dropped);
    lateByTime_.emplace_back(dropped, std::move(key));
    return;
  }
}

// Any report from the last one received up to the loss notice may be missing.
void OriginPairing::Lost(std::int64_t atNs) { spans_.push_back({lastReportNs_, atNs}); }

void OriginPairing::Unknown(std::int64_t sinceNs, std::int64_t untilNs) {
  spans_.push_back({sinceNs, untilNs});
}

void OriginPairing::Gone() { gone_ = true; }

std::vector<OriginPairing::Want> OriginPairing::WantsOf(const SeenChange& seen) const {
  std::vector<Want> wants;
  const auto want = [&](std::uint32_t folder, const std::string& name, std::uint32_t bit) {
    // Folder 0, an empty name or a folder the service does not watch can have no report, so such a
    // half is never waited for.
    if (folder != 0 && !name.empty() && watched_.count(folder) != 0)
      wants.push_back({{folder, name}, bit});
  };
  if (seen.kind == NativeChange::kRenamed) {
    // Two halves, each in its own folder: the old name left, the new one came.
    want(seen.folder1, seen.name1, FAN_MOVED_FROM);
    want(seen.folder2, seen.name2, FAN_MOVED_TO);
  } else if (const std::uint32_t bit = KindOf(seen.kind); bit != 0) {
    want(seen.folder1, seen.name1, bit);
  }
  return wants;
}

OriginPairing::Report* OriginPairing::Earliest(const Key& key, std::uint32_t bit, bool folder,
                                               std::int64_t seenNs) {
  auto place = places_.find(key);
  if (place == places_.end()) return nullptr;
  for (Report& report : place->second.reports) {
    // The report must be of the wanted kind and the same item type, folder or file, and fall
    // inside the change's window; the first such report in stored order is taken.
    if ((report.bits & bit) == 0 || report.folder != folder) continue;
    if (report.timeNs < seenNs - kAheadNs || report.timeNs > seenNs + kWaitNs) continue;
    return &report;
  }
  return nullptr;
}

bool OriginPairing::Unsure(std::int64_t fromNs, std::int64_t toNs) const {
  return std::any_of(spans_.begin(), spans_.end(), [&](const Span& span) {
    // Closed ranges overlap when each starts no later than the other ends: a span 5..9 and a range
    // 9..12 do.
    return span.sinceNs <= toNs && span.untilNs >= fromNs;
  });
}

void OriginPairing::Consume(const Want& want, const SeenChange& seen) {
  Place& place = places_[want.key];
  if (want.found == nullptr) {
    // A change with no report still leaves its mark, so a report arriving within its window does
    // not pair with a later change instead.
    place.late.push_back({seen.seenNs, want.bit});
    lateByTime_.emplace_back(seen.seenNs, want.key);
    return;
  }
  // The pid of the creating process decides which attribute reports belong to the creation.
  const std::int32_t maker = want.found->origin.pid;
  want.found->bits &= ~want.bit;
  for (Report& report : place.reports) {
    if (report.timeNs > seen.seenNs + kWaitNs) break;
    // Writes until a close are one change to inotify, however many reports.
    if (want.bit == FAN_MODIFY) report.bits &= ~FAN_MODIFY;
    // Stamping a new file's times is part of making it: inotify tells no change.
    if (want.bit == FAN_CREATE && report.origin.pid == maker) report.bits &= ~FAN_ATTRIB;
  }
  if (want.bit == FAN_MODIFY) {
    // This mark makes Add drop further modify reports that arrive within the window.
    place.late.push_back({seen.seenNs, FAN_MODIFY});
    lateByTime_.emplace_back(seen.seenNs, want.key);
  }
  Prune(want.key);
}

void OriginPairing::Prune(const Key& key) {
  auto place = places_.find(key);
  if (place == places_.end()) return;
  auto& reports = place->second.reports;
  const auto before = reports.size();
  std::erase_if(reports, [](const Report& r) { return r.bits == 0; });
  held_ -= before - reports.size();
  // A place stays while a late mark or a dropped time must still block pairing.
  if (reports.empty() && place->second.late.empty() && place->second.droppedNs == 0)
    places_.erase(place);
}

OriginPairing::Result OriginPairing::Pair(const SeenChange& seen, std::int64_t nowNs,
                                          platform::ChangeOrigin& origin) {
  std::vector<Want> wants = WantsOf(seen);
  bool all = true;
  for (Want& want : wants) {
    want.found = Earliest(want.key, want.bit, seen.folder, seen.seenNs);
    all = all && want.found != nullptr;
  }
  // It waits only while a wanted report could still arrive: the service runs and the window after
  // the change is not over. After that, whatever was found is used.
  if (!all && !gone_ && nowNs < seen.seenNs + kWaitNs) return Result::kWait;

  const Report* named = nullptr;
  bool sure = true;
  for (const Want& want : wants) {
    if (want.found == nullptr) continue;
    // A rename takes its origin from the first half found, which is the moved-out report when both
    // are found.
    if (named == nullptr) named = want.found;
    // A report lost or dropped before this one may have been this change's own.
    if (Unsure(seen.seenNs - kAheadNs, want.found->timeNs)) sure = false;
    // A report of this name dropped at the cap within the window could have been the true partner.
    if (places_[want.key].droppedNs >= seen.seenNs - kAheadNs) sure = false;
  }
  if (named != nullptr && sure) origin = named->origin;
  const bool paired = named != nullptr && sure;
  // Every want is consumed, paired or not, so its reports and marks serve no other change.
  for (const Want& want : wants) Consume(want, seen);
  if (paired) return Result::kPaired;
  // After the service ends, the first change left unpaired is told once that origins are no longer
  // known; later ones get kNone.
  if (gone_ && !goneTold_) {
    goneTold_ = true;
    origin = {platform::ChangeOrigin::Known::kNoLonger};
    return Result::kPaired;
  }
  return Result::kNone;
}

void OriginPairing::Forget(std::int64_t beforeNs) {
  // A report older than the horizon cannot fall in the window of a change seen at beforeNs or
  // later.
  const std::int64_t horizon = beforeNs - kAheadNs;
  while (!byTime_.empty() && byTime_.front().first < horizon) {
    const Key key = std::move(byTime_.front().second);
    byTime_.pop_front();
    auto place = places_.find(key);
    if (place == places_.end()) continue;
    auto& reports = place->second.reports;
    while (!reports.empty() && reports.front().timeNs < horizon) {
      reports.pop_front();
      --held_;
    }
    Prune(key);
  }
  // A mark stays while its window can still reach a report newer than the horizon.
  while (!lateByTime_.empty() && lateByTime_.front().first + kWaitNs < horizon) {
    const Key key = std::move(lateByTime_.front().second);
    lateByTime_.pop_front();
    auto place = places_.find(key);
    if (place == places_.end()) continue;
    std::erase_if(place->second.late,
                  [&](const Late& late) { return late.seenNs + kWaitNs < horizon; });
    // A droppedNs of 0 means none, which lets Prune remove the place.
    if (place->second.droppedNs + kWaitNs < horizon) place->second.droppedNs = 0;
    Prune(key);
  }
  std::erase_if(spans_, [&](const Span& span) { return span.untilNs < horizon; });
}

}  // namespace linux_backend
