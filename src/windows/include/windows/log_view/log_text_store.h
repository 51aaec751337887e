// The log view's text: append-only UTF-16, kept as it was given (line breaks
// included, so the text read back is the text put in, unit for unit), with an
// index of where every line starts. Appends cost in proportion to what they
// add, never to the log. Whole older lines are packed into zlib blocks of about
// 64 K units; the few blocks read last stay unpacked, so drawing the lines in
// sight or reading a selection unpacks a block once. A line ends at "\n"; its
// text, as Line gives it, leaves out the "\n" and a "\r" before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace windows_backend {

class LogTextStore {
 public:
  LogTextStore();
  ~LogTextStore();
  LogTextStore(const LogTextStore&) = delete;
  LogTextStore& operator=(const LogTextStore&) = delete;

  void Append(std::wstring_view text);
  void Clear();

  // The text's length in UTF-16 units.
  std::size_t Size() const { return tailStart_ + tail_.size(); }
  // Lines, the empty one after a final line break included: never fewer than one.
  std::size_t LineCount() const { return lineStarts_.size(); }
  std::size_t LineStart(std::size_t line) const;
  // Where the line's text ends, before its line break.
  std::size_t LineEnd(std::size_t line) const;
  // The line holding position (a position past the end is in the last line).
  std::size_t LineOf(std::size_t position) const;
  // The line's text without its line break.
  std::wstring Line(std::size_t line) const;
  // The units in [from, to), clamped to the text.
  std::wstring Text(std::size_t from, std::size_t to) const;
  // Hands [from, to) to take in order, a piece at a time, until take says false.
  void ForEachPiece(std::size_t from, std::size_t to,
                    const std::function<bool(std::wstring_view)>& take) const;

 private:
  struct Block;
  class Cache;

  std::size_t BlockOfLine(std::size_t line) const;
  std::size_t BlockOfPosition(std::size_t position) const;
  // The units of block b unpacked, or the tail when b is past the last block.
  std::wstring_view Units(std::size_t b) const;
  std::size_t BlockStart(std::size_t b) const;
  void PackWholeLines();

  std::vector<Block> blocks_;
  // Where each line starts, counted from the start of the block that holds it
  // (or of the tail); a block holds whole lines, so 32 bits always suffice.
  std::vector<std::uint32_t> lineStarts_;
  std::wstring tail_;           // the text after the packed blocks
  std::size_t tailStart_ = 0;   // units in the packed blocks
  std::size_t tailFirstLine_ = 0;
  std::unique_ptr<Cache> cache_;
};

}  // namespace windows_backend
