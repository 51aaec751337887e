/*
 * Keeps the log view's whole UTF-16 text with most of it compressed. Appended text goes to an
 * unpacked tail, and once the tail holds kBlockUnits or more before its last line start, its
 * complete lines are cut into zlib-packed blocks. lineStarts_ has one entry for each line: the
 * offset of the line's start within the block or tail holding it. Every lookup therefore first
 * finds the block by a binary search over the blocks' firstLine or start, then adds that block's
 * start. A packed block is read through a small cache of recently unpacked blocks, while the tail
 * is read directly.
 */
#include "windows/log_view/log_text_store.h"

#include <zlib.h>

#include <algorithm>
#include <list>
#include <stdexcept>
#include <utility>

namespace windows_backend {
namespace {

// Whole lines are packed once the tail holds this many units before its last line.
constexpr std::size_t kBlockUnits = std::size_t{1} << 16;
// Unpacked blocks kept: the lines in sight and a selection's ends, as a rule.
constexpr std::size_t kCachedBlocks = 4;

std::vector<unsigned char> Pack(std::wstring_view units) {
  const auto* bytes = reinterpret_cast<const Bytef*>(units.data());
  // The bytes of the wchar_t units are packed as they lie in memory, and Unpack sizes its output
  // by the same sizeof(wchar_t), so the two must stay alike.
  const uLong size = static_cast<uLong>(units.size() * sizeof(wchar_t));
  uLongf packedSize = compressBound(size);
  std::vector<unsigned char> packed(packedSize);
  // compressBound gives a buffer large enough for any input, and compress2 writes the real packed
  // length back into packedSize.
  if (compress2(packed.data(), &packedSize, bytes, size, Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("the log's text could not be packed");
  }
  packed.resize(packedSize);
  packed.shrink_to_fit();
  return packed;
}

std::wstring Unpack(const std::vector<unsigned char>& packed, std::size_t units) {
  std::wstring text(units, L'\0');
  uLongf size = static_cast<uLongf>(units * sizeof(wchar_t));
  // The block knows its exact unit count, so output of any other length is refused just as a zlib
  // error is.
  if (uncompress(reinterpret_cast<Bytef*>(text.data()), &size, packed.data(),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      size != units * sizeof(wchar_t)) {
    throw std::runtime_error("the log's text could not be unpacked");
  }
  return text;
}

}  // namespace

struct LogTextStore::Block {
  std::size_t start = 0;      // its first unit in the whole text
  std::size_t firstLine = 0;  // the first line it holds
  std::size_t units = 0;
  std::vector<unsigned char> packed;
};

// The blocks read last, unpacked; the one read longest ago goes first.
class LogTextStore::Cache {
 public:
  const std::wstring& Get(std::size_t index, const Block& block) {
    for (auto at = entries_.begin(); at != entries_.end(); ++at) {
      if (at->first == index) {
        // A hit moves to the front, which keeps the back as the entry read longest ago; splicing
        // keeps the string in place, so the returned reference stays good until its entry is
        // evicted.
        entries_.splice(entries_.begin(), entries_, at);
        return entries_.front().second;
      }
    }
    entries_.emplace_front(index, Unpack(block.packed, block.units));
    // At most kCachedBlocks blocks stay unpacked; reading a fifth drops the oldest.
    if (entries_.size() > kCachedBlocks) entries_.pop_back();
    return entries_.front().second;
  }
  void Clear() { entries_.clear(); }

 private:
  std::list<std::pair<std::size_t, std::wstring>> entries_;
};

// lineStarts_ begins with one empty line at offset 0, so there is always a last line start for
// Append and lookups to use.
LogTextStore::LogTextStore() : lineStarts_{0}, cache_(std::make_unique<Cache>()) {}

LogTextStore::~LogTextStore() = default;

void LogTextStore::Append(std::wstring_view text) {
  for (std::size_t at = text.find(L'\n'); at != std::wstring_view::npos;
       at = text.find(L'\n', at + 1)) {
    // Each '\n' begins a line just after it, counted from the tail's start: with 10 units already
    // in the tail and a '\n' at index 3 of text, the next line starts at 14.
    const std::size_t start = tail_.size() + at + 1;
    // Offsets are kept as 32 bits, so a tail that grows past that without being packed is refused
    // rather than wrapped.
    if (start > UINT32_MAX) throw std::length_error("a line of the log is too long to keep");
    lineStarts_.push_back(static_cast<std::uint32_t>(start));
  }
  tail_.append(text);
  // Packing happens only when the tail holds more than one line, so one line without a break stays
  // whole in the tail however long it grows.
  if (lineStarts_.back() >= kBlockUnits && tailFirstLine_ + 1 < lineStarts_.size()) {
    PackWholeLines();
  }
}

void LogTextStore::PackWholeLines() {
  // Blocks of whole lines, each ending at the first line start past kBlockUnits,
  // so a whole log set at once is packed as a log that grew an entry at a time.
  const std::size_t last = lineStarts_.size() - 1;
  std::size_t line = tailFirstLine_;
  std::size_t from = 0;  // in the tail
  // Each round cuts one block, ending it at the first line start at or past from + kBlockUnits.
  // With kBlockUnits 65536 and line starts 0, 40000, 70000 and 90000, the first block holds units
  // 0 to 70000. Then 90000 − 70000 < 65536 stops the loop.
  while (lineStarts_[last] - from >= kBlockUnits) {
    const auto begin = lineStarts_.begin() + static_cast<std::ptrdiff_t>(line) + 1;
    const auto end = lineStarts_.begin() + static_cast<std::ptrdiff_t>(last) + 1;
    const auto next = static_cast<std::size_t>(
        std::lower_bound(begin, end, from + kBlockUnits) - lineStarts_.begin());
    const std::size_t to = lineStarts_[next];
    blocks_.push_back({tailStart_ + from, line, to - from,
                       Pack(std::wstring_view(tail_).substr(from, to - from))});
    // The new block's lines are rebased so their offsets count from the block's first unit.
    for (; line < next; ++line) lineStarts_[line] -= static_cast<std::uint32_t>(from);
    from = to;
  }
  // The lines left in the tail are rebased to where the tail will start after the erase.
  for (std::size_t l = line; l <= last; ++l) lineStarts_[l] -= static_cast<std::uint32_t>(from);
  tail_.erase(0, from);
  // A log set at once leaves the tail's room as large as the whole text was.
  if (tail_.capacity() > 2 * (tail_.size() + kBlockUnits)) tail_.shrink_to_fit();
  tailStart_ += from;
  tailFirstLine_ = line;
}

void LogTextStore::Clear() {
  blocks_.clear();
  lineStarts_.assign(1, 0);
  tail_.clear();
  tail_.shrink_to_fit();
  tailStart_ = 0;
  tailFirstLine_ = 0;
  cache_->Clear();
}

std::size_t LogTextStore::BlockOfLine(std::size_t line) const {
  // Lines from tailFirstLine_ on are in the tail, named by the index blocks_.size(); any earlier
  // line is in the last block whose firstLine is not after it.
  if (line >= tailFirstLine_) return blocks_.size();
  const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), line,
                                      [](std::size_t l, const Block& b) { return l < b.firstLine; });
  return static_cast<std::size_t>(after - blocks_.begin()) - 1;
}

std::size_t LogTextStore::BlockOfPosition(std::size_t position) const {
  // Likewise the first block starts at unit 0, so the minus one stays in range.
  if (position >= tailStart_) return blocks_.size();
  const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), position,
                                      [](std::size_t p, const Block& b) { return p < b.start; });
  return static_cast<std::size_t>(after - blocks_.begin()) - 1;
}

