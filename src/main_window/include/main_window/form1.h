// Form1: the program's one window, with the log view Text1, the flash timer
// tmrFlashMe and the menu tosave/save. A back end creates the window with the
// designed properties below, then calls the event steps as the window lives.
#pragma once

#include <cstdint>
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
// The flash timer rests disabled with this interval.
inline constexpr int kTimerRestingInterval = 1;
inline constexpr int kTwipsPerInch = 1440;

}  // namespace form_design

class Form1 {
 public:
  // The program has one form; the message hook hands notifications to it.
  Form1();
  ~Form1();
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  // The form the hook delivers to; null when none exists.
  static Form1* Current();

  // Event steps, called by the back end.
  void Form_Load();         // once, before the window is first shown
  void Form_Resize();       // after every change of the window's size
  void Form_Unload();       // when the window is being closed
  void tmrFlashMe_Timer();  // every tick of tmrFlashMe
  void save_Click();        // the menu item save

  // Turns one shell change notification into one entry of the log view.
  void NotificationReceipt(platform::WParam wParam, platform::LParam lParam);

  std::int16_t FlashCount() const { return flashCount_; }

 private:
  std::int16_t flashCount_ = 0;
};
