/*
 * Maps positions in a LogStore of UTF-8 lines between byte offsets and UTF-16 unit offsets,
 * counting each break between lines as one unit and none after the last line, and returns text by
 * unit range. blockStarts_ keeps the unit start of every kBlockLines-th line; Sync extends it only
 * for blocks whose lines are all closed. starts_ caches the starts of lines inside one block at a
 * time, the one named by startsBlock_. LineStart and LineAt search these caches, and FromByte,
 * ToByte and Text build on them; Reset drops both caches.
 */
#include "linux/log_view/utf16_offsets.h"

#include <algorithm>

#include "linux/text/utf8.h"

namespace linux_backend {
namespace {

// Each step yields one code point and the bytes it took; two units means a code point written as a
// surrogate pair.
void AppendDecoded(QString& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf16Step step = StepUtf16(s, i);
    if (step.units == 2) {
      out.append(QChar(QChar::highSurrogate(step.c)));
      out.append(QChar(QChar::lowSurrogate(step.c)));
    } else {
      out.append(QChar(static_cast<char16_t>(step.c)));
    }
    i += step.bytes;
  }
}

}  // namespace

void Utf16Offsets::Reset() {
  blockStarts_.clear();
  startsBlock_ = SIZE_MAX;
  starts_.clear();
}

void Utf16Offsets::Sync() const {
  const std::size_t lines = store_.LineCount();
  // Needs at least one line; one to kBlockLines lines make one block.
  const std::size_t blocks = (lines - 1) / kBlockLines + 1;  // those whose first line exists
  if (blockStarts_.size() > blocks) {
    blockStarts_.clear();  // the store was cleared
    startsBlock_ = SIZE_MAX;
  }
  // Block 0 always starts at unit 0.
  if (blockStarts_.empty()) blockStarts_.push_back(0);
  // A block's start is known once the next block has begun: its lines are closed.
  while (blockStarts_.size() < blocks) {
    const std::size_t first = (blockStarts_.size() - 1) * kBlockLines;
    std::int64_t units = blockStarts_.back();
    // Every line of the last known block, one unit added for each break.
    for (std::size_t line = first; line < first + kBlockLines; ++line) {
      units += Utf16Length(store_.Line(line)) + 1;
    }
    blockStarts_.push_back(units);
  }
}

// Returns starts of lines from the block's first up to at least `line`, element k being line first
// + k; switching blocks restarts the cache from that block's own start.
const std::vector<std::int64_t>& Utf16Offsets::StartsIn(std::size_t block, std::size_t line) const {
  if (startsBlock_ != block) {
    startsBlock_ = block;
    starts_.assign(1, blockStarts_[block]);
  }
  // Lines before `line` are closed, and closed lines never change.
  const std::size_t first = block * kBlockLines;
  while (first + starts_.size() - 1 < line) {
    starts_.push_back(starts_.back() + LineLength(first + starts_.size() - 1) + 1);
  }
  return starts_;
}

std::int64_t Utf16Offsets::LineStart(std::size_t line) const {
  Sync();
  // A line past the end is read as the last line.
  line = std::min(line, store_.LineCount() - 1);
  const std::size_t block = line / kBlockLines;
  return StartsIn(block, line)[line - block * kBlockLines];
}

std::int64_t Utf16Offsets::LineLength(std::size_t line) const {
  // Units of the line's bytes alone, without its break.
  return Utf16Length(store_.Line(line));
}

std::int64_t Utf16Offsets::Count() const {
  // No break follows the last line, so the count ends at its last unit.
  const std::size_t last = store_.LineCount() - 1;
  return LineStart(last) + LineLength(last);
}

std::size_t Utf16Offsets::LineAt(std::int64_t units) const {
  Sync();
  const auto after = std::upper_bound(blockStarts_.begin(), blockStarts_.end(), units);
  const std::size_t block = after == blockStarts_.begin()
                                ? 0
                                : static_cast<std::size_t>(after - blockStarts_.begin() - 1);
  const std::size_t first = block * kBlockLines;
  const std::size_t last = std::min(first + kBlockLines, store_.LineCount()) - 1;
  const std::vector<std::int64_t>& starts = StartsIn(block, last);
  // The search stops at the block's last existing line.
  const auto next = std::upper_bound(starts.begin(), starts.begin() + (last - first + 1), units);
  return first + static_cast<std::size_t>(next - starts.begin()) - 1;
}

std::int64_t Utf16Offsets::FromByte(std::uint64_t offset) const {
  // Offsets past the end are taken as the end; a byte on a line's break is clamped to the line's
  // length, giving the break's unit.
  offset = std::min(offset, store_.Size());
  const std::size_t line = store_.LineOf(offset);
  const std::string_view bytes = store_.Line(line);
  const auto within = static_cast<std::size_t>(
      std::min<std::uint64_t>(offset - store_.LineStart(line), bytes.size()));
  // Counted before LineStart, which reads other lines and so ends the view of this one.
  const std::int64_t units = Utf16Length(bytes.substr(0, within));
  return LineStart(line) + units;
}

std::uint64_t Utf16Offsets::ToByte(std::int64_t units) const {
  // Units are clamped to [0, Count].
  units = std::clamp<std::int64_t>(units, 0, Count());
  const std::size_t line = LineAt(units);
  const std::int64_t within = units - LineStart(line);
  const std::size_t i = Utf8BytesBeforeUnit(store_.Line(line), within);
  return store_.LineStart(line) + i;
}

QString Utf16Offsets::LineText(std::size_t line) const {
  QString text;
  const std::string_view bytes = store_.Line(line);
  // For well-formed UTF-8 a line never needs more units than it has bytes, so this reserve is
  // enough.
  text.reserve(static_cast<qsizetype>(bytes.size()));
  AppendDecoded(text, bytes);
  return text;
}

QString Utf16Offsets::Text(std::int64_t from, std::int64_t to) const {
  // Both ends are clamped; for "ab" and "cd", Text(1, 4) takes "b", then the break as '\n', then
  // "c", giving "b\nc".
  const std::int64_t count = Count();
  from = std::clamp<std::int64_t>(from, 0, count);
  to = std::clamp<std::int64_t>(to, 0, count);
  QString text;
  if (from >= to) return text;
  std::size_t line = LineAt(from);
  std::int64_t start = LineStart(line);
  while (start < to) {
    const QString whole = LineText(line);
    const std::int64_t end = start + whole.size();
    const std::int64_t a = std::max(from, start);
    const std::int64_t b = std::min(to, end);
    if (a < b) text.append(QStringView(whole).mid(a - start, b - a));
    if (line + 1 >= store_.LineCount()) break;
    if (to > end) text.append(QLatin1Char('\n'));  // the break; from <= end here
    start = end + 1;
    ++line;
  }
  return text;
}

}  // namespace linux_backend
