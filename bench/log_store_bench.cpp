// The log view's store against its text, on entries as a user's day makes them
// (long folder paths, Chinese and Latin names, creations, writes, renames and
// deletions, a new time line every second; common/entries.h). Two ways to keep
// the text small are measured on the same text, in blocks of whole lines of
// about 64 KiB, as the store keeps them:
//  - compressing each block: LZ4 (fast and default levels), zstd (levels 1, 3);
//  - storing what repeats once: titles and other lines seen before by number,
//    the labels by number, a path's folder by number and its name as "the name
//    above", a time line as what it shares with the one before and the rest.
// Per way: bytes kept per entry and against the text, CPU to pack per entry, to
// unpack one block (what reading a line of a block not at hand costs) and the
// speed of unpacking all (what an export or a find through the text costs).
// Then the store itself (zstd level 3) beside the store it replaced, filled with
// the same entries: bytes per entry, CPU per append, and the reads of
// common/store_reads.h. Last, what the summaries of the store's blocks cost
// and how much of the text they let a find for text that is nowhere read.
//
//   ./log_store_bench [entries]     default 1000000
#include <lz4.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/entries.h"
#include "common/flat_store.h"
#include "common/measure.h"
#include "common/store_reads.h"
#include "linux/log_view/log_store.h"

namespace {

using namespace bench;

constexpr std::size_t kBlockBytes = 64 << 10;
constexpr std::size_t kBlockHeader = 48;  // what the store keeps per block beside its bytes

// Whole lines of about kBlockBytes each.
std::vector<std::string_view> Blocks(const std::string& text) {
  std::vector<std::string_view> blocks;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', std::min(text.size(), start + kBlockBytes) - 1);
    end = end == std::string::npos ? text.size() : end + 1;
    blocks.emplace_back(text.data() + start, end - start);
    start = end;
  }
  return blocks;
}

// Storing what repeats once. Each line is a tag and what the tag needs; the
// dictionaries are kept once for the whole store.
class RepeatCoder {
 public:
  std::size_t DictionaryBytes() const { return dictionaryBytes_; }

  // Each block stands alone but for the dictionaries.
  std::string Encode(std::string_view block) {
    lastTime_.clear();
    std::string out;
    std::string_view name;
    while (!block.empty()) {
      std::size_t lf = block.find('\n');
      std::string_view line = block.substr(0, lf == std::string_view::npos ? block.size() : lf);
      block.remove_prefix(lf == std::string_view::npos ? block.size() : lf + 1);
      const bool crlf = !line.empty() && line.back() == '\r';
      if (!crlf) {  // any other line as it is
        Tag(out, kRaw);
        Bytes(out, line);
        continue;
      }
      line.remove_suffix(1);
      if (line.starts_with(kName)) {
        name = line.substr(kName.size());
        Tag(out, kNameTag);
        Bytes(out, name);
      } else if (line.starts_with(kPath) && !name.empty() && line.ends_with(name) &&
                 line.size() > kPath.size() + name.size() &&
                 line[line.size() - name.size() - 1] == '/') {
        Tag(out, kPathTag);
        Number(out, Intern(folders_, line.substr(kPath.size(),
                                                 line.size() - kPath.size() - name.size() - 1)));
      } else if (line.starts_with(kTime)) {
        std::size_t shared = 0;
        while (shared < line.size() && shared < lastTime_.size() &&
               line[shared] == lastTime_[shared]) {
          ++shared;
        }
        Tag(out, kTimeTag);
        Number(out, shared);
        Bytes(out, line.substr(shared));
        lastTime_.assign(line);
      } else if (line.size() < 100 && !line.starts_with(kName) && !line.starts_with(kPath)) {
        Tag(out, kSeenTag);
        Number(out, Intern(lines_, line));
      } else {
        Tag(out, kLineTag);
        Bytes(out, line);
      }
    }
    return out;
  }

  std::string Decode(std::string_view in, std::size_t bytes) const {
    std::string out;
    out.reserve(bytes);
    std::string name, time;
    while (!in.empty()) {
      const char tag = in[0];
      in.remove_prefix(1);
      switch (tag) {
        case kRaw:
          out += ReadBytes(in);
          out += '\n';
          continue;
        case kNameTag:
          name = ReadBytes(in);
          out += kName;
          out += name;
          break;
        case kPathTag:
          out += kPath;
          out += folderList_[ReadNumber(in)];
          out += '/';
          out += name;
          break;
        case kTimeTag: {
          const std::size_t shared = ReadNumber(in);
          time.resize(shared);
          time += ReadBytes(in);
          out += time;
          break;
        }
        case kSeenTag:
          out += lineList_[ReadNumber(in)];
          break;
        default:
          out += ReadBytes(in);
          break;
      }
      out += "\r\n";
    }
    return out;
  }

 private:
  enum : char { kRaw, kNameTag, kPathTag, kTimeTag, kSeenTag, kLineTag };
  static constexpr std::string_view kName = "文件名称: ";
  static constexpr std::string_view kPath = "文件路径: ";
  static constexpr std::string_view kTime = "操作时间: ";

