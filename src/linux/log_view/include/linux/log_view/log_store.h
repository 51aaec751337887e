// The log view's text: an append-only store of UTF-8 bytes with a line index, most
// of it packed into zstd blocks of about 64 KiB of whole lines, since a log of
// entries repeats itself. Each block keeps a summary of its trigrams that a search
// reads before unpacking any. Blocks, cache, summaries: docs/design-notes.md, "log_store.h".
//
// Not for use from two threads at once, even through const members: reading
// unpacks blocks into a cache the store owns.
#pragma once

#include <array>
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
  LogStore();
  ~LogStore();
  LogStore(const LogStore&) = delete;
  LogStore& operator=(const LogStore&) = delete;

  // Adds tail at the end. Lines break after LF; a CR before it belongs to the break.
  void Append(std::string_view tail);
  void Clear();

  std::uint64_t Size() const { return size_; }
  // At least 1: the last line is the open one after the last LF (possibly empty).
  std::size_t LineCount() const { return lineCount_; }
  std::uint64_t LineStart(std::size_t line) const;
  // The line's bytes without its break (CR LF or LF). The view stays valid
  // until the next call of Line, Append or Clear on this store, whatever else
  // is asked in between: copy the line before asking for another.
  std::string_view Line(std::size_t line) const;
  // Where the line's bytes end, before its break.
  std::uint64_t LineContentEnd(std::size_t line) const {
    return LineStart(line) + Line(line).size();
  }
  // The line holding offset; offsets inside a break belong to the line it ends.
  std::size_t LineOf(std::uint64_t offset) const;
  // Display columns of the widest line (a wide East Asian character counts 2).
  int MaxColumns() const { return maxColumns_; }

  std::string Text() const;
  std::string Slice(std::uint64_t from, std::uint64_t to) const;
  // The same into out, whose memory is kept: a search reads block after block.
  void SliceInto(std::uint64_t from, std::uint64_t to, std::string& out) const;

  // Bytes held by the store (blocks, the lines after them, the index and the
  // unpacked blocks kept), for the benches.
  std::size_t FootprintBytes() const;
  // Of them, the blocks' summaries.
  std::size_t SummaryBytes() const;

  // The distinct trigrams of text as the summaries keep them (ASCII letters
  // folded to lower case, every other byte as it is), hashed.
  static std::vector<std::uint32_t> Trigrams(std::string_view text);
  // Where in [from, to) text of at most `reach` bytes holding every one of
  // `trigrams` may start: the first run of such offsets there, as [first,
  // second); {to, to} when there is none. A run is made of whole blocks whose
  // summaries, joined with those of the blocks the text may reach into, hold
  // every trigram (a match may straddle blocks), cut to [from, to); the lines
  // after the last block are always in one. Unpacks nothing.
  std::pair<std::uint64_t, std::uint64_t> NextRunThatMayHold(
      const std::vector<std::uint32_t>& trigrams, std::uint64_t reach, std::uint64_t from,
      std::uint64_t to) const;
  // The same backwards: the last such run in [from, to); {from, from} when none.
  std::pair<std::uint64_t, std::uint64_t> LastRunThatMayHold(
      const std::vector<std::uint32_t>& trigrams, std::uint64_t reach, std::uint64_t from,
      std::uint64_t to) const;

 private:
  // Whole lines, compressed.
  struct Block {
    std::uint64_t firstOffset = 0;
    std::size_t firstLine = 0;
    std::uint64_t bytes = 0;  // unpacked
    std::uint32_t lines = 0;
    std::size_t packedBytes = 0;
    std::unique_ptr<char[]> packed;
    // A bit for each trigram (hashed) that ends in the block, the two bytes
    // before it included.
    std::unique_ptr<std::uint64_t[]> summary;
  };
  // A block unpacked, with the starts of its lines from the block's start.
  struct Unpacked {
    std::size_t block = SIZE_MAX;
    std::string text;
    std::vector<std::uint32_t> starts;
    std::uint64_t used = 0;
  };
  struct Codec;

  void Pack();
  // Whether a match of at most reach bytes holding every trigram may start in
  // the block.
  bool MayStartIn(std::size_t block, const std::vector<std::uint32_t>& trigrams,
                  std::uint64_t reach) const;
  // Where block k's text starts and ends; k == blocks_.size() is the unpacked tail.
  std::uint64_t RunStart(std::size_t k) const;
  std::uint64_t RunEnd(std::size_t k) const;
  std::size_t BlockOfLine(std::size_t line) const;
  std::size_t BlockOfOffset(std::uint64_t offset) const;
  const Unpacked& Unpack(std::size_t block) const;
  // Unpacks a block into `out` (its size), without the cache.
  void UnpackInto(const Block& block, char* out) const;
  std::string_view RawLine(std::size_t line) const;  // with its break
  std::uint64_t LineEnd(std::size_t line) const;     // after its break

  static constexpr std::size_t kBlockBytes = std::size_t{64} << 10;
  static constexpr int kSummaryBitsLog2 = 14;
  static constexpr std::size_t kSummaryWords = (std::size_t{1} << kSummaryBitsLog2) / 64;

  std::vector<Block> blocks_;
  // The lines after the last block: their bytes, and their starts within them.
  std::string tail_;
  std::vector<std::uint32_t> tailStarts_;
  std::uint64_t tailOffset_ = 0;
  std::size_t tailFirstLine_ = 0;
  // The last two bytes of the last block, folded, for the trigrams across its end.
  std::uint32_t seam_ = 0;
  int seamBytes_ = 0;

  std::size_t lineCount_ = 0;
  std::uint64_t size_ = 0;
  int maxColumns_ = 0;
  int openColumns_ = 0;

  std::unique_ptr<Codec> codec_;
  mutable std::array<Unpacked, 4> unpacked_;
  mutable std::uint64_t uses_ = 0;
  mutable std::size_t lastBlock_ = 0;  // the block found last
  mutable std::string line_;           // the last line read from a block
};

// Display columns of UTF-8 text: 2 for wide East Asian characters, 0 for controls.
int DisplayColumns(std::string_view utf8);

}  // namespace linux_backend
