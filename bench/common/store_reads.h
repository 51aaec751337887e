// What reading the log view's store costs, the way the view and its helpers
// read it: the export (the whole text in 1 MiB slices), a find step (1 MiB
// slices from a position until the text is found), lines in random order (a
// scroll bar dragged) and in order (painting, copying), and 64 KiB slices.
// Templated so that the same reads run on the store and on the baseline.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace bench {

inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct ReadFigures {
  double exportMs = 0;      // the whole text in 1 MiB slices
  double passMs = 0;        // a find through the whole text that finds nothing
  double stepMs = 0;        // a find step to the next match, on average
  long steps = 0;           // the matches stepped through
  double lineRandomUs = 0;  // one line, copied, anywhere in the text
  double lineNextUs = 0;    // one line, copied, after the one before
  double sliceUs = 0;       // 64 KiB anywhere
};

constexpr std::uint64_t kReadPiece = std::uint64_t{1} << 20;

// The next match at or after `from`, reading 1 MiB slices; the size when there is none.
template <class Store>
std::uint64_t FindNext(const Store& store, std::uint64_t from, std::string_view needle) {
  const std::uint64_t size = store.Size();
  for (std::uint64_t at = from; at < size; at += kReadPiece) {
    const std::string piece = store.Slice(at, at + kReadPiece + needle.size() - 1);
    const std::size_t found = piece.find(needle);
    if (found != std::string::npos) return at + found;
  }
  return size;
}

template <class Store>
ReadFigures MeasureReads(const Store& store, std::string_view needle) {
  ReadFigures f;
  volatile std::size_t sink = 0;
  double start = ThreadCpuMs();
  for (std::uint64_t at = 0; at < store.Size(); at += kReadPiece) {
    sink = sink + store.Slice(at, at + kReadPiece).size();
  }
  f.exportMs = ThreadCpuMs() - start;

  start = ThreadCpuMs();
  sink = sink + FindNext(store, 0, "\x01no such text\x02");
  f.passMs = ThreadCpuMs() - start;

  start = ThreadCpuMs();
  for (std::uint64_t at = 0; (at = FindNext(store, at, needle)) < store.Size(); ++at) ++f.steps;
  f.stepMs = (ThreadCpuMs() - start) / static_cast<double>(std::max(1L, f.steps + 1));

  std::mt19937_64 random(7);
  constexpr int kLines = 20000;
  std::string copy;
  start = ThreadCpuMs();
  for (int i = 0; i < kLines; ++i) {
    copy.assign(store.Line(random() % store.LineCount()));
    sink = sink + copy.size();
  }
  f.lineRandomUs = (ThreadCpuMs() - start) * 1e3 / kLines;

  const std::size_t first = store.LineCount() / 3;
  start = ThreadCpuMs();
  for (std::size_t i = 0; i < kLines && first + i < store.LineCount(); ++i) {
    copy.assign(store.Line(first + i));
    sink = sink + copy.size() + store.LineStart(first + i);
  }
  f.lineNextUs = (ThreadCpuMs() - start) * 1e3 / kLines;

  constexpr int kSlices = 2000;
  start = ThreadCpuMs();
  for (int i = 0; i < kSlices; ++i) {
    const std::uint64_t at = random() % std::max<std::uint64_t>(1, store.Size());
    sink = sink + store.Slice(at, at + (64 << 10)).size();
  }
  f.sliceUs = (ThreadCpuMs() - start) * 1e3 / kSlices;
  return f;
}

}  // namespace bench
