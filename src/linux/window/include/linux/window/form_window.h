// The form's window: a Qt main window with the menu tosave/save, a client area
// that holds the log view Text1, and the flash timer tmrFlashMe. It is also the
// form runtime the core talks to. Every Qt event that the form handles becomes
// a window message delivered through the window's current window procedure; the
// window's own procedure hands it to the form's (Form1::WindowProc).
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <optional>
#include <string>

#include "linux/log_view/find_bar.h"
#include "linux/log_view/log_view.h"
#include "linux/window/window_services.h"
#include "main_window/form1.h"
#include "platform/form_runtime.h"

class QAction;

namespace linux_backend {

class FormWindow : public QMainWindow, public platform::FormRuntime {
  Q_OBJECT

 public:
  explicit FormWindow(WindowServices& windows);
  ~FormWindow() override;

  platform::Hwnd Handle() const { return hwnd_; }
  bool Destroyed() const { return destroyed_; }
  // Delivers a window message to the form through its current procedure.
  platform::LResult Send(platform::Message message, platform::WParam wParam = 0,
                         platform::LParam lParam = 0);

  // platform::FormRuntime
  platform::Hwnd WindowHandle() override { return hwnd_; }
  platform::Size OuterSize() override;
  platform::Size ClientSize() override;
  void Move(int left, int top) override;
  void SetOuterSize(int width, int height) override;
  platform::Size ScreenSize() override;
  platform::Rect WorkArea() override;
  void DestroyWindow() override;
  std::string Text() override { return text1_->Text(); }
  void SetText(std::string_view text) override { text1_->SetText(text); }
  void AppendText(std::string_view tail) override { text1_->AppendText(tail); }
  std::size_t TextLength() override { return static_cast<std::size_t>(text1_->TextLength()); }
  void TextInBlocks(const std::function<bool(std::string_view block)>& take) override {
    text1_->TextInBlocks(take);
  }
  void SetCaret(std::size_t position) override { text1_->SetCaret(position); }
  bool PlaceTextBox(int left, int top, int width, int height) override;
  void SetTimerInterval(int milliseconds) override;
  void SetTimerEnabled(bool enabled) override;
  bool TimerEnabled() override { return tmrFlashMe_.isActive(); }

  // The window's own procedure: the form's, with no default handling beyond it.
  static platform::LResult OwnWindowProc(platform::Hwnd hwnd, platform::Message message,
                                         platform::WParam wParam, platform::LParam lParam);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Client;
  void EndSession();
  void KeepPlacement();
  // Text1 where it was placed; while the find bar is open, the bar along the
  // bottom of the client area and Text1 above it.
  void LayOutClient();
  double DpiX() const;
  double DpiY() const;
  int PixelsX(int twips) const { return form_design::PixelsFromTwips(twips, DpiX()); }
  int PixelsY(int twips) const { return form_design::PixelsFromTwips(twips, DpiY()); }
  int TwipsX(int pixels) const { return form_design::TwipsFromPixels(pixels, DpiX()); }
  int TwipsY(int pixels) const { return form_design::TwipsFromPixels(pixels, DpiY()); }

  WindowServices& windows_;
  platform::Hwnd hwnd_ = 0;
  Client* client_ = nullptr;
  LogView* text1_ = nullptr;
  QRect text1Place_;  // where PlaceTextBox put Text1, in pixels
  FindBar* findBar_ = nullptr;
  QAction* save_ = nullptr;
  QTimer tmrFlashMe_;
  bool destroyed_ = false;
  // Where Move put the outer bottom-right corner; kept when the window manager
  // adds its frame after the first showing.
  std::optional<QPoint> placedCorner_;
  // The frame's share of the outer size SetOuterSize gave, and the sides it
  // changed: a frame that comes later is taken from the window on those sides,
  // as the corner is kept.
  struct PlacedFrame {
    QSize margins;
    bool width = false;
    bool height = false;
  };
  std::optional<PlacedFrame> placedFrame_;
  QElapsedTimer shownFor_;
};

}  // namespace linux_backend
