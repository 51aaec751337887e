// What a screen reader gets of the log view through MSAA: the system's own
// object for a window's client area (its place, parent, focus and navigation),
// answering as a read-only text whose value is the whole log, as the EDIT
// control's object did. The text is read from the view's window when asked, so
// an object a reader keeps past the window answers that it is gone.
#pragma once

#include "windows/win32.h"

namespace windows_backend {

class LogViewAccessible {
 public:
  // The answer to the view's WM_GETOBJECT for its client area.
  static LRESULT Answer(HWND view, WPARAM flags);
};

}  // namespace windows_backend
