#include "linux/log_view/log_search.h"

#include <QChar>
#include <QList>
#include <algorithm>
#include <cstring>
#include <tuple>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "linux/text/utf8.h"

namespace linux_backend {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Enough of the needle's trigrams to rule out nearly every block that lacks
// the needle; a longer needle's others would only cost time to look up.
constexpr std::size_t kMostTrigrams = 32;

// Adds the trigrams of run to all, at most kMostTrigrams in all.
void AddTrigrams(std::vector<std::uint32_t>& all, std::string_view run) {
  for (const std::uint32_t t : LogStore::Trigrams(run)) {
    if (all.size() == kMostTrigrams) return;
    if (std::find(all.begin(), all.end(), t) == all.end()) all.push_back(t);
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(EncodeUtf8(c, bytes) - bytes));
}

std::string Utf8(char32_t c) {
  std::string out;
  AppendUtf8(out, c);
  return out;
}

char FoldAscii(char c) {
  return static_cast<unsigned char>(c - 'A') < 26 ? static_cast<char>(c | 0x20) : c;
}

// Each folded form that other characters fold to, with all of them and the form
// itself. Made once; no character past U+1E943 has a case.
const std::unordered_map<char32_t, std::vector<char32_t>>& FoldClasses() {
  static const auto classes = [] {
    std::unordered_map<char32_t, std::vector<char32_t>> all;
    for (char32_t c = 0; c <= 0x1EFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const char32_t folded = QChar::toCaseFolded(c);
      if (folded != c) all[folded].push_back(c);
    }
    for (auto& [folded, members] : all) members.push_back(folded);
    return all;
  }();
  return classes;
}

// Sixteen bytes at a time, in GCC's portable vectors (SSE2 on x86-64).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

Bytes16 Load(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Bytes16 FoldAscii(Bytes16 v) {
  const Bytes16 upper = reinterpret_cast<Bytes16>((v - 'A') < 26);
  return v | (upper & 0x20);
}

bool SameAt(const char* hay, const std::string& needle, bool fold) {
  if (!fold) return std::memcmp(hay, needle.data(), needle.size()) == 0;
  for (std::size_t j = 0; j < needle.size(); ++j) {
    if (FoldAscii(hay[j]) != needle[j]) return false;
  }
  return true;
}

// Which of sixteen compared bytes were equal: bit k for byte k.
unsigned Hits(Bytes16 equal) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(equal)));
#else
  unsigned bits = 0;
  for (int k = 0; k < 16; ++k) bits |= (equal[k] != 0 ? 1u : 0u) << k;
  return bits;
#endif
}

// The first start in [from, limit) at which hay holds needle (its ASCII letters
// folded first when Fold), or kNone. Sixteen starts are tried at once on their
// first and last bytes; the few that pass are compared whole.
template <bool Fold>
std::size_t SearchIn(const std::string& hay, std::size_t from, std::size_t limit,
                     const std::string& needle) {
  const std::size_t n = needle.size();
  if (n == 0 || hay.size() < n) return kNone;
  limit = std::min(limit, hay.size() - n + 1);
  const char* data = hay.data();
  Bytes16 first;
  Bytes16 last;
  for (int k = 0; k < 16; ++k) {
    first[k] = static_cast<unsigned char>(needle.front());
    last[k] = static_cast<unsigned char>(needle.back());
  }
  std::size_t i = from;
  for (; i + 16 <= limit; i += 16) {
    Bytes16 a = Load(data + i);
    Bytes16 b = Load(data + i + n - 1);
    if constexpr (Fold) {
      a = FoldAscii(a);
      b = FoldAscii(b);
    }
    for (unsigned bits = Hits(reinterpret_cast<Bytes16>((a == first) & (b == last))); bits != 0;
         bits &= bits - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
      if (SameAt(data + at, needle, Fold)) return at;
    }
  }
  for (; i < limit; ++i) {
    if (SameAt(data + i, needle, Fold)) return i;
  }
  return kNone;
}

std::size_t Search(const std::string& hay, std::size_t from, std::size_t limit,
                   const std::string& needle, bool fold) {
  return fold ? SearchIn<true>(hay, from, limit, needle)
              : SearchIn<false>(hay, from, limit, needle);
}

// Whether text holds any of forms (UTF-8 characters), found by their first bytes.
bool HoldsAny(const std::string& text, const std::vector<std::string>& forms) {
  for (const std::string& form : forms) {
    const auto lead = static_cast<unsigned char>(form.front());
    // Forms that share a first byte are all tried at each of its places.
    if (std::find_if(forms.begin(), forms.end(), [&](const std::string& f) {
          return static_cast<unsigned char>(f.front()) == lead;
        })->data() != form.data()) {
      continue;
    }
    const char* end = text.data() + text.size();
    for (const char* p = static_cast<const char*>(std::memchr(text.data(), lead, text.size()));
         p != nullptr; p = static_cast<const char*>(std::memchr(p + 1, lead, end - p - 1))) {
      for (const std::string& f : forms) {
        if (static_cast<std::size_t>(end - p) >= f.size() &&
            std::memcmp(p, f.data(), f.size()) == 0) {
          return true;
        }
      }
    }
  }
  return false;
}

