#include "linux/log_view/log_store.h"

#include <algorithm>
#include <cstring>

#include "linux/text/utf8.h"

namespace linux_backend {
namespace {

bool IsWide(char32_t c) {
  // The East Asian wide and fullwidth blocks that a log of names meets.
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

int DisplayColumns(std::string_view s) {
  int columns = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = 0;
    const std::size_t n = DecodeUtf8(s, i, c);
    if (n == 0) {  // a byte that is no text shows as one replacement character
      ++columns;
      ++i;
      continue;
    }
    if (c >= 0x20 && c != 0x7F) columns += IsWide(c) ? 2 : 1;
    i += n;
  }
  return columns;
}

void LogStore::Clear() {
  chunks_.clear();
  blocks_.clear();
  farStarts_.clear();
  lineCount_ = 0;
  size_ = 0;
  maxColumns_ = 0;
  openColumns_ = 0;
  AddLineStart(0);
}

void LogStore::AddLineStart(std::uint64_t start) {
  const std::size_t within = lineCount_ % kBlockLines;
  if (within == 0) {
    // Whole blocks, allocated once: no slack beyond the last block, no copies.
    blocks_.push_back({start, std::make_unique_for_overwrite<std::uint32_t[]>(kBlockLines)});
  }
  IndexBlock& block = blocks_.back();
  const std::uint64_t relative = start - block.base;
  if (relative < kFar) {
    block.starts[within] = static_cast<std::uint32_t>(relative);
  } else {
    // Only after 4 GiB of lines within one block, that is lines of a megabyte on average.
    block.starts[within] = kFar;
    farStarts_.emplace_back(lineCount_, start);
  }
  ++lineCount_;
}

std::uint64_t LogStore::LineStart(std::size_t line) const {
  const IndexBlock& block = blocks_[line / kBlockLines];
  const std::uint32_t relative = block.starts[line % kBlockLines];
  if (relative != kFar) return block.base + relative;
  const auto far = std::lower_bound(farStarts_.begin(), farStarts_.end(),
                                    std::pair<std::size_t, std::uint64_t>(line, 0));
  return far->second;
}

std::uint64_t LogStore::LineEnd(std::size_t line) const {
  return line + 1 < lineCount_ ? LineStart(line + 1) : size_;
}

void LogStore::MakeRoomForOpenLine(std::size_t more) {
  if (!chunks_.empty()) {
    const Chunk& last = chunks_.back();
    if (last.capacity - last.used >= more) return;
  }
  // The open line moves to a fresh chunk, so that every line stays in one piece.
  const std::uint64_t openStart = LineStart(lineCount_ - 1);
  const std::size_t openLength = static_cast<std::size_t>(size_ - openStart);
  const std::size_t need = openLength + more;
  Chunk fresh;
  fresh.capacity = std::max(kChunkBytes, need * 2);
  // Not zeroed: pages the log has not reached yet stay out of memory.
  fresh.data = std::make_unique_for_overwrite<char[]>(fresh.capacity);
  fresh.firstOffset = openStart;
  fresh.firstLine = lineCount_ - 1;
  if (openLength > 0) {
    Chunk& last = chunks_.back();
    std::memcpy(fresh.data.get(), last.data.get() + (last.used - openLength), openLength);
    last.used -= openLength;
    fresh.used = openLength;
  }
  // A chunk left holding no line at all (its only line was the open one) goes.
  if (!chunks_.empty() && chunks_.back().used == 0) chunks_.pop_back();
  chunks_.push_back(std::move(fresh));
}

void LogStore::Append(std::string_view tail) {
  while (!tail.empty()) {
    const std::size_t lf = tail.find('\n');
    const std::size_t pieceLength = lf == std::string_view::npos ? tail.size() : lf + 1;
    const std::string_view piece = tail.substr(0, pieceLength);
    MakeRoomForOpenLine(piece.size());
    Chunk& last = chunks_.back();
    std::memcpy(last.data.get() + last.used, piece.data(), piece.size());
    last.used += piece.size();
    size_ += piece.size();
    openColumns_ += DisplayColumns(piece);
    maxColumns_ = std::max(maxColumns_, openColumns_);
    if (lf != std::string_view::npos) {
      AddLineStart(size_);
      openColumns_ = 0;
    }
    tail.remove_prefix(pieceLength);
  }
}

const LogStore::Chunk& LogStore::ChunkOfLine(std::size_t line) const {
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), line,
                             [](std::size_t l, const Chunk& c) { return l < c.firstLine; });
  return *(it - 1);
}

std::string_view LogStore::RawLine(std::size_t line) const {
  if (chunks_.empty() || line >= lineCount_) return {};
  const std::uint64_t start = LineStart(line);
  const std::uint64_t end = LineEnd(line);
  if (start == end) return {};
  const Chunk& chunk = ChunkOfLine(line);
  return {chunk.data.get() + (start - chunk.firstOffset), static_cast<std::size_t>(end - start)};
}

std::string_view LogStore::Line(std::size_t line) const {
  std::string_view raw = RawLine(line);
  if (raw.empty() || raw.back() != '\n') return raw;  // the open line: no break yet
  raw.remove_suffix(1);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return raw;
}

std::size_t LogStore::LineOf(std::uint64_t offset) const {
  // The last block starting at or before offset, then the last line in it.
  const auto block =
      std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                       [](std::uint64_t o, const IndexBlock& b) { return o < b.base; });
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

std::string LogStore::Text() const {
  std::string text;
  text.reserve(static_cast<std::size_t>(size_));
  for (const Chunk& chunk : chunks_) text.append(chunk.data.get(), chunk.used);
  return text;
}

std::string LogStore::Slice(std::uint64_t from, std::uint64_t to) const {
  std::string out;
  SliceInto(from, to, out);
  return out;
}

void LogStore::SliceInto(std::uint64_t from, std::uint64_t to, std::string& out) const {
  out.clear();
  to = std::min(to, size_);
  if (from >= to) return;
  out.reserve(static_cast<std::size_t>(to - from));
  // Chunks hold the text in order, each a run of whole lines: a copy per chunk,
  // not per line, for a search that reads the log a megabyte at a time.
  auto chunk = std::upper_bound(chunks_.begin(), chunks_.end(), from,
                                [](std::uint64_t o, const Chunk& c) { return o < c.firstOffset; });
  for (--chunk; chunk != chunks_.end() && from < to; ++chunk) {
    const std::uint64_t end = chunk->firstOffset + chunk->used;
    if (from >= end) continue;
    const std::uint64_t b = std::min(to, end);
    out.append(chunk->data.get() + (from - chunk->firstOffset), static_cast<std::size_t>(b - from));
    from = b;
  }
}

std::size_t LogStore::FootprintBytes() const {
  std::size_t bytes = blocks_.capacity() * sizeof(IndexBlock) +
                      blocks_.size() * kBlockLines * sizeof(std::uint32_t) +
                      farStarts_.capacity() * sizeof(farStarts_[0]);
  for (const Chunk& chunk : chunks_) bytes += chunk.capacity;
  return bytes;
}

}  // namespace linux_backend
