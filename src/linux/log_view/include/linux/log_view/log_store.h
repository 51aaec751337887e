// The log view's text: an append-only store of UTF-8 bytes with a line index.
// Lines are kept whole inside large chunks, so appending never moves the text
// already stored (only the open last line, when it outgrows its chunk), and a
// line is found by its number in O(log chunks). The index costs 4 bytes a line:
// blocks of 32-bit starts, each block counting from its first line's start, so
// it grows without copying or doubling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace linux_backend {

class LogStore {
 public:
  LogStore() { Clear(); }
  // Adds tail at the end. Lines break after LF; a CR before it belongs to the break.
  void Append(std::string_view tail);
  void Clear();

  std::uint64_t Size() const { return size_; }
  // At least 1: the last line is the open one after the last LF (possibly empty).
  std::size_t LineCount() const { return lineCount_; }
  std::uint64_t LineStart(std::size_t line) const;
  // The line's bytes without its break (CR LF or LF).
  std::string_view Line(std::size_t line) const;
  // The line holding offset; offsets inside a break belong to the line it ends.
  std::size_t LineOf(std::uint64_t offset) const;
  // Display columns of the widest line (a wide East Asian character counts 2).
  int MaxColumns() const { return maxColumns_; }

  std::string Text() const;
  std::string Slice(std::uint64_t from, std::uint64_t to) const;
  // The same into out, whose memory is kept: a search reads block after block.
  void SliceInto(std::uint64_t from, std::uint64_t to, std::string& out) const;

  // Bytes held by the store (chunks and index), for the bench.
  std::size_t FootprintBytes() const;

 private:
  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::uint64_t firstOffset = 0;  // text offset of data[0]
    std::size_t firstLine = 0;      // the first line that starts in this chunk
  };

  // Starts of kBlockLines lines, from the first one's.
  struct IndexBlock {
    std::uint64_t base = 0;
    std::unique_ptr<std::uint32_t[]> starts;
  };

  std::string_view RawLine(std::size_t line) const;  // with its break
  std::uint64_t LineEnd(std::size_t line) const;     // after its break
  const Chunk& ChunkOfLine(std::size_t line) const;
  void MakeRoomForOpenLine(std::size_t more);
  void AddLineStart(std::uint64_t start);

  static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
  static constexpr std::size_t kBlockLines = 4096;
  // A start this far from its block's base is kept in farStarts_ instead.
  static constexpr std::uint32_t kFar = UINT32_MAX;

  std::vector<Chunk> chunks_;
  std::vector<IndexBlock> blocks_;
  std::vector<std::pair<std::size_t, std::uint64_t>> farStarts_;  // by line, ascending
  std::size_t lineCount_ = 0;
  std::uint64_t size_ = 0;
  int maxColumns_ = 0;
  int openColumns_ = 0;
};

// Display columns of UTF-8 text: 2 for wide East Asian characters, 0 for controls.
int DisplayColumns(std::string_view utf8);

}  // namespace linux_backend
