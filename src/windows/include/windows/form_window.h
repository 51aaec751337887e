// The form's window on user32: a top-level window with caption, icon and menu,
// the log view (log_view.h) and the flash timer. It serves the core's
// FormRuntime and hands its window messages to the form's own window procedure
// (Form1::WindowProc), keeping the rest to itself.
#pragma once

#include <memory>
#include <string>

#include "main_window/form1.h"
#include "platform/form_runtime.h"
#include "windows/find_dialog.h"
#include "windows/log_view/log_view.h"
#include "windows/win32.h"

namespace windows_backend {

class FormWindow final : public platform::FormRuntime {
 public:
  explicit FormWindow(HINSTANCE instance);
  ~FormWindow() override;
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  // Creates the window hidden, with its designed client size, menu and log view.
  bool Create(std::string& error);
  // From now on the window's messages go to form's window procedure.
  void Attach(Form1* form) { form_ = form; }
  // Sends the created message that runs Load, once the form is attached.
  void Load();
  // Shows the window; the first showing runs Resize.
  void Show(int showCommand);
  // The message loop ends when the window is destroyed, unless this is off.
  void SetQuitOnDestroy(bool quit) { quitOnDestroy_ = quit; }
  // What the message loop asks before dispatching a message: the find dialog's
  // keys and the window's own (Ctrl+F, F3, Shift+F3). True when one took it.
  bool PreTranslateMessage(MSG& message);

  HWND Handle() const { return hwnd_; }
  HWND LogView() const { return logView_.Handle(); }
  // The system's Find dialog while it is up; null otherwise.
  HWND findDialog() const { return find_.dialog(); }

  // platform::FormRuntime
  platform::Hwnd WindowHandle() override;
  platform::Size OuterSize() override;
  platform::Size ClientSize() override;
  void Move(int left, int top) override;
  void SetOuterSize(int width, int height) override;
  platform::Size ScreenSize() override;
  platform::Rect WorkArea() override;
  // Destroys the window if it is still there (no Unload steps of its own).
  void DestroyWindow() override;
  std::string Text() override;
  void SetText(std::string_view text) override;
  void AppendText(std::string_view tail) override;
  std::size_t TextLength() override;
  // One copy of the control's text, handed over a block at a time in UTF-8.
  void TextInBlocks(const std::function<bool(std::string_view block)>& take) override;
  void SetCaret(std::size_t position) override;
  bool PlaceTextBox(int left, int top, int width, int height) override;
  void SetTimerInterval(int milliseconds) override;
  void SetTimerEnabled(bool enabled) override;
  bool TimerEnabled() override { return timerEnabled_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnOwnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnDestroy();
  void OnGetMinMaxInfo(MINMAXINFO* limits);
  bool OnCommand(WORD command);

  bool CreateLogView(std::string& error);
  void FitClientArea();
  void RestartTimer();

  UINT Dpi() const;
  int ToPixels(int twips) const;
  int ToTwips(int pixels) const;
  platform::Size ToTwips(const RECT& rect) const;

  struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
  };
  struct AcceleratorsDeleter {
    void operator()(HACCEL accelerators) const { DestroyAcceleratorTable(accelerators); }
  };

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  windows_backend::LogView logView_;  // the class, not the method that gives its handle
  std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter> font_;
  std::unique_ptr<std::remove_pointer_t<HACCEL>, AcceleratorsDeleter> accelerators_;
  FindDialog find_;
  Form1* form_ = nullptr;
  int timerInterval_ = form_design::kTimerRestingInterval;
  bool timerEnabled_ = false;
  int resizes_ = 0;  // WM_SIZE messages, so that Show knows whether one came
  bool quitOnDestroy_ = true;
};

}  // namespace windows_backend
