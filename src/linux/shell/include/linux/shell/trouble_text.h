// What the user is told of a source that cannot watch something: what, why, what
// still is watched, and what to do where there is something to do; and which
// troubles are one, to be told once.
#pragma once

#include <compare>
#include <string>

#include "linux/shell/change_sink.h"

namespace linux_backend {

// Why something is not watched, read from what was asked of the system and its
// answer alone: the same for every source.
enum class TroubleCause : std::uint8_t {
  kWatchLimit,  // the user's inotify watches are used up (ENOSPC from inotify_add_watch)
  kNoInstance,  // no inotify instance to be had
  kOther,       // the source's own, told by its kind and errno
};
TroubleCause CauseOf(const SourceTrouble& trouble);

// Troubles with equal keys are one trouble, told once: the watch limit whichever
// source met it and wherever; a drive that does not answer, once for each drive;
// any other, once for each kind, request and reason.
struct TroubleKey {
  TroubleCause cause;
  SourceTrouble::Kind kind;
  SourceTrouble::Asked asked;
  int error;
  std::string what;
  auto operator<=>(const TroubleKey&) const = default;
};
TroubleKey KeyOf(const SourceTrouble& trouble);

// home: the user's folder, which is named as such.
std::string TroubleText(const SourceTrouble& trouble, const std::string& home);

}  // namespace linux_backend
