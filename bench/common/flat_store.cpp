/*
 * Keeps a growing text log as whole lines inside large chunks, with a compact index of where each
 * line starts, so any line can be read in place as a view. Append cuts its input at newlines,
 * makes room through MakeRoomForOpenLine and records each new start through AddLineStart; the open
 * line is the text after the last newline. Starts are stored as 32-bit offsets from a per-block
 * base, with larger ones kept in farStarts_. LineStart, LineOf and ChunkOfLine map between lines,
 * byte offsets and chunks, and Clear resets the store to one empty open line at offset 0.
 */
#include "flat_store.h"

#include "linux/log_view/log_store.h"

#include <algorithm>
#include <cstring>

namespace bench {

using linux_backend::DisplayColumns;

void FlatStore::Clear() {
  chunks_.clear();
  blocks_.clear();
  farStarts_.clear();
  lineCount_ = 0;
  size_ = 0;
  maxColumns_ = 0;
  openColumns_ = 0;
  AddLineStart(0);
}

void FlatStore::AddLineStart(std::uint64_t start) {
  const std::size_t within = lineCount_ % kBlockLines;
  // A new block begins at each multiple of kBlockLines, and its base is the start of its first
  // line.
  if (within == 0) {
    // Whole blocks, allocated once: no slack beyond the last block, no copies.
    blocks_.push_back({start, std::make_unique_for_overwrite<std::uint32_t[]>(kBlockLines)});
  }
  IndexBlock& block = blocks_.back();
  const std::uint64_t relative = start - block.base;
  // kFar also serves as the marker, so no relative offset of kFar or more is stored directly. Such
  // lines are appended to farStarts_ in rising line order, which the binary search in LineStart
  // relies on.
  if (relative < kFar) {
    block.starts[within] = static_cast<std::uint32_t>(relative);
  } else {
    // Only after 4 GiB of lines within one block, that is lines of a megabyte on average.
    block.starts[within] = kFar;
    farStarts_.emplace_back(lineCount_, start);
  }
  ++lineCount_;
}

std::uint64_t FlatStore::LineStart(std::size_t line) const {
  const IndexBlock& block = blocks_[line / kBlockLines];
  const std::uint32_t relative = block.starts[line % kBlockLines];
  if (relative != kFar) return block.base + relative;
  // Every kFar marker has an entry for its line, so the search lands on that exact line.
  const auto far = std::lower_bound(farStarts_.begin(), farStarts_.end(),
                                    std::pair<std::size_t, std::uint64_t>(line, 0));
  return far->second;
}

std::uint64_t FlatStore::LineEnd(std::size_t line) const {
  // The open line ends at the end of the text.
  return line + 1 < lineCount_ ? LineStart(line + 1) : size_;
}

void FlatStore::MakeRoomForOpenLine(std::size_t more) {
  if (!chunks_.empty()) {
    const Chunk& last = chunks_.back();
    // When the last chunk still has room, the open line simply grows in place.
    if (last.capacity - last.used >= more) return;
  }
  // The open line moves to a fresh chunk, so that every line stays in one piece.
  const std::uint64_t openStart = LineStart(lineCount_ - 1);
  const std::size_t openLength = static_cast<std::size_t>(size_ - openStart);
  const std::size_t need = openLength + more;
  Chunk fresh;
  // Twice the need when that exceeds kChunkBytes, so a very long open line is moved only a few
  // times as it grows.
  fresh.capacity = std::max(kChunkBytes, need * 2);
  // Not zeroed: pages the log has not reached yet stay out of memory.
  fresh.data = std::make_unique_for_overwrite<char[]>(fresh.capacity);
  // The chunk starts exactly at the open line, which lets RawLine turn an offset into a position
  // inside the chunk.
  fresh.firstOffset = openStart;
  fresh.firstLine = lineCount_ - 1;
  if (openLength > 0) {
    Chunk& last = chunks_.back();
    // The open line is the last line, so its bytes are the tail of the last chunk.
    std::memcpy(fresh.data.get(), last.data.get() + (last.used - openLength), openLength);
    last.used -= openLength;
    fresh.used = openLength;
  }
  // A chunk left holding no line at all (its only line was the open one) goes.
  if (!chunks_.empty() && chunks_.back().used == 0) chunks_.pop_back();
  chunks_.push_back(std::move(fresh));
}

void FlatStore::Append(std::string_view tail) {
  while (!tail.empty()) {
    const std::size_t lf = tail.find('\n');
    // A piece keeps its newline: "ab\ncd" gives "ab\n", which closes a line, then "cd", which
    // stays open.
    const std::size_t pieceLength = lf == std::string_view::npos ? tail.size() : lf + 1;
    const std::string_view piece = tail.substr(0, pieceLength);
    MakeRoomForOpenLine(piece.size());
    Chunk& last = chunks_.back();
    std::memcpy(last.data.get() + last.used, piece.data(), piece.size());
    last.used += piece.size();
    size_ += piece.size();
    // Columns add up across the pieces of the open line; maxColumns_ keeps the widest line seen.
    openColumns_ += DisplayColumns(piece);
    maxColumns_ = std::max(maxColumns_, openColumns_);
    if (lf != std::string_view::npos) {
      // The next line starts right after the newline, at the new size.
      AddLineStart(size_);
      openColumns_ = 0;
    }
    tail.remove_prefix(pieceLength);
  }
}

const FlatStore::Chunk& FlatStore::ChunkOfLine(std::size_t line) const {
  // Chunks are in firstLine order, so the one before upper_bound is the last chunk whose first
  // line is at or before `line`.
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), line,
                             [](std::size_t l, const Chunk& c) { return l < c.firstLine; });
  return *(it - 1);
}

