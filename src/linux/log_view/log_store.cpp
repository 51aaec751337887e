/*
 * Keeps a growing log as zstd-packed blocks of whole lines plus an unpacked tail that holds the
 * newest lines, the open one last, and answers line, offset and slice queries across both. Append
 * splits input at LFs and counts display columns; once the tail reaches kBlockBytes at a line end,
 * Pack compresses it into a Block that records its first offset, first line and a bit summary of
 * its trigrams. Reads find a block by line or offset, unpack it into one of a few cached buffers
 * reused least recently used first, and index its line starts. Searches hash a needle's trigrams
 * and skip runs of blocks whose summaries lack one; the tail is always searched.
 */
#include "linux/log_view/log_store.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linux/text/east_asian_width.h"
#include "linux/text/utf8.h"

namespace linux_backend {
namespace {

// Level 3, zstd's default: about a tenth of the text for a log of entries, at a
// cost per entry below what the entry's own painting costs.
constexpr int kLevel = 3;

// The unsigned subtraction wraps for bytes below 'A', so one compare tests 'A' to 'Z'. For example
// 'Q' gives 16 and becomes 'q', while '0' wraps past 26 and stays as it is.
std::uint32_t FoldByte(unsigned char c) {
  return static_cast<unsigned>(c - 'A') < 26 ? c | 0x20u : c;
}

// A trigram (three folded bytes, the first in bits 16-23) hashed to 32 bits.
std::uint32_t TrigramHash(std::uint32_t three) {
  // Keeps bits 32-63 of the wrapped 64-bit product; Pack and MayStartIn use only its top
  // kSummaryBitsLog2 bits.
  return static_cast<std::uint32_t>((three * 0x9E3779B97F4A7C15ull) >> 32);
}

// Calls add with the hash of each trigram of text, the first `have` (0-2) bytes
// before it in `last` (its low bytes); leaves there the last two.
template <class Add>
void EachTrigram(std::string_view text, std::uint32_t& last, int& have, Add add) {
  std::uint32_t v = last;
  int n = have;
  for (const char c : text) {
    // v holds the last three folded bytes; n counts how many came before, so with have 0 and text
    // "abc" the first hash is of 0x616263, taken at 'c'.
    v = ((v << 8) | FoldByte(static_cast<unsigned char>(c))) & 0xFFFFFF;
    if (n == 2) {
      add(TrigramHash(v));
    } else {
      ++n;
    }
  }
  // The kept two bytes let the next call, the next packed block through seam_, hash the trigrams
  // that straddle the boundary and record them in the later block's summary.
  last = v & 0xFFFF;
  have = n;
}

[[noreturn]] void Fail(const char* what, std::size_t code) {
  // Only when memory runs out or a block the store made itself will not unpack:
  // the text cannot be kept, so nothing better than stopping is left.
  std::fprintf(stderr, "log view: %s failed: %s\n", what, ZSTD_getErrorName(code));
  std::abort();
}

}  // namespace

// Wide East Asian characters take 2 columns, other printable ones 1, control characters 0, and
// each undecodable byte 1; "a中\n" gives 1 + 2 + 0 = 3.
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
    if (c >= 0x20 && c != 0x7F) columns += IsEastAsianWide(c) ? 2 : 1;
    i += n;
  }
  return columns;
}

// zstd's contexts, made once: a context per call would cost more than a block.
struct LogStore::Codec {
  // scratch receives compressed output before it is copied into a buffer of the exact size.
  ZSTD_CCtx* compress = ZSTD_createCCtx();
  ZSTD_DCtx* decompress = ZSTD_createDCtx();
  std::string scratch;
  ~Codec() {
    ZSTD_freeCCtx(compress);
    ZSTD_freeDCtx(decompress);
  }
};

// Clear sets the state that everything else assumes: one empty line, and tailStarts_ holding the
// open line's start 0.
LogStore::LogStore() : codec_(std::make_unique<Codec>()) { Clear(); }

LogStore::~LogStore() = default;