  std::size_t Intern(std::unordered_map<std::string, std::size_t>& table, std::string_view s) {
    auto [it, added] = table.try_emplace(std::string(s), table.size());
    if (added) {
      dictionaryBytes_ += s.size() + 48;
      (&table == &folders_ ? folderList_ : lineList_).push_back(std::string(s));
    }
    return it->second;
  }
  static void Tag(std::string& out, char tag) { out += tag; }
  static void Number(std::string& out, std::size_t n) {
    for (; n >= 0x80; n >>= 7) out += static_cast<char>(0x80 | (n & 0x7F));
    out += static_cast<char>(n);
  }
  static void Bytes(std::string& out, std::string_view s) {
    Number(out, s.size());
    out += s;
  }
  static std::size_t ReadNumber(std::string_view& in) {
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
      const auto b = static_cast<unsigned char>(in[0]);
      in.remove_prefix(1);
      n |= std::size_t{b & 0x7Fu} << shift;
      if (b < 0x80) return n;
    }
  }
  static std::string_view ReadBytes(std::string_view& in) {
    const std::size_t n = ReadNumber(in);
    const std::string_view s = in.substr(0, n);
    in.remove_prefix(n);
    return s;
  }

  std::unordered_map<std::string, std::size_t> folders_, lines_;
  std::vector<std::string> folderList_, lineList_;
  std::string lastTime_;
  std::size_t dictionaryBytes_ = 0;
};

struct Way {
  const char* name;
  std::function<std::string(std::string_view)> pack;
  std::function<void(std::string_view packed, std::string& out, std::size_t bytes)> unpack;
  std::function<std::size_t()> extraBytes = [] { return std::size_t{0}; };
};

void MeasureWay(const Way& way, const std::vector<std::string_view>& blocks, double entries,
                double textBytes) {
  std::vector<std::string> packed;
  packed.reserve(blocks.size());
  double start = ThreadCpuMs();
  for (std::string_view block : blocks) packed.push_back(way.pack(block));
  const double packMs = ThreadCpuMs() - start;
  std::size_t kept = way.extraBytes();
  for (const std::string& p : packed) kept += p.size() + kBlockHeader;
  std::string out;
  start = ThreadCpuMs();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    way.unpack(packed[i], out, blocks[i].size());
    if (out != blocks[i]) {
      std::printf("%s: block %zu came back different\n", way.name, i);
      std::exit(1);
    }
  }
  const double unpackMs = ThreadCpuMs() - start;
  std::printf("%-22s %9.1f %8.3f %10.2f %12.1f %12.0f\n", way.name,
              static_cast<double>(kept) / entries, static_cast<double>(kept) / textBytes,
              packMs * 1e3 / entries, unpackMs * 1e3 / static_cast<double>(blocks.size()),
              textBytes / (1 << 20) / (unpackMs / 1e3));
}

template <class Store>
double FillMs(Store& store, const std::vector<std::string>& entries) {
  const double start = ThreadCpuMs();
  for (const std::string& entry : entries) store.Append(entry);
  return ThreadCpuMs() - start;
}

// For pieces of the text changed in one byte that are nowhere in it, by their
// length: the share of the text in the runs of blocks the store's summaries
// let through, on average (the lines not yet packed included).
std::vector<std::pair<std::size_t, double>> SummariesLetThrough(
    const linux_backend::LogStore& store, const std::string& text) {
  std::mt19937_64 random(5);
  std::vector<std::pair<std::size_t, double>> shares;
  for (const std::size_t length : {4, 6, 9, 12, 20}) {
    double sum = 0;
    int pieces = 0;
    while (pieces < 100) {
      std::string piece = text.substr(random() % (text.size() - length), length);
      if (piece.find('\n') != std::string::npos) continue;
      piece[length / 2] = "zq#~"[pieces % 4];
      if (text.find(piece) != std::string::npos) continue;
      const std::vector<std::uint32_t> trigrams = linux_backend::LogStore::Trigrams(piece);
      std::uint64_t read = 0;
      for (std::uint64_t at = 0; at < store.Size();) {
        const auto [first, second] = store.NextRunThatMayHold(trigrams, length, at, store.Size());
        read += second - first;
        at = second;
      }
      sum += static_cast<double>(read) / static_cast<double>(store.Size());
      ++pieces;
    }
    shares.emplace_back(length, sum / pieces);
  }
  return shares;
}