std::string_view FlatStore::RawLine(std::size_t line) const {
  // Both RawLine and Line return an empty view for a line past the end.
  if (chunks_.empty() || line >= lineCount_) return {};
  const std::uint64_t start = LineStart(line);
  const std::uint64_t end = LineEnd(line);
  if (start == end) return {};
  const Chunk& chunk = ChunkOfLine(line);
  return {chunk.data.get() + (start - chunk.firstOffset), static_cast<std::size_t>(end - start)};
}

std::string_view FlatStore::Line(std::size_t line) const {
  std::string_view raw = RawLine(line);
  if (raw.empty() || raw.back() != '\n') return raw;  // the open line: no break yet
  raw.remove_suffix(1);
  // A CRLF break is stripped whole: "a\r\n" gives "a".
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return raw;
}

std::size_t FlatStore::LineOf(std::uint64_t offset) const {
  // The last block starting at or before offset, then the last line in it.
  const auto block =
      std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                       [](std::uint64_t o, const IndexBlock& b) { return o < b.base; });
  // The first block's base is 0, and every offset is at least that, so the block found is never
  // before the first. The search then runs within that block.
  const std::size_t first = static_cast<std::size_t>(block - blocks_.begin() - 1) * kBlockLines;
  std::size_t low = first;  // LineStart(low) <= offset
  std::size_t high = std::min(first + kBlockLines, lineCount_);
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    if (LineStart(middle) <= offset) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

std::string FlatStore::Text() const {
  std::string text;
  text.reserve(static_cast<std::size_t>(size_));
  for (const Chunk& chunk : chunks_) text.append(chunk.data.get(), chunk.used);
  return text;
}

std::string FlatStore::Slice(std::uint64_t from, std::uint64_t to) const {
  std::string out;
  to = std::min(to, size_);
  if (from >= to) return out;
  out.reserve(static_cast<std::size_t>(to - from));
  // The loop starts at the line holding `from` and clips the first and last lines. For example,
  // with lines starting at 0 and 10, from 5 to 12 copies bytes 5 to 9 and then 10 to 11.
  for (std::size_t line = LineOf(from); line < lineCount_; ++line) {
    const std::uint64_t start = LineStart(line);
    if (start >= to) break;
    const std::string_view raw = RawLine(line);
    const std::uint64_t a = std::max(from, start);
    const std::uint64_t b = std::min<std::uint64_t>(to, start + raw.size());
    out.append(raw.substr(static_cast<std::size_t>(a - start), static_cast<std::size_t>(b - a)));
  }
  return out;
}

std::size_t FlatStore::FootprintBytes() const {
  // The count uses capacities, and whole blocks even when they are only partly filled, so it gives
  // memory held, not bytes used.
  std::size_t bytes = blocks_.capacity() * sizeof(IndexBlock) +
                      blocks_.size() * kBlockLines * sizeof(std::uint32_t) +
                      farStarts_.capacity() * sizeof(farStarts_[0]);
  for (const Chunk& chunk : chunks_) bytes += chunk.capacity;
  return bytes;
}

}  // namespace bench
