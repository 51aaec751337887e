// What the form's runtime gives the core: the window with its screen, the log
// view text box and the flash timer. The clock and the program's folder are
// services of their own (clock_services.h, program_services.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

class FormRuntime {
 public:
  virtual ~FormRuntime() = default;

  // The form's window.
  virtual Hwnd WindowHandle() = 0;
  virtual Size OuterSize() = 0;              // frame, caption and menu bar included, twips
  virtual Size ClientSize() = 0;             // twips
  virtual void Move(int left, int top) = 0;  // twips, size unchanged
  // Gives the window a new outer size, frame, caption and menu bar included,
  // twips; its top-left corner stays. A change of size is a Resize.
  virtual void SetOuterSize(int width, int height) = 0;
  virtual Size ScreenSize() = 0;  // the whole primary screen, twips
  // The part of the primary screen that windows may take: the screen less the
  // desktop's panels (task bar, docks), twips.
  virtual Rect WorkArea() = 0;
  // DestroyWindow: WM_DESTROY, then WM_NCDESTROY as the window's last message,
  // both through its current window procedure.
  virtual void DestroyWindow() = 0;

  // The log view text box Text1. Its text is UTF-8 here; positions and lengths
  // are in the text box's own characters.
  virtual std::string Text() = 0;
  virtual void SetText(std::string_view text) = 0;
  // Replaces the whole text with Text() + tail, as one update: no state between
  // the two texts is ever visible. A back end must do this in time proportional
  // to tail, not to the text already there (an append-only store, or the native
  // control's replace-selection at the end), since the view only ever grows.
  // As a native edit box does, a caret (an empty selection) standing at the end
  // follows the new text and is scrolled into view; any other selection of the
  // user's, and the scroll position, stay as they were.
  virtual void AppendText(std::string_view tail) = 0;
  virtual std::size_t TextLength() = 0;
  // Hands the whole text to take a block at a time, in order, each block whole
  // characters (UTF-8 here), without a copy of the whole text beyond what the
  // text box itself needs; stops early when take gives false. The blocks joined
  // are Text().
  virtual void TextInBlocks(const std::function<bool(std::string_view block)>& take) = 0;
  // Puts the caret, an empty selection, at position.
  virtual void SetCaret(std::size_t position) = 0;
  // Places and sizes the text box in the client area, twips; false on failure.
  virtual bool PlaceTextBox(int left, int top, int width, int height) = 0;

  // The flash timer tmrFlashMe.
  virtual void SetTimerInterval(int milliseconds) = 0;
  virtual void SetTimerEnabled(bool enabled) = 0;
  virtual bool TimerEnabled() = 0;
};

}  // namespace platform
