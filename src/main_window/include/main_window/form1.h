// Form1: the program's one window, with the log view Text1, the flash timer
// tmrFlashMe and the menu tosave/save. A back end creates the window with the
// designed properties below, then hands the window's messages to the form's own
// window procedure, which runs the event steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/types.h"

namespace form_texts {

inline constexpr std::string_view kCaption = "Varnolt-Kestrune专版-Pellonar";
inline constexpr std::string_view kMenuSaveOutput = "保存输出";  // tosave
inline constexpr std::string_view kMenuSave = "保存";            // save
// Caption of the boxes that carry no caption of their own.
inline constexpr std::string_view kProgramTitle = "shellwatch";

inline constexpr std::string_view kBanner =
    "\r\n"
    "                 Varnolt\r\n"
    "                    Kestrune专版\r\n"
    "                       Pellonar\r\n"
    "\r\n"
    "\r\n";
inline constexpr std::string_view kRunningLine = "正在运行中...... :-)";

}  // namespace form_texts

namespace form_design {

// Client area in twips (345 x 894 pixels at 96 dpi).
inline constexpr int kClientWidth = 5175;
inline constexpr int kClientHeight = 13410;
// Text1's place in the client area, twips, until the first Resize lays it out.
inline constexpr int kText1Left = 120;
inline constexpr int kText1Top = 0;
inline constexpr int kText1Width = 5115;
inline constexpr int kText1Height = 13455;
// The window's outer top-left corner on the screen, twips, until Load moves it.
inline constexpr int kWindowLeft = 26565;
inline constexpr int kWindowTop = 2415;
// The flash timer rests disabled with this interval.
inline constexpr int kTimerRestingInterval = 1;
// The menu item save's command (WM_COMMAND's low word) and tmrFlashMe's timer
// (WM_TIMER's wParam).
inline constexpr std::uint16_t kSaveCommand = 101;
inline constexpr platform::WParam kFlashTimerId = 1;

inline constexpr int kTwipsPerInch = 1440;
// Between twips and pixels at a screen's dots per inch, rounded to the nearest
// pixel or twip, halves away from zero (as MulDiv rounds). A screen that tells
// no resolution (dpi not above 0) counts as 96 dpi.
int PixelsFromTwips(int twips, double dpi);
int TwipsFromPixels(int pixels, double dpi);

}  // namespace form_design

// Each method is defined in the folder that owns its behaviour, so one subsystem
// reads as one folder: main_window/ holds the lifecycle (form1.cpp), the window
// procedure (form_window_procedure.cpp) and the flash (flash.cpp);
// NotificationReceipt, the entry composition, is in
// event_log/notification_receipt.cpp; save_Click, the export, is in
// log_export/daily_log_export.cpp.
class Form1 {
 public:
  // The program has one form; the message hook hands notifications to it.
  Form1();
  ~Form1();
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  // The form the hook delivers to; null when none exists.
  static Form1* Current();

  // The form's own window procedure: runs the event step that a message of the
  // form's window stands for. Gives the message's result when the form handled
  // it; nothing when the message wants the platform's default handling.
  std::optional<platform::LResult> WindowProc(platform::Message message, platform::WParam wParam,
                                              platform::LParam lParam);

  // Event steps, run by the window procedure.
  void Form_Load();         // once, before the window is first shown
  void Form_Resize();       // after every change of the window's size
  void Form_Unload();       // when the window is being closed
  void tmrFlashMe_Timer();  // every tick of tmrFlashMe
  void save_Click();        // the menu item save

  // Turns one shell change notification into one entry of the log view.
  void NotificationReceipt(platform::WParam wParam, platform::LParam lParam);

  std::int16_t FlashCount() const { return flashCount_; }

 private:
  void UnloadOnce();
  platform::LResult Close();

  std::int16_t flashCount_ = 0;
  bool unloaded_ = false;  // the end of the session unloads before the close comes
};