std::size_t LogTextStore::BlockStart(std::size_t b) const {
  return b < blocks_.size() ? blocks_[b].start : tailStart_;
}

std::wstring_view LogTextStore::Units(std::size_t b) const {
  if (b >= blocks_.size()) return tail_;
  return cache_->Get(b, blocks_[b]);
}

std::size_t LogTextStore::LineStart(std::size_t line) const {
  line = std::min(line, LineCount() - 1);
  return BlockStart(BlockOfLine(line)) + lineStarts_[line];
}

std::size_t LogTextStore::LineEnd(std::size_t line) const {
  // Line drops the line's ending, so LineEnd is the place before its "\n" or "\r\n".
  return LineStart(line) + Line(line).size();
}

std::size_t LogTextStore::LineOf(std::size_t position) const {
  position = std::min(position, Size());
  const std::size_t b = BlockOfPosition(position);
  const std::size_t first = b < blocks_.size() ? blocks_[b].firstLine : tailFirstLine_;
  // A block's lines run up to the next block's firstLine, or up to tailFirstLine_ for the last
  // block, or up to the line count for the tail.
  const std::size_t last = b + 1 < blocks_.size() ? blocks_[b + 1].firstLine
                           : b < blocks_.size()   ? tailFirstLine_
                                                  : LineCount();
  const std::size_t offset = position - BlockStart(b);
  const auto begin = lineStarts_.begin() + static_cast<std::ptrdiff_t>(first);
  const auto end = lineStarts_.begin() + static_cast<std::ptrdiff_t>(last);
  // The first line of a block starts at its offset 0, so the search finds one.
  return static_cast<std::size_t>(std::upper_bound(begin, end, offset) - lineStarts_.begin()) - 1;
}

