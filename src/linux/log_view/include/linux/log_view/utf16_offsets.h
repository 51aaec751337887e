// Offsets into a LogStore's text as a QString counts them: UTF-16 units, with
// each line break (CR LF or LF) counted as one "\n", as a plain text document
// holds it. Assistive technology speaks in these offsets, the store in bytes.
//
// The store only grows, so what is counted stays true: the units before every
// block of kBlockLines lines are kept, counted once when the block's lines are
// all closed. A lookup counts at most one block's lines; nothing is counted
// until asked, so appends cost nothing while no one asks.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "linux/log_view/log_store.h"

namespace linux_backend {

class Utf16Offsets {
 public:
  explicit Utf16Offsets(const LogStore& store) : store_(store) {}

  // The store was cleared (and possibly filled again): forget every count.
  void Reset();

  std::int64_t Count() const;
  // Units before the line.
  std::int64_t LineStart(std::size_t line) const;
  // Units in the line without its break.
  std::int64_t LineLength(std::size_t line) const;
  // The line holding the unit at `units` (a break's "\n" belongs to its line);
  // past the end, the last line.
  std::size_t LineAt(std::int64_t units) const;

  // A byte offset as units; inside a line break, the break's "\n".
  std::int64_t FromByte(std::uint64_t offset) const;
  // Units as a byte offset, at the start of the character they fall in; the
  // break's "\n" is where the break starts. Clamped to the text.
  std::uint64_t ToByte(std::int64_t units) const;

  // The text between two unit offsets, as a QString (breaks as "\n").
  QString Text(std::int64_t from, std::int64_t to) const;
  // A line's text without its break.
  QString LineText(std::size_t line) const;

 private:
  void Sync() const;
  // Units before each line of the block from its first to `line`, all closed
  // but perhaps the last.
  const std::vector<std::int64_t>& StartsIn(std::size_t block, std::size_t line) const;

  static constexpr std::size_t kBlockLines = 256;

  const LogStore& store_;
  // Units before line k * kBlockLines, for every such line that exists.
  mutable std::vector<std::int64_t> blockStarts_;
  // The starts of the lines of the block last asked about, kept: a reader reads
  // around one place, mostly the end, where the entries arrive.
  mutable std::size_t startsBlock_ = SIZE_MAX;
  mutable std::vector<std::int64_t> starts_;
};

}  // namespace linux_backend
