// Finding in the log view with the system's Find dialog: modeless, one at a
// time, owned by the form's window. The dialog tells its owner through the
// registered FINDMSGSTRING message, which reaches the window's procedure, the
// message hook first, as every other message does; the window hands it here.
// F3 and Shift+F3 find the last text again, forwards and backwards, without the
// dialog. The match is selected in the log view and scrolled into view; going
// round an end and finding nothing are told in a box over the dialog, as
// Windows programs tell them, in the words the Linux build uses.
#pragma once

#include <array>
#include <string>

#include "windows/win32.h"

#include <commdlg.h>

namespace windows_backend {

class FindDialog {
 public:
  FindDialog() = default;
  FindDialog(const FindDialog&) = delete;
  FindDialog& operator=(const FindDialog&) = delete;

  // The message the dialog sends its owner.
  static UINT Message();

  // The window that owns the dialog and the view it searches; null for none.
  void Attach(HWND owner, HWND view);
  // Ctrl+F: opens the dialog, or brings it forward, with the view's selection
  // (its first line) as the text to find.
  void Open();
  // F3 / Shift+F3: the last text found again; the dialog when there is none yet.
  void FindAgain(bool backward);
  // FINDMSGSTRING: a find from the dialog, or its closing. Any window may send
  // the registered message; one whose lParam is not the request given to the
  // dialog is left alone, unread.
  LRESULT OnMessage(LPARAM lParam);
  // Gives the dialog its keys (Tab, Enter, Escape); true when it took the message.
  bool TakeKeys(MSG& message);
  // Destroys the dialog if it is up.
  void Close();

  HWND dialog() const { return dialog_; }

 private:
  void Find(bool backward);
  void Tell(const std::wstring& text);
  std::wstring SelectedFirstLine() const;

  HWND owner_ = nullptr;
  HWND view_ = nullptr;
  HWND dialog_ = nullptr;
  // The dialog reads and writes these while it is up, so they stay in place.
  FINDREPLACEW request_{};
  std::array<wchar_t, 4096> findWhat_{};
  // The last find, for F3.
  std::wstring needle_;
  bool matchCase_ = false;
  bool down_ = true;
};

}  // namespace windows_backend