std::wstring LogTextStore::Line(std::size_t line) const {
  line = std::min(line, LineCount() - 1);
  const std::size_t b = BlockOfLine(line);
  const std::wstring_view units = Units(b);
  const std::size_t from = lineStarts_[line];
  const bool lastOfBlock = line + 1 == LineCount() || BlockOfLine(line + 1) != b;
  // The last line of a block ends at the block's end, because the next line's start is counted in
  // a different block.
  std::size_t to = lastOfBlock ? units.size() : lineStarts_[line + 1];
  if (to > from && units[to - 1] == L'\n') --to;
  // A '\r' goes only when a '\n' followed it: "ab\r\n" gives "ab", but "ab\r" at the end of the
  // text stays "ab\r".
  if (to > from && units[to - 1] == L'\r' && to < units.size() && units[to] == L'\n') --to;
  return std::wstring(units.substr(from, to - from));
}

std::wstring LogTextStore::Text(std::size_t from, std::size_t to) const {
  std::wstring text;
  ForEachPiece(from, to, [&text](std::wstring_view piece) {
    text.append(piece);
    return true;
  });
  return text;
}

void LogTextStore::ForEachPiece(std::size_t from, std::size_t to,
                                const std::function<bool(std::wstring_view)>& take) const {
  to = std::min(to, Size());
  // Starting from the block that holds from, each round takes from there up to the block's end or
  // to, whichever comes first.
  for (std::size_t b = BlockOfPosition(from); from < to; ++b) {
    // A block read whole (an export) is unpacked on its own, leaving the cache
    // to the lines in sight.
    const bool whole = b < blocks_.size() && from == blocks_[b].start &&
                       to >= blocks_[b].start + blocks_[b].units;
    const std::wstring unpacked = whole ? Unpack(blocks_[b].packed, blocks_[b].units) : L"";
    const std::wstring_view units = whole ? std::wstring_view(unpacked) : Units(b);
    const std::size_t offset = from - BlockStart(b);
    const std::size_t count = std::min(units.size() - offset, to - from);
    // A take that answers false stops the walk early.
    if (!take(units.substr(offset, count))) return;
    from += count;
  }
}

}  // namespace windows_backend