// The character at text[i]: its length there, and its folded form. A byte that
// is no text stands for itself (a value past the last character).
std::size_t FoldAt(const std::string& text, std::size_t i, char32_t& folded) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    folded = static_cast<unsigned char>(FoldAscii(static_cast<char>(b)));
    return 1;
  }
  char32_t c = 0;
  const std::size_t n = DecodeUtf8(text, i, c);
  if (n == 0) {
    folded = 0x110000 + b;
    return 1;
  }
  folded = QChar::toCaseFolded(c);
  return n;
}

}  // namespace

LogSearch::LogSearch(QString needle, Qt::CaseSensitivity sensitivity)
    : needle_(std::move(needle)), sensitivity_(sensitivity) {
  if (sensitivity_ == Qt::CaseSensitive) {
    bytes_ = needle_.toStdString();
    maxMatchBytes_ = bytes_.size();
    AddTrigrams(trigrams_, bytes_);
    return;
  }
  const auto& classes = FoldClasses();
  // The longest run of characters whose every form is the same bytes once ASCII
  // is folded: what the search looks for first where the block holds other forms.
  std::size_t run = 0;
  std::size_t runBytes = 0;
  std::vector<std::string> runs(1);  // the runs, as bytes, ASCII folded
  for (const char32_t c : needle_.toUcs4()) {
    const char32_t folded = QChar::toCaseFolded(c);
    const auto members = classes.find(folded);
    std::size_t longest = Utf8Length(c);
    bool stable = true;
    if (members != classes.end()) {
      for (const char32_t m : members->second) {
        const std::string form = Utf8(m);
        longest = std::max(longest, form.size());
        // ASCII is folded in place; any other form needs the block folded.
        if (m >= 0x80) {
          stable = false;
          if (std::find(foldWhole_.begin(), foldWhole_.end(), form) == foldWhole_.end()) {
            foldWhole_.push_back(form);
          }
        }
      }
    }
    const std::string bytes = Utf8(folded < 0x80 ? folded : c);
    if (stable) {
      runs.back() += bytes;
      ++run;
      runBytes += bytes.size();
      if (run > anchorLength_) {
        anchorLength_ = run;
        anchorChars_ = folded_.size() + 1 - run;
        anchor_ = bytes_.substr(bytes_.size() - (runBytes - bytes.size())) + bytes;
      }
    } else {
      run = runBytes = 0;
      if (!runs.back().empty()) runs.emplace_back();
    }
    bytes_ += bytes;
    AppendUtf8(foldedBytes_, folded);
    folded_.push_back(folded);
    maxMatchBytes_ += longest;
  }
  // Without other forms, any match is the needle's bytes, ASCII folded.
  if (foldWhole_.empty()) {
    AddTrigrams(trigrams_, bytes_);
  } else {
    for (const std::string& r : runs) AddTrigrams(trigrams_, r);
  }
}

std::optional<TextMatch> LogSearch::FindForward(const LogStore& store, std::uint64_t from,
                                                std::uint64_t to) const {
  to = std::min(to, store.Size());
  if (needle_.isEmpty()) return std::nullopt;
  std::string text;
  std::string folded;
  std::uint64_t start = from;
  // The end of the run of the store's blocks that may hold a match.
  std::uint64_t runEnd = trigrams_.empty() ? to : from;
  while (start < to) {
    if (start >= runEnd) {
      // A block's worth at a time: a run of blocks may be the rest of the log.
      const std::uint64_t windowEnd = std::min(to, start + kBlockBytes);
      std::tie(start, runEnd) =
          store.NextRunThatMayHold(trigrams_, maxMatchBytes_, start, windowEnd);
      if (start >= windowEnd) continue;
    }
    const std::uint64_t ownEnd = std::min({to, start + kBlockBytes, runEnd});
    store.SliceInto(start, std::min(store.Size(), ownEnd + maxMatchBytes_), text);
    // The next block starts on a character.
    std::size_t own = CharacterStartAtOrBefore(text, static_cast<std::size_t>(ownEnd - start));
    if (own == 0) own = static_cast<std::size_t>(ownEnd - start);
    if (auto match = FindInBlock(text, own, start, false, folded)) return match;
    start += own;
  }
  return std::nullopt;
}

std::optional<TextMatch> LogSearch::FindBackward(const LogStore& store, std::uint64_t from,
                                                 std::uint64_t to) const {
  to = std::min(to, store.Size());
  if (needle_.isEmpty()) return std::nullopt;
  std::string text;
  std::string folded;
  std::uint64_t end = to;
  // The start of the run of the store's blocks that may hold a match.
  std::uint64_t runStart = trigrams_.empty() ? from : to;
  while (end > from) {
    if (end <= runStart) {
      const std::uint64_t windowStart = end - std::min(end - from, kBlockBytes);
      const auto [first, second] =
          store.LastRunThatMayHold(trigrams_, maxMatchBytes_, windowStart, end);
      runStart = first;
      end = first < second ? second : windowStart;
      if (first >= second) continue;
    }
    const std::uint64_t blockStart = end - std::min(end - runStart, kBlockBytes);
    store.SliceInto(blockStart, std::min(store.Size(), end + maxMatchBytes_), text);
    // A block starts on a character; the bytes before it end the block before.
    const std::size_t skip = blockStart > from ? CharacterStartAtOrAfter(text, 0) : 0;
    const std::uint64_t ownStart = blockStart + skip;
    if (ownStart >= end) {
      end = blockStart;  // a character's tail only
      continue;
    }
    text.erase(0, skip);
    if (auto match =
            FindInBlock(text, static_cast<std::size_t>(end - ownStart), ownStart, true, folded)) {
      return match;
    }
    end = ownStart;
  }
  return std::nullopt;
}

