#include "windows/text_search.h"

#include <algorithm>
#include <functional>

#include "windows/win32.h"

namespace windows_backend {
namespace {

constexpr std::size_t kNone = std::wstring_view::npos;

// Where needle starts in text at or after from, searched up to text's end.
std::size_t FindFrom(std::wstring_view text, std::wstring_view needle, std::size_t from) {
  if (from > text.size() || needle.size() > text.size() - from) return kNone;
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  const auto at =
      std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), searcher);
  return at == text.end() ? kNone : static_cast<std::size_t>(at - text.begin());
}

// The last place before `before` where needle starts in text.
std::size_t FindLastBefore(std::wstring_view text, std::wstring_view needle, std::size_t before) {
  if (before == 0 || needle.size() > text.size()) return kNone;
  const std::size_t start = std::min(before - 1, text.size() - needle.size());
  return text.rfind(needle, start);
}

}  // namespace

std::wstring FoldCase(std::wstring_view text) {
  if (text.empty()) return {};
  // Linguistic casing follows the locale (Turkish İ, for one) rather than the
  // file system's fixed table. Lower-casing maps each unit to one unit.
  constexpr DWORD kFlags = LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING;
  const int length = static_cast<int>(text.size());
  std::wstring folded(text.size(), L'\0');
  const int written = LCMapStringEx(LOCALE_NAME_USER_DEFAULT, kFlags, text.data(), length,
                                    folded.data(), length, nullptr, nullptr, 0);
  // A locale that would change the length leaves the text as it is, so offsets hold.
  if (written != length) return std::wstring(text);
  return folded;
}

TextSearch::TextSearch(std::wstring_view needle, bool matchCase)
    : needle_(needle), matchCase_(matchCase), folded_(matchCase ? needle_ : FoldCase(needle)) {}

std::wstring_view TextSearch::Compared(std::wstring_view text, std::wstring& folded) const {
  if (matchCase_) return text;
  folded = FoldCase(text);
  return folded;
}

std::optional<TextMatch> TextSearch::Next(std::wstring_view text, std::size_t from) const {
  if (folded_.empty()) return std::nullopt;
  std::wstring store;
  const std::wstring_view folded = Compared(text, store);
  from = std::min(from, folded.size());
  bool wrapped = false;
  std::size_t at = FindFrom(folded, folded_, from);
  if (at == kNone) {
    at = FindFrom(folded, folded_, 0);
    if (at == kNone || at >= from) return std::nullopt;
    wrapped = true;
  }
  return TextMatch{at, at + folded_.size(), wrapped};
}

std::optional<TextMatch> TextSearch::Previous(std::wstring_view text, std::size_t before) const {
  if (folded_.empty()) return std::nullopt;
  std::wstring store;
  const std::wstring_view folded = Compared(text, store);
  before = std::min(before, folded.size());
  bool wrapped = false;
  std::size_t at = FindLastBefore(folded, folded_, before);
  if (at == kNone) {
    at = FindLastBefore(folded, folded_, folded.size() + 1);
    if (at == kNone || at < before) return std::nullopt;
    wrapped = true;
  }
  return TextMatch{at, at + folded_.size(), wrapped};
}

}  // namespace windows_backend