void PrintPairLine(const char* label, double now, double before, const char* unit, int decimals) {
  std::printf("  %-28s %10.*f %-3s  before %10.*f %-3s  ratio %.2f\n", label, decimals, now, unit,
              decimals, before, unit, before > 0 ? now / before : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
  EntryMaker maker("/home/zhang.wei.longname");
  std::vector<std::string> entries;
  entries.reserve(static_cast<std::size_t>(count));
  std::string text;
  for (long i = 0; i < count; ++i) {
    entries.push_back(maker.Entry(8 * 3600 + i));
    text += entries.back();
  }
  const double n = static_cast<double>(count);
  const double textBytes = static_cast<double>(text.size());
  std::printf("%s entries, %.1f MiB of text, %.1f bytes per entry\n\n", Thousands(count).c_str(),
              textBytes / (1 << 20), textBytes / n);
  std::printf("%-22s %9s %8s %10s %12s %12s\n", "way (64 KiB blocks)", "bytes/e", "of text",
              "pack us/e", "unpack us/blk", "unpack MiB/s");
  const std::vector<std::string_view> blocks = Blocks(text);
  const auto lz4 = [](int acceleration) {
    return [acceleration](std::string_view in) {
      std::string out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(in.size()))), 0);
      out.resize(static_cast<std::size_t>(
          LZ4_compress_fast(in.data(), out.data(), static_cast<int>(in.size()),
                            static_cast<int>(out.size()), acceleration)));
      return out;
    };
  };
  const auto lz4Unpack = [](std::string_view in, std::string& out, std::size_t bytes) {
    out.resize(bytes);
    LZ4_decompress_safe(in.data(), out.data(), static_cast<int>(in.size()),
                        static_cast<int>(bytes));
  };
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  const auto zstd = [cctx](int level) {
    return [cctx, level](std::string_view in) {
      std::string out(ZSTD_compressBound(in.size()), 0);
      out.resize(ZSTD_compressCCtx(cctx, out.data(), out.size(), in.data(), in.size(), level));
      return out;
    };
  };
  const auto zstdUnpack = [dctx](std::string_view in, std::string& out, std::size_t bytes) {
    out.resize(bytes);
    ZSTD_decompressDCtx(dctx, out.data(), bytes, in.data(), in.size());
  };
  RepeatCoder repeats;
  const Way ways[] = {
      {"LZ4 fast", lz4(8), lz4Unpack},
      {"LZ4 default", lz4(1), lz4Unpack},
      {"zstd 1", zstd(1), zstdUnpack},
      {"zstd 3 (the store's)", zstd(3), zstdUnpack},
      {"repeats stored once", [&repeats](std::string_view in) { return repeats.Encode(in); },
       [&repeats](std::string_view in, std::string& out, std::size_t bytes) {
         out = repeats.Decode(in, bytes);
       },
       [&repeats] { return repeats.DictionaryBytes(); }},
  };
  for (const Way& way : ways) MeasureWay(way, blocks, n, textBytes);
  ZSTD_freeCCtx(cctx);
  ZSTD_freeDCtx(dctx);

  std::printf("\nthe store against the one it replaced, the same %s entries appended:\n",
              Thousands(count).c_str());
  ReadFigures now, before;
  double nowAppend = 0, beforeAppend = 0;
  std::size_t nowBytes = 0, beforeBytes = 0;
  std::string name;
  {
    // A name that comes back now and then: the 5th entry's first.
    const std::size_t at = entries[5].find("文件名称: ");
    name = entries[5].substr(at, entries[5].find('\r', at) - at + 2);
  }
  std::size_t summaryBytes = 0;
  std::vector<std::pair<std::size_t, double>> letThrough;  // needle bytes, share of text read
  {
    linux_backend::LogStore store;
    nowAppend = FillMs(store, entries);
    nowBytes = store.FootprintBytes();
    summaryBytes = store.SummaryBytes();
    now = MeasureReads(store, name);
    letThrough = SummariesLetThrough(store, text);
  }
  {
    FlatStore store;
    beforeAppend = FillMs(store, entries);
    beforeBytes = store.FootprintBytes();
    before = MeasureReads(store, name);
  }
  PrintPairLine("bytes per entry", static_cast<double>(nowBytes) / n,
                static_cast<double>(beforeBytes) / n, "", 1);
  PrintPairLine("  against the text", static_cast<double>(nowBytes) / textBytes,
                static_cast<double>(beforeBytes) / textBytes, "", 3);
  PrintPairLine("append, per entry", nowAppend * 1e3 / n, beforeAppend * 1e3 / n, "us", 3);
  PrintPairLine("export (1 MiB slices)", now.exportMs, before.exportMs, "ms", 1);
  PrintPairLine("find, no match (whole text)", now.passMs, before.passMs, "ms", 1);
  char label[64];
  std::snprintf(label, sizeof label, "find step (%ld matches)", now.steps);
  PrintPairLine(label, now.stepMs, before.stepMs, "ms", 3);
  PrintPairLine("a line anywhere", now.lineRandomUs, before.lineRandomUs, "us", 3);
  PrintPairLine("the next line", now.lineNextUs, before.lineNextUs, "us", 3);
  PrintPairLine("64 KiB slice anywhere", now.sliceUs, before.sliceUs, "us", 1);
  std::printf(
      "\nthe blocks' summaries: %.1f MiB (%.3f of the text); the share of the text a find for\n"
      "a piece of the text changed in one byte and found nowhere reads (the blocks whose\n"
      "summaries let it through, and the lines not yet packed), by the piece's bytes:\n",
      static_cast<double>(summaryBytes) / (1 << 20), static_cast<double>(summaryBytes) / textBytes);
  for (const auto& [bytes, share] : letThrough) {
    std::printf("  %2zu bytes  %.3f%%\n", bytes, 100 * share);
  }
  return 0;
}
