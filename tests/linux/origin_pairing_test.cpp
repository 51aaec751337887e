// Pairing a change inotify read with the program the origins service named,
// on plain data: each case a sequence of what the service said and what the
// program asked, with what it must answer.
#include "linux/shell/origin_pairing.h"

#include <gtest/gtest.h>
#include <sys/fanotify.h>

#include <string>
#include <variant>
#include <vector>

namespace linux_backend {
namespace {

using Known = platform::ChangeOrigin::Known;
using Result = OriginPairing::Result;

// Times are in nanoseconds: kMs is one millisecond, so kT + 16 * kMs is 16 ms after kT.
constexpr std::int64_t kMs = 1'000'000;
// Large enough that the earliest time used, kT - 10'000 * kMs, is exactly zero and no time goes
// negative.
constexpr std::int64_t kT = 10'000 * kMs;  // any moment
constexpr std::uint32_t kHome = 7;         // folders handed to the service
constexpr std::uint32_t kDocs = 8;
// Registered with Watched(..., false), so a change seen in it has no report to wait for.
constexpr std::uint32_t kNotHanded = 9;

// The service read a change: a process (pid, its comm "p<pid>") did mask to name.
struct Said {
  std::uint32_t folder;
  const char* name;
  // fanotify event bits such as FAN_CREATE. They may be ORed with FAN_ONDIR, or with other kinds
  // when one report merges several.
  std::uint32_t mask;
  std::int64_t at;
  // Also makes the comm "p<pid>" that the test checks when a report is paired.
  std::int32_t pid;
};
struct LostAt {
  // The moment the service said it lost changes, passed to Lost.
  std::int64_t at;
};
struct UnknownSpan {
  // A span the service could not attribute, passed to Unknown(since, until).
  std::int64_t since, until;
};
// The service stopped, passed to Gone.
struct GoneNow {};
// The program asks for the program of what it saw, at now, and is answered:
// a pid, kWaitPid to wait, kNone for no line, kToldGone for the notice.
constexpr std::int32_t kWait = -1;
// These markers are negative, so any non-negative answer is read as the expected pid.
constexpr std::int32_t kNone = -2;
constexpr std::int32_t kToldGone = -3;
struct Ask {
  // What the program saw, answered as of now, which may be later than the change itself.
  SeenChange seen;
  std::int64_t now;
  std::int32_t answer;
};
using Step = std::variant<Said, LostAt, UnknownSpan, GoneNow, Ask>;

// A single-name change. The second folder and name stay 0 and empty because only renames use them.
SeenChange Saw(NativeChange kind, const char* name, std::int64_t at, bool folder = false,
               std::uint32_t in = kHome) {
  return {kind, folder, in, name, 0, "", at};
}

// The halves sit in different folders, kHome for the old name and kDocs for the new, so each half
// must be matched in its own folder.
SeenChange Renamed(const char* from, const char* to, std::int64_t at) {
  return {NativeChange::kRenamed, false, kHome, from, kDocs, to, at};
}

struct Case {
  const char* what;
  std::vector<Step> steps;
};

// Each case runs its steps in order against a fresh OriginPairing. A frame here is about 15 ms: a
// change asked about at kT + 15 ms still waits, while at kT + 16 ms it gets no line. The window
// looks back far enough that reports from 20 ms earlier pair, but not from 300 ms earlier.
const Case kCases[] = {
    {"same folder, name and kind, read a little before the change: paired",
     {Said{kHome, "a", FAN_CREATE, kT - 5 * kMs, 100},
      Ask{Saw(NativeChange::kCreated, "a", kT), kT, 100}}},
    {"read by the service a little after the program read it: paired",
     {Said{kHome, "a", FAN_CREATE, kT + 10 * kMs, 100},
      Ask{Saw(NativeChange::kCreated, "a", kT), kT + 11 * kMs, 100}}},
    {"a change waits for a report not yet come, up to a frame",
     {Ask{Saw(NativeChange::kDeleted, "a", kT), kT + 1 * kMs, kWait},
      Said{kHome, "a", FAN_DELETE, kT + 3 * kMs, 101},
      Ask{Saw(NativeChange::kDeleted, "a", kT), kT + 4 * kMs, 101}}},
    {"no report within a frame: no line",
     {Ask{Saw(NativeChange::kDeleted, "a", kT), kT + 15 * kMs, kWait},
      Ask{Saw(NativeChange::kDeleted, "a", kT), kT + 16 * kMs, kNone}}},
    {"a report for another folder: no line",
     {Said{kDocs, "a", FAN_CREATE, kT, 100},
      Ask{Saw(NativeChange::kCreated, "a", kT), kT + 20 * kMs, kNone}}},
    {"a report of another kind, or of a folder for a file: no line",
     {Said{kHome, "a", FAN_DELETE, kT, 100}, Said{kHome, "a", FAN_CREATE | FAN_ONDIR, kT, 100},
      Ask{Saw(NativeChange::kCreated, "a", kT), kT + 20 * kMs, kNone}}},
    {"a folder's report for a folder: paired",
     {Said{kHome, "d", FAN_CREATE | FAN_ONDIR, kT, 102},
      Ask{Saw(NativeChange::kCreated, "d", kT, true), kT, 102}}},
    {"a report older than the window: no line",
     {Said{kHome, "a", FAN_CREATE, kT - 300 * kMs, 100},
      Ask{Saw(NativeChange::kCreated, "a", kT), kT + 20 * kMs, kNone}}},
    {"a report too late for its change is no later change's",
     {Ask{Saw(NativeChange::kAttributes, "a", kT), kT + 16 * kMs, kNone},
      Said{kHome, "a", FAN_ATTRIB, kT + 12 * kMs, 100},
      Said{kHome, "a", FAN_ATTRIB, kT + 100 * kMs, 200},
      Ask{Saw(NativeChange::kAttributes, "a", kT + 101 * kMs), kT + 101 * kMs, 200}}},
    {"a rename: both halves, each in its own folder",
     {Said{kHome, "old", FAN_MOVED_FROM, kT, 5}, Said{kDocs, "new", FAN_MOVED_TO, kT, 5},
      Ask{Renamed("old", "new", kT), kT, 5}}},
    {"a rename waits for its second half, then goes with the one it has",
     {Said{kHome, "old", FAN_MOVED_FROM, kT, 5}, Ask{Renamed("old", "new", kT), kT, kWait},
      Ask{Renamed("old", "new", kT), kT + 16 * kMs, 5}}},
    {"a move out and a move in pair with their one half",
     {Said{kHome, "out", FAN_MOVED_FROM, kT, 6}, Said{kHome, "in", FAN_MOVED_TO, kT, 7},
      Ask{Saw(NativeChange::kMovedOut, "out", kT), kT, 6},
      Ask{Saw(NativeChange::kMovedIn, "in", kT), kT, 7}}},
    {"writes inotify merged: the first of several reports, and none of them again",
     {Said{kHome, "f", FAN_MODIFY, kT - 20 * kMs, 1}, Said{kHome, "f", FAN_MODIFY, kT - 10 * kMs, 2},
      Said{kHome, "f", FAN_MODIFY, kT - 5 * kMs, 3},
      Ask{Saw(NativeChange::kWritten, "f", kT), kT, 1},
      Ask{Saw(NativeChange::kWritten, "f", kT + 50 * kMs), kT + 70 * kMs, kNone}}},
    {"a report merging kinds serves each change of them",
     {Said{kHome, "f", FAN_CREATE | FAN_MODIFY | FAN_CLOSE_WRITE, kT, 6},
      Ask{Saw(NativeChange::kCreated, "f", kT), kT, 6},
      Ask{Saw(NativeChange::kWritten, "f", kT), kT, 6}}},
    {"a new file's times stamped by its maker are part of making it, not a later change",
     {Said{kHome, "t", FAN_CREATE, kT, 4}, Said{kHome, "t", FAN_ATTRIB, kT + 1, 4},
      Ask{Saw(NativeChange::kCreated, "t", kT + 2 * kMs), kT + 2 * kMs, 4},
      Said{kHome, "t", FAN_ATTRIB, kT + 30 * kMs, 9},
      Ask{Saw(NativeChange::kAttributes, "t", kT + 31 * kMs), kT + 31 * kMs, 9}}},
    {"changes lost by the service: the next report of that name is never taken for a lost one's",
     {Said{kHome, "x", FAN_CREATE, kT - 100 * kMs, 1}, LostAt{kT},
      Said{kHome, "a", FAN_CREATE, kT + 5 * kMs, 2},
      Ask{Saw(NativeChange::kCreated, "a", kT + 2 * kMs), kT + 6 * kMs, kNone}}},
    {"a span the service could not tell: no line",
     {UnknownSpan{kT - 10 * kMs, kT}, Said{kHome, "a", FAN_CREATE, kT + 1 * kMs, 2},
      Ask{Saw(NativeChange::kCreated, "a", kT + 2 * kMs), kT + 2 * kMs, kNone}}},
    {"well after a span, lines again",
     {UnknownSpan{kT - 10'000 * kMs, kT - 9'000 * kMs}, Said{kHome, "a", FAN_CREATE, kT, 2},
      Ask{Saw(NativeChange::kCreated, "a", kT), kT, 2}}},
    {"a folder not handed to the service, or a change no report names, never waits",
     {Ask{Saw(NativeChange::kCreated, "a", kT, false, kNotHanded), kT, kNone},
      Ask{Saw(NativeChange::kFoundByScan, "a", kT), kT, kNone},
      Ask{Saw(NativeChange::kAttributes, "", kT), kT, kNone}}},
    {"the service gone: told once, then no line and no wait",
     {GoneNow{}, Ask{Saw(NativeChange::kCreated, "a", kT), kT, kToldGone},
      Ask{Saw(NativeChange::kCreated, "b", kT), kT, kNone}}},
    {"the service gone: what it said before it went still pairs, and the next is told",
     {Said{kHome, "a", FAN_CREATE, kT, 3}, GoneNow{},
      Ask{Saw(NativeChange::kCreated, "a", kT), kT, 3},
      Ask{Saw(NativeChange::kCreated, "b", kT), kT, kToldGone}}},
};

// Each parameter is one Case, so each case passes or fails on its own.
class PairingCase : public ::testing::TestWithParam<Case> {};

TEST_P(PairingCase, AnswersAsTheServiceToldAndNeverGuesses) {
  OriginPairing pairing;
  // Only folders handed to the service, marked true here, may make a change wait for a report.
  for (std::uint32_t folder : {kHome, kDocs}) pairing.Watched(folder, true);
  pairing.Watched(kNotHanded, false);
  int stepNumber = 0;
  for (const Step& step : GetParam().steps) {
    // Failures report which step of the case went wrong.
    SCOPED_TRACE("step " + std::to_string(++stepNumber));
    if (const auto* said = std::get_if<Said>(&step)) {
      // Every report's origin is live with uid 1000 and comm "p<pid>", so the default branch below
      // can confirm which report was paired from the comm.
      platform::ChangeOrigin origin{Known::kLive, said->pid, 1000, "p" + std::to_string(said->pid),
                                    "/usr/bin/p"};
      pairing.Add({said->folder, said->mask, said->at, said->name, origin});
    } else if (const auto* lost = std::get_if<LostAt>(&step)) {
      pairing.Lost(lost->at);
    } else if (const auto* span = std::get_if<UnknownSpan>(&step)) {
      pairing.Unknown(span->since, span->until);
    } else if (std::holds_alternative<GoneNow>(step)) {
      pairing.Gone();
    } else {
      const Ask& ask = std::get<Ask>(step);
      platform::ChangeOrigin origin;
      // The answer is checked against the marker or pid recorded in the Ask. On kNone the message
      // prints origin.pid to show what process, if any, was named.
      const Result result = pairing.Pair(ask.seen, ask.now, origin);
      switch (ask.answer) {
        case kWait:
          EXPECT_EQ(result, Result::kWait);
          break;
        case kNone:
          EXPECT_EQ(result, Result::kNone) << "named pid " << origin.pid;
          break;
        // The notice that the service is gone is a pairing whose origin is kNoLonger, not a pid.
        case kToldGone:
          ASSERT_EQ(result, Result::kPaired);
          EXPECT_EQ(origin.known, Known::kNoLonger);
          break;
        default:
          ASSERT_EQ(result, Result::kPaired);
          EXPECT_EQ(origin.pid, ask.answer);
          EXPECT_EQ(origin.comm, "p" + std::to_string(ask.answer));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Origins, PairingCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Cases are named by index because their descriptions contain
                           // characters that test names cannot hold.
                           return "case" + std::to_string(info.index);
                         });

TEST(OriginPairing, KeepsNoMoreThanItsBoundAndNeverNamesWhatItDropped) {
  OriginPairing pairing;
  pairing.Watched(kHome, true);
  // Adds a creation report in kHome with a live origin of the given pid.
  const auto say = [&](const std::string& name, std::int64_t at, std::int32_t pid) {
    pairing.Add({kHome, FAN_CREATE, at, name, {Known::kLive, pid, 0, "p", ""}});
  };
  say("first", kT, 1);
  // Fills the store to exactly kMaxHeld: one report for "first" and kMaxHeld - 1 others, all from
  // pid 2.
  for (std::size_t i = 1; i < OriginPairing::kMaxHeld; ++i) say("n" + std::to_string(i), kT, 2);
  say("first", kT + 1 * kMs, 3);  // the first report of "first" makes room for it
  // One more report was added, so one was dropped and the count stays at the bound.
  EXPECT_EQ(pairing.Held(), OriginPairing::kMaxHeld);
  platform::ChangeOrigin origin;
  // A change at kT could only pair with the dropped report for "first". The pid 3 report at kT + 1
  // ms must not stand in for it, so the answer is no line rather than a guess.
  EXPECT_EQ(pairing.Pair(Saw(NativeChange::kCreated, "first", kT), kT + 20 * kMs, origin),
            Result::kNone)
      << "its own report was dropped: the next one is not its";
  // A report still held pairs as usual, naming pid 2.
  EXPECT_EQ(pairing.Pair(Saw(NativeChange::kCreated, "n5", kT), kT, origin), Result::kPaired);
  EXPECT_EQ(origin.pid, 2);
  // What no change still to come can pair with is let go.
  pairing.Forget(kT + 1'000 * kMs);
  EXPECT_EQ(pairing.Held(), 0u);
}

}  // namespace
}  // namespace linux_backend
