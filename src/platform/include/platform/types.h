// Plain value types shared by the core and every back end.
#pragma once

#include <cstdint>

namespace platform {

// Handles and addresses are pointer-sized: nothing in the core narrows them.
using Hwnd = std::uintptr_t;         // a window handle; 0 = none
using Pidl = std::uintptr_t;         // address of an item identifier list; 0 = none
using ProcAddress = std::uintptr_t;  // a window procedure as the platform knows it; 0 = none
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;
using Message = std::uint32_t;

// A window procedure written in the core. The platform turns it into a ProcAddress
// with WindowServices::ProcAddressOf before it can be installed on a window.
using WindowProcedure = LResult (*)(Hwnd, Message, WParam, LParam);

// The window messages the core sends or handles, numbered as in Win32; every
// back end delivers these numbers.
inline constexpr Message kWmCreate = 0x0001;
inline constexpr Message kWmDestroy = 0x0002;
inline constexpr Message kWmSize = 0x0005;
inline constexpr Message kWmClose = 0x0010;
inline constexpr Message kWmQueryEndSession = 0x0011;
inline constexpr Message kWmEndSession = 0x0016;
inline constexpr Message kWmNcDestroy = 0x0082;
inline constexpr Message kWmCommand = 0x0111;
inline constexpr Message kWmTimer = 0x0113;
inline constexpr Message kShellNotifyMessage = 1025;  // WM_USER + 1

// Sizes and positions of the form are in twips (1/1440 inch).
struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle on the screen, twips; its left and top need not be 0.
struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A local calendar date and time, as the clock gives it.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

}  // namespace platform