void LogStore::Clear() {
  blocks_.clear();
  tail_.clear();
  tail_.shrink_to_fit();
  tailStarts_.assign(1, 0);
  tailOffset_ = 0;
  tailFirstLine_ = 0;
  seam_ = 0;
  seamBytes_ = 0;
  lineCount_ = 1;
  size_ = 0;
  maxColumns_ = 0;
  openColumns_ = 0;
  // Drops the unpacked copies so a block index from before the clear is not served from them.
  for (Unpacked& u : unpacked_) u = Unpacked{};
}

void LogStore::Append(std::string_view tail) {
  while (!tail.empty()) {
    const std::size_t lf = tail.find('\n');
    const std::size_t pieceLength = lf == std::string_view::npos ? tail.size() : lf + 1;
    const std::string_view piece = tail.substr(0, pieceLength);
    tail_.append(piece);
    size_ += piece.size();
    openColumns_ += DisplayColumns(piece);
    maxColumns_ = std::max(maxColumns_, openColumns_);
    if (lf != std::string_view::npos) {
      ++lineCount_;
      openColumns_ = 0;
      // Packing only right after an LF makes every block whole lines, which Unpack's scan relies
      // on; a line longer than a block just grows the tail until its LF.
      if (tail_.size() >= kBlockBytes) {
        Pack();  // every line in the tail is whole now
      } else {
        tailStarts_.push_back(static_cast<std::uint32_t>(tail_.size()));
      }
    }
    tail.remove_prefix(pieceLength);
  }
}

void LogStore::Pack() {
  Codec& codec = *codec_;
  // Sized for the worst case, so compression cannot run out of room; any error aborts in Fail.
  codec.scratch.resize(ZSTD_compressBound(tail_.size()));
  const std::size_t packed =
      ZSTD_compressCCtx(codec.compress, codec.scratch.data(), codec.scratch.size(), tail_.data(),
                        tail_.size(), kLevel);
  if (ZSTD_isError(packed)) Fail("compressing the log", packed);
  Block block;
  block.firstOffset = tailOffset_;
  block.firstLine = tailFirstLine_;
  block.bytes = tail_.size();
  // The LF that triggered the pack pushed no start, so tailStarts_ holds exactly one start per
  // whole line of the block.
  block.lines = static_cast<std::uint32_t>(tailStarts_.size());
  block.packedBytes = packed;
  block.packed = std::make_unique_for_overwrite<char[]>(packed);
  std::memcpy(block.packed.get(), codec.scratch.data(), packed);
  // Value-initialised to zero, so only the bits of this block's trigrams end up set.
  block.summary = std::make_unique<std::uint64_t[]>(kSummaryWords);
  std::uint64_t* bits = block.summary.get();
  EachTrigram(tail_, seam_, seamBytes_, [bits](std::uint32_t hash) {
    const std::uint32_t bit = hash >> (32 - kSummaryBitsLog2);
    bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
  });
  blocks_.push_back(std::move(block));
  tailOffset_ += tail_.size();
  // The next tail begins where this block ends, in both bytes and lines.
  tailFirstLine_ += tailStarts_.size();
  tail_.clear();
  // A line far longer than a block leaves no room for it behind.
  if (tail_.capacity() > 4 * kBlockBytes) tail_.shrink_to_fit();
  if (codec.scratch.capacity() > 4 * kBlockBytes) {
    codec.scratch.clear();
    codec.scratch.shrink_to_fit();
  }
  tailStarts_.assign(1, 0);
}

std::size_t LogStore::BlockOfLine(std::size_t line) const {
  // Reads come in runs within a block: the one found last is tried first.
  if (lastBlock_ < blocks_.size()) {
    const Block& last = blocks_[lastBlock_];
    if (line >= last.firstLine && line < last.firstLine + last.lines) return lastBlock_;
  }
  const auto it = std::upper_bound(blocks_.begin(), blocks_.end(), line,
                                   [](std::size_t l, const Block& b) { return l < b.firstLine; });
  return lastBlock_ = static_cast<std::size_t>(it - blocks_.begin()) - 1;
}

