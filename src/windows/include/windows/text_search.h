// Finding text in the log view's text as the EDIT control holds it (UTF-16):
// the next match after a place or the last one before it, going round the ends
// when that side holds none. Case is folded by the system in the user's locale
// (LCMapStringEx), so é finds É; both sides are folded alike, one unit for one,
// so a match in the folded text stands at the same offsets in the view's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace windows_backend {

struct TextMatch {
  std::size_t from = 0;
  std::size_t to = 0;
  bool wrapped = false;  // found only past an end of the text, from the other end
  bool operator==(const TextMatch&) const = default;
};

class TextSearch {
 public:
  TextSearch(std::wstring_view needle, bool matchCase);

  bool Empty() const { return needle_.empty(); }
  const std::wstring& Needle() const { return needle_; }
  bool MatchCase() const { return matchCase_; }

  // The first match that starts at or after `from`; else the first from the start.
  std::optional<TextMatch> Next(std::wstring_view text, std::size_t from) const;
  // The last match that starts before `before`; else the last from the end.
  std::optional<TextMatch> Previous(std::wstring_view text, std::size_t before) const;

 private:
  // The text as it is compared: itself when case matters, else its folded copy,
  // kept in `folded`.
  std::wstring_view Compared(std::wstring_view text, std::wstring& folded) const;

  std::wstring needle_;
  bool matchCase_;
  std::wstring folded_;  // the needle as it is compared
};

// The text in lower case by the user's locale's rules, unit for unit.
std::wstring FoldCase(std::wstring_view text);

}  // namespace windows_backend
