// The log view as it was before the owner-drawn one (src/windows/include/windows/log_view/log_view.h),
// kept for the bench to measure beside it: a multi-line read-only EDIT control
// whose appends are gathered.
// An EDIT lays out its whole text again on every change, so each append costs
// in proportion to the log; entries that arrive before the control's next paint
// therefore wait here and go in together, with one replace and one caret move.
// Every message that reaches the control (a paint, a read of its text or
// selection, a key, the mouse, a screen reader's question) first puts what
// waits into it, so whatever reads the view finds it whole. Text that has
// waited 250 ms goes in at the next append, so a long burst shows as it goes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "windows/win32.h"

namespace bench {

class GatheredEdit {
 public:
  GatheredEdit() = default;
  ~GatheredEdit();
  GatheredEdit(const GatheredEdit&) = delete;
  GatheredEdit& operator=(const GatheredEdit&) = delete;

  // Makes the control as a child of parent; false with GetLastError() set.
  bool Create(HWND parent, HINSTANCE instance, int id, const RECT& place);
  // The control is being destroyed with its parent; nothing more reaches it.
  void Detach();
  HWND Handle() const { return edit_; }

  // Replaces the whole text; what waited is dropped with the old text.
  void SetText(std::wstring_view text);
  // Adds text at the end. As the control itself does: a caret (an empty
  // selection) at the end follows the new text into view; any other selection
  // and the scroll position stay.
  void Append(std::wstring_view tail);
  // The text's length in UTF-16 units, what waits included, without putting it in.
  std::size_t Length();
  // Puts the caret, an empty selection, at position and scrolls it into view;
  // at the end with text waiting, once that text is in.
  void SetCaret(std::size_t position);
  // Puts what waits into the control now.
  void Flush();

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR id, DWORD_PTR self);
  bool FlushIsDue() const;
  LRESULT SendToControl(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  HWND edit_ = nullptr;
  std::wstring waiting_;
  // A caret asked for at the end while text waited: it goes after that text.
  bool caretToEnd_ = false;
  bool flushing_ = false;  // the view's own messages to the control pass straight through
  ULONGLONG waitingSince_ = 0;
};

}  // namespace bench
