// The log view's selection: where it was started (the anchor) and where the
// caret is, in UTF-16 units of the text; empty when the two meet.
#pragma once

#include <algorithm>
#include <cstddef>

namespace windows_backend {

class LogSelection {
 public:
  std::size_t Anchor() const { return anchor_; }
  std::size_t Caret() const { return caret_; }
  std::size_t From() const { return std::min(anchor_, caret_); }
  std::size_t To() const { return std::max(anchor_, caret_); }
  bool Empty() const { return anchor_ == caret_; }

  void Set(std::size_t anchor, std::size_t caret) {
    anchor_ = anchor;
    caret_ = caret;
  }
  // Moves the caret; the anchor stays only when the selection is extended.
  void MoveCaret(std::size_t caret, bool extend) {
    caret_ = caret;
    if (!extend) anchor_ = caret;
  }
  // Text was added at the end, which was oldEnd: a caret (an empty selection)
  // there follows it to newEnd, as in an edit box; any other selection stays.
  // True when the caret followed.
  bool FollowAppend(std::size_t oldEnd, std::size_t newEnd) {
    if (!Empty() || caret_ != oldEnd) return false;
    Set(newEnd, newEnd);
    return true;
  }

 private:
  std::size_t anchor_ = 0;
  std::size_t caret_ = 0;
};

}  // namespace windows_backend