// Same search by byte offset, for offsets before tailOffset_.
std::size_t LogStore::BlockOfOffset(std::uint64_t offset) const {
  if (lastBlock_ < blocks_.size()) {
    const Block& last = blocks_[lastBlock_];
    if (offset >= last.firstOffset && offset < last.firstOffset + last.bytes) return lastBlock_;
  }
  const auto it =
      std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                       [](std::uint64_t o, const Block& b) { return o < b.firstOffset; });
  return lastBlock_ = static_cast<std::size_t>(it - blocks_.begin()) - 1;
}

// out must have room for block.bytes.
void LogStore::UnpackInto(const Block& block, char* out) const {
  const std::size_t n = ZSTD_decompressDCtx(codec_->decompress, out, block.bytes,
                                            block.packed.get(), block.packedBytes);
  if (ZSTD_isError(n)) Fail("reading the log", n);
}

// On a miss, the entry with the lowest use count is overwritten. The returned reference stays
// valid only until a later miss reuses that entry.
const LogStore::Unpacked& LogStore::Unpack(std::size_t index) const {
  for (Unpacked& u : unpacked_) {
    if (u.block == index) {
      u.used = ++uses_;
      return u;
    }
  }
  Unpacked& u =
      *std::min_element(unpacked_.begin(), unpacked_.end(),
                        [](const Unpacked& a, const Unpacked& b) { return a.used < b.used; });
  const Block& block = blocks_[index];
  u.block = SIZE_MAX;
  u.text.resize(block.bytes);
  UnpackInto(block, u.text.data());
  u.starts.clear();
  u.starts.push_back(0);
  // Every line of a block is whole: each LF but the last starts a line.
  const char* data = u.text.data();
  // The last byte is always the block's final LF; stopping before it keeps that LF from adding a
  // start past the text.
  const char* end = data + u.text.size() - 1;
  for (const char* p = data;
       (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr;) {
    ++p;
    u.starts.push_back(static_cast<std::uint32_t>(p - data));
  }
  u.block = index;
  u.used = ++uses_;
  return u;
}

std::uint64_t LogStore::LineStart(std::size_t line) const {
  // Lines in the tail are answered from tailStarts_ without unpacking.
  if (line >= tailFirstLine_) return tailOffset_ + tailStarts_[line - tailFirstLine_];
  const std::size_t index = BlockOfLine(line);
  const Block& block = blocks_[index];
  return block.firstOffset + Unpack(index).starts[line - block.firstLine];
}

std::uint64_t LogStore::LineEnd(std::size_t line) const {
  // The end includes the line break; the last line ends at size_.
  return line + 1 < lineCount_ ? LineStart(line + 1) : size_;
}

std::string_view LogStore::RawLine(std::size_t line) const {
  // A line past the end gives an empty view.
  if (line >= lineCount_) return {};
  if (line >= tailFirstLine_) {
    const std::size_t within = line - tailFirstLine_;
    const std::size_t start = tailStarts_[within];
    const std::size_t end =
        within + 1 < tailStarts_.size() ? tailStarts_[within + 1] : tail_.size();
    // The view points into tail_ and lasts only until the next Append or Clear.
    return std::string_view(tail_).substr(start, end - start);
  }
  const std::size_t index = BlockOfLine(line);
  const Block& block = blocks_[index];
  const Unpacked& u = Unpack(index);
  const std::size_t within = line - block.firstLine;
  const std::size_t start = u.starts[within];
  const std::size_t end = within + 1 < u.starts.size() ? u.starts[within + 1] : u.text.size();
  return std::string_view(u.text).substr(start, end - start);
}

std::string_view LogStore::Line(std::size_t line) const {
  std::string_view raw = RawLine(line);
  if (!raw.empty() && raw.back() == '\n') {  // the open line has no break yet
    raw.remove_suffix(1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  }
  if (line >= tailFirstLine_) return raw;
  // A copy: the block it came from may be unpacked over by the next read.
  line_.assign(raw);
  return line_;
}

std::size_t LogStore::LineOf(std::uint64_t offset) const {
  // Index of the last start at or before the offset: with starts {0, 10, 25}, offset 12 gives 2 -
  // 1 = 1. An LF belongs to the line it ends.
  const auto lastAtOrBefore = [offset](const std::vector<std::uint32_t>& starts,
                                       std::uint64_t base) {
    const auto it = std::upper_bound(starts.begin(), starts.end(), offset - base,
                                     [](std::uint64_t o, std::uint32_t s) { return o < s; });
    return static_cast<std::size_t>(it - starts.begin()) - 1;
  };
  // Offsets at or past tailOffset_, including any beyond size_, fall in the tail.
  if (offset >= tailOffset_) return tailFirstLine_ + lastAtOrBefore(tailStarts_, tailOffset_);
  const std::size_t index = BlockOfOffset(offset);
  const Block& block = blocks_[index];
  return block.firstLine + lastAtOrBefore(Unpack(index).starts, block.firstOffset);
}

std::string LogStore::Text() const { return Slice(0, size_); }

std::string LogStore::Slice(std::uint64_t from, std::uint64_t to) const {
  std::string out;
  SliceInto(from, to, out);
  return out;
}

void LogStore::SliceInto(std::uint64_t from, std::uint64_t to, std::string& out) const {
  // to is clipped to size_; an empty or reversed range leaves out empty.
  to = std::min(to, size_);
  out.clear();
  if (from >= to) return;
  out.resize(static_cast<std::size_t>(to - from));
  char* at = out.data();
  std::uint64_t offset = from;
  // Each pass copies the part of one block that overlaps [offset, to); starting inside the tail
  // skips the loop entirely.
  for (std::size_t index = offset < tailOffset_ ? BlockOfOffset(offset) : blocks_.size();
       offset < to && index < blocks_.size(); ++index) {
    const Block& block = blocks_[index];
    const std::uint64_t end = std::min(to, block.firstOffset + block.bytes);
    const std::size_t n = static_cast<std::size_t>(end - offset);
    if (offset == block.firstOffset && end == block.firstOffset + block.bytes) {
      // A whole block, as an export or a search reads them: straight into place,
      // leaving the blocks kept for the view as they are.
      UnpackInto(block, at);
    } else {
      // A partial block goes through the cache, since nearby reads are likely to follow.
      std::memcpy(at, Unpack(index).text.data() + (offset - block.firstOffset), n);
    }
    at += n;
    offset = end;
  }
  if (offset < to) {
    // Whatever is left lies in the tail.
    std::memcpy(at, tail_.data() + (offset - tailOffset_), static_cast<std::size_t>(to - offset));
  }
}

// A needle shorter than three bytes gives no hashes, so MayStartIn then passes every block.
std::vector<std::uint32_t> LogStore::Trigrams(std::string_view text) {
  std::vector<std::uint32_t> hashes;
  std::uint32_t last = 0;
  int have = 0;
  EachTrigram(text, last, have, [&hashes](std::uint32_t hash) { hashes.push_back(hash); });
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  return hashes;
}

// False only if some needle trigram is set in none of the blocks that a match starting here can
// reach. reach 0 counts as 1. A block covering [1000, 2000) with reach 5 looks up to byte 2003, so
// the next block is consulted too.
bool LogStore::MayStartIn(std::size_t index, const std::vector<std::uint32_t>& trigrams,
                          std::uint64_t reach) const {
  const Block& block = blocks_[index];
  // The last byte that a match starting in the block may hold.
  const std::uint64_t last =
      block.firstOffset + block.bytes - 1 + std::max<std::uint64_t>(reach, 1) - 1;
  // The tail has no summary, so a span reaching into a non-empty tail cannot be ruled out.
  if (last >= tailOffset_ && size_ > tailOffset_) return true;  // the tail has no summary
  std::size_t end = index + 1;
  while (end < blocks_.size() && blocks_[end].firstOffset <= last) ++end;
  for (const std::uint32_t hash : trigrams) {
    const std::uint32_t bit = hash >> (32 - kSummaryBitsLog2);
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    bool held = false;
    for (std::size_t k = index; k < end && !held; ++k) {
      held = (blocks_[k].summary[bit / 64] & mask) != 0;
    }
    if (!held) return false;
  }
  return true;
}

// Index blocks_.size() stands for the tail in RunStart and RunEnd.
std::uint64_t LogStore::RunStart(std::size_t k) const {
  return k < blocks_.size() ? blocks_[k].firstOffset : tailOffset_;
}

std::uint64_t LogStore::RunEnd(std::size_t k) const {
  return k < blocks_.size() ? blocks_[k].firstOffset + blocks_[k].bytes : size_;
}

// Returns the first run of consecutive blocks, the tail included, that may hold a match start,
// clipped to [from, to); {to, to} when there is none.
std::pair<std::uint64_t, std::uint64_t> LogStore::NextRunThatMayHold(
    const std::vector<std::uint32_t>& trigrams, std::uint64_t reach, std::uint64_t from,
    std::uint64_t to) const {
  to = std::min(to, size_);
  if (from >= to) return {to, to};
  // Block blocks_.size() is the tail: it may hold anything.
  const std::size_t tail = blocks_.size();
  const auto may = [&](std::size_t k) { return k == tail || MayStartIn(k, trigrams, reach); };
  std::size_t i = from >= tailOffset_ ? tail : BlockOfOffset(from);
  while (!may(i)) {
    // The tail always passes may, so the loop stops at the tail at the latest, or returns once a
    // run starts at or past to.
    if (RunStart(++i) >= to) return {to, to};
  }
  std::size_t j = i;
  while (j < tail && RunEnd(j) < to && may(j + 1)) ++j;
  return {std::max(from, RunStart(i)), std::min(to, RunEnd(j))};
}

// Mirror of NextRunThatMayHold, searching back from to - 1; returns {from, from} when nothing may
// match.
std::pair<std::uint64_t, std::uint64_t> LogStore::LastRunThatMayHold(
    const std::vector<std::uint32_t>& trigrams, std::uint64_t reach, std::uint64_t from,
    std::uint64_t to) const {
  to = std::min(to, size_);
  if (from >= to) return {from, from};
  const std::size_t tail = blocks_.size();
  const auto may = [&](std::size_t k) { return k == tail || MayStartIn(k, trigrams, reach); };
  std::size_t i = to - 1 >= tailOffset_ ? tail : BlockOfOffset(to - 1);
  while (!may(i)) {
    // Block 0 starts at 0, which is never above from, so i stops before going below 0; the same
    // holds for j in the loop after.
    if (RunStart(i) <= from) return {from, from};
    --i;
  }
  std::size_t j = i;
  while (RunStart(j) > from && may(j - 1)) --j;
  return {std::max(from, RunStart(j)), std::min(to, RunEnd(i))};
}

std::size_t LogStore::SummaryBytes() const {
  // Every block carries a summary of the same fixed size.
  return blocks_.size() * kSummaryWords * sizeof(std::uint64_t);
}

std::size_t LogStore::FootprintBytes() const {
  // Counts capacities rather than sizes, plus the packed bytes, the summaries, the unpacked
  // buffers and both zstd contexts.
  std::size_t bytes = blocks_.capacity() * sizeof(Block) + tail_.capacity() +
                      tailStarts_.capacity() * sizeof(std::uint32_t) + line_.capacity() +
                      codec_->scratch.capacity() + ZSTD_sizeof_CCtx(codec_->compress) +
                      ZSTD_sizeof_DCtx(codec_->decompress);
  for (const Block& block : blocks_) bytes += block.packedBytes;
  bytes += SummaryBytes();
  for (const Unpacked& u : unpacked_) {
    bytes += u.text.capacity() + u.starts.capacity() * sizeof(std::uint32_t);
  }
  return bytes;
}

}  // namespace linux_backend
