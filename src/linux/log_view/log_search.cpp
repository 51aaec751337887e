#include "linux/log_view/log_search.h"

#include <QChar>
#include <QList>
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "linux/text/utf8.h"

namespace linux_backend {
namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string Utf8(char32_t c) { return QString::fromUcs4(&c, 1).toStdString(); }

// Each folded form that other characters fold to, with all of them and the form
// itself. Made once.
const std::unordered_map<char32_t, std::vector<char32_t>>& FoldClasses() {
  static const auto classes = [] {
    std::unordered_map<char32_t, std::vector<char32_t>> all;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const char32_t folded = QChar::toCaseFolded(c);
      if (folded != c) all[folded].push_back(c);
    }
    for (auto& [folded, members] : all) members.push_back(folded);
    return all;
  }();
  return classes;
}

const char* Find(const std::string& text, std::size_t from, const std::string& needle) {
  if (from > text.size()) return nullptr;
  return static_cast<const char*>(
      memmem(text.data() + from, text.size() - from, needle.data(), needle.size()));
}

}  // namespace

LogSearch::LogSearch(QString needle, Qt::CaseSensitivity sensitivity)
    : needle_(std::move(needle)), sensitivity_(sensitivity) {
  if (sensitivity_ == Qt::CaseSensitive) {
    bytes_ = needle_.toStdString();
    maxMatchBytes_ = bytes_.size();
    return;
  }
  const auto& classes = FoldClasses();
  for (const char32_t c : needle_.toUcs4()) {
    const char32_t folded = QChar::toCaseFolded(c);
    const auto members = classes.find(folded);
    std::size_t longest = Utf8(c).size();
    if (members != classes.end()) {
      for (const char32_t m : members->second) {
        const std::string form = Utf8(m);
        longest = std::max(longest, form.size());
        // ASCII is folded in the bytes; any other form of the character needs Qt.
        if (m >= 0x80 &&
            std::find(decodeFor_.begin(), decodeFor_.end(), form) == decodeFor_.end()) {
          decodeFor_.push_back(form);
        }
      }
    }
    bytes_ += Utf8(folded < 0x80 ? folded : c);
    maxMatchBytes_ += longest;
  }
}

std::optional<TextMatch> LogSearch::FindForward(const LogStore& store, std::uint64_t from,
                                                std::uint64_t to) const {
  to = std::min(to, store.Size());
  if (needle_.isEmpty()) return std::nullopt;
  std::uint64_t start = from;
  while (start < to) {
    const std::uint64_t ownEnd = std::min(to, start + kBlockBytes);
    const std::string text = store.Slice(start, std::min(store.Size(), ownEnd + maxMatchBytes_));
    std::size_t own = static_cast<std::size_t>(ownEnd - start);
    // The next block starts on a character.
    while (own > 0 && own < text.size() && IsContinuation(text[own])) --own;
    if (own == 0) own = static_cast<std::size_t>(ownEnd - start);
    if (auto match = FindInBlock(text, own, start, false)) return match;
    start += own;
  }
  return std::nullopt;
}

std::optional<TextMatch> LogSearch::FindBackward(const LogStore& store, std::uint64_t from,
                                                 std::uint64_t to) const {
  to = std::min(to, store.Size());
  if (needle_.isEmpty()) return std::nullopt;
  std::uint64_t end = to;
  while (end > from) {
    std::uint64_t ownStart = end - std::min(end - from, kBlockBytes);
    std::string text = store.Slice(ownStart, std::min(store.Size(), end + maxMatchBytes_));
    // A block starts on a character.
    std::size_t skip = 0;
    while (ownStart + skip > from && skip < text.size() && IsContinuation(text[skip])) ++skip;
    text.erase(0, skip);
    ownStart += skip;
    if (ownStart >= end) {
      end = ownStart - skip;  // only a character's tail: the block before holds it
      continue;
    }
    if (auto match = FindInBlock(text, static_cast<std::size_t>(end - ownStart), ownStart, true)) {
      return match;
    }
    end = ownStart;
  }
  return std::nullopt;
}

std::optional<TextMatch> LogSearch::FindInBlock(const std::string& text, std::size_t ownEnd,
                                                std::uint64_t textStart, bool last) const {
  for (const std::string& form : decodeFor_) {
    if (Find(text, 0, form) != nullptr) return FindDecoded(text, ownEnd, textStart, last);
  }
  std::string copy = text;
  return FindBytes(copy, ownEnd, textStart, last);
}

std::optional<TextMatch> LogSearch::FindBytes(std::string& text, std::size_t ownEnd,
                                              std::uint64_t textStart, bool last) const {
  if (sensitivity_ == Qt::CaseInsensitive) {
    for (char& c : text) {
      if (static_cast<unsigned char>(c - 'A') < 26) c = static_cast<char>(c | 0x20);
    }
  }
  std::optional<TextMatch> found;
  const char* at = Find(text, 0, bytes_);
  while (at != nullptr && static_cast<std::size_t>(at - text.data()) < ownEnd) {
    const std::uint64_t from = textStart + static_cast<std::uint64_t>(at - text.data());
    found = TextMatch{from, from + bytes_.size()};
    if (!last) break;
    at = Find(text, static_cast<std::size_t>(at - text.data()) + 1, bytes_);
  }
  return found;
}

std::optional<TextMatch> LogSearch::FindDecoded(const std::string& text, std::size_t ownEnd,
                                                std::uint64_t textStart, bool last) const {
  const QString own = QString::fromUtf8(text.data(), static_cast<qsizetype>(ownEnd));
  const QString whole =
      own + QString::fromUtf8(text.data() + ownEnd, static_cast<qsizetype>(text.size() - ownEnd));
  if (own.isEmpty()) return std::nullopt;
  const qsizetype at = last ? whole.lastIndexOf(needle_, own.size() - 1, sensitivity_)
                            : whole.indexOf(needle_, 0, sensitivity_);
  if (at < 0 || at >= own.size()) return std::nullopt;
  // Back from UTF-16 units to bytes, reading the bytes as QString::fromUtf8 did.
  const qsizetype endUnit = at + needle_.size();
  const std::string_view bytes(text);
  std::size_t i = 0;
  qsizetype unit = 0;
  std::optional<std::uint64_t> from;
  while (true) {
    if (unit == at && !from) from = textStart + i;
    if (unit >= endUnit || i >= bytes.size()) break;
    char32_t c = 0;
    const std::size_t n = DecodeUtf8(bytes, i, c);
    i += n == 0 ? 1 : n;
    unit += c > 0xFFFF ? 2 : 1;
  }
  if (!from) return std::nullopt;
  return TextMatch{*from, textStart + i};
}

}  // namespace linux_backend