std::optional<TextMatch> LogSearch::FindInBlock(const std::string& text, std::size_t ownEnd,
                                                std::uint64_t textStart, bool last,
                                                std::string& folded) const {
  const bool insensitive = sensitivity_ == Qt::CaseInsensitive;
  if (insensitive && HoldsAny(text, foldWhole_)) {
    if (anchor_.empty()) return FindFolded(text, ownEnd, textStart, last, folded);
    return FindAnchored(text, ownEnd, textStart, last);
  }
  std::size_t found = kNone;
  for (std::size_t at = Search(text, 0, ownEnd, bytes_, insensitive); at != kNone;
       at = Search(text, at + 1, ownEnd, bytes_, insensitive)) {
    found = at;
    if (!last) break;
  }
  if (found == kNone) return std::nullopt;
  return TextMatch{textStart + found, textStart + found + bytes_.size()};
}

std::size_t LogSearch::MatchEnd(const std::string& text, std::size_t at) const {
  std::size_t i = at;
  for (const char32_t wanted : folded_) {
    if (i >= text.size()) return kNone;
    char32_t f = 0;
    const std::size_t n = FoldAt(text, i, f);
    if (f != wanted) return kNone;
    i += n;
  }
  return i;
}

std::optional<TextMatch> LogSearch::FindAnchored(const std::string& text, std::size_t ownEnd,
                                                 std::uint64_t textStart, bool last) const {
  // Where the anchor is, the match starts anchorChars_ characters before it:
  // starts in the order of the anchors, each checked character by character.
  std::optional<TextMatch> found;
  const std::size_t limit = std::min(text.size(), ownEnd + 4 * anchorChars_ + 1);
  for (std::size_t p = Search(text, 0, limit, anchor_, true); p != kNone;
       p = Search(text, p + 1, limit, anchor_, true)) {
    std::size_t start = p;
    bool inBlock = true;
    for (std::size_t k = 0; k < anchorChars_ && inBlock; ++k) {
      if (start == 0) {
        inBlock = false;  // it starts in the block before, which saw it
        break;
      }
      start = CharacterStartAtOrBefore(text, start - 1);
    }
    if (!inBlock) continue;
    if (start >= ownEnd) break;
    const std::size_t end = MatchEnd(text, start);
    if (end == kNone) continue;
    found = TextMatch{textStart + start, textStart + end};
    if (!last) break;
  }
  return found;
}

std::optional<TextMatch> LogSearch::FindFolded(const std::string& text, std::size_t ownEnd,
                                               std::uint64_t textStart, bool last,
                                               std::string& folded) const {
  // The block with every character folded, as QString compares them. A folded
  // character takes at most half as many bytes again as the character (room
  // is left for twice as many).
  folded.resize(2 * text.size() + 4);
  char* out = folded.data();
  std::size_t foldedOwnEnd = kNone;
  for (std::size_t i = 0; i < text.size();) {
    if (i >= ownEnd && foldedOwnEnd == kNone)
      foldedOwnEnd = static_cast<std::size_t>(out - folded.data());
    const char b = text[i];
    if (static_cast<unsigned char>(b) < 0x80) {
      *out++ = FoldAscii(b);
      ++i;
      continue;
    }
    char32_t f = 0;
    const std::size_t n = FoldAt(text, i, f);
    if (f > 0x10FFFF) {
      *out++ = b;
    } else {
      out = EncodeUtf8(f, out);
    }
    i += n;
  }
  folded.resize(static_cast<std::size_t>(out - folded.data()));
  if (foldedOwnEnd == kNone) foldedOwnEnd = folded.size();
  std::size_t at = kNone;
  for (std::size_t p = Search(folded, 0, foldedOwnEnd, foldedBytes_, false); p != kNone;
       p = Search(folded, p + 1, foldedOwnEnd, foldedBytes_, false)) {
    at = p;
    if (!last) break;
  }
  if (at == kNone) return std::nullopt;
  // Back to the bytes as stored.
  const std::size_t atEnd = at + foldedBytes_.size();
  std::size_t i = 0;
  std::size_t f = 0;
  std::uint64_t from = textStart;
  while (f < atEnd && i < text.size()) {
    if (f == at) from = textStart + i;
    char32_t c = 0;
    i += FoldAt(text, i, c);
    f += c > 0x10FFFF ? 1 : Utf8Length(c);
  }
  return TextMatch{from, textStart + i};
}

}  // namespace linux_backend
