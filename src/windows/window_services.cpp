#include "windows/window_services.h"

#include <array>
#include <cstddef>
#include <utility>

#include "windows/wide_text.h"

namespace windows_backend {
namespace {

// Windows calls a window procedure through a native WNDPROC. Each slot pairs one
// core procedure with a compiled trampoline that calls it, so the address handed
// to SetWindowLongPtrW is real code with the right calling convention.
constexpr std::size_t kTrampolineSlots = 8;
std::array<platform::WindowProcedure, kTrampolineSlots> slotProcedures{};

template <std::size_t Slot>
LRESULT CALLBACK Trampoline(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return slotProcedures[Slot](FromHwnd(hwnd), message, wParam, lParam);
}

template <std::size_t... Slots>
constexpr std::array<WNDPROC, sizeof...(Slots)> MakeTrampolines(std::index_sequence<Slots...>) {
  return {&Trampoline<Slots>...};
}

constexpr std::array<WNDPROC, kTrampolineSlots> kTrampolines =
    MakeTrampolines(std::make_index_sequence<kTrampolineSlots>{});

}  // namespace

std::uintptr_t WindowServices::GetProp(platform::Hwnd hwnd, std::string_view name) {
  return reinterpret_cast<std::uintptr_t>(GetPropW(ToHwnd(hwnd), Widen(name).c_str()));
}

bool WindowServices::SetProp(platform::Hwnd hwnd, std::string_view name, std::uintptr_t value) {
  return SetPropW(ToHwnd(hwnd), Widen(name).c_str(), reinterpret_cast<HANDLE>(value)) != FALSE;
}

std::uintptr_t WindowServices::RemoveProp(platform::Hwnd hwnd, std::string_view name) {
  return reinterpret_cast<std::uintptr_t>(RemovePropW(ToHwnd(hwnd), Widen(name).c_str()));
}

platform::ProcAddress WindowServices::ProcAddressOf(platform::WindowProcedure procedure) {
  if (procedure == nullptr) return 0;
  for (std::size_t slot = 0; slot < kTrampolineSlots; ++slot) {
    if (slotProcedures[slot] == nullptr) slotProcedures[slot] = procedure;
    if (slotProcedures[slot] == procedure) {
      return reinterpret_cast<platform::ProcAddress>(kTrampolines[slot]);
    }
  }
  return 0;
}

platform::ProcAddress WindowServices::SetWindowProc(platform::Hwnd hwnd,
                                                    platform::ProcAddress proc) {
  // A window without a procedure would crash at its next message; refuse it, as
  // a failed replacement (0) that leaves the window as it was.
  if (proc == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return static_cast<platform::ProcAddress>(
      SetWindowLongPtrW(ToHwnd(hwnd), GWLP_WNDPROC, static_cast<LONG_PTR>(proc)));
}

platform::LResult WindowServices::CallWindowProc(platform::ProcAddress proc, platform::Hwnd hwnd,
                                                 platform::Message message, platform::WParam wParam,
                                                 platform::LParam lParam) {
  // Without a procedure to pass to, the message still gets the default handling.
  if (proc == 0) return DefWindowProcW(ToHwnd(hwnd), message, wParam, lParam);
  return CallWindowProcW(reinterpret_cast<WNDPROC>(proc), ToHwnd(hwnd), message, wParam, lParam);
}

bool WindowServices::FlashWindow(platform::Hwnd hwnd, std::int32_t invert) {
  return ::FlashWindow(ToHwnd(hwnd), invert != 0 ? TRUE : FALSE) != FALSE;
}

void WindowServices::MessageBox(std::string_view text, std::string_view caption,
                                std::uint32_t style) {
  // The box has no owner (the one that matters may be hidden or being destroyed);
  // task-modal keeps the program's windows disabled while it is up, as a modal
  // box of the form would.
  MessageBoxW(nullptr, Widen(text).c_str(), Widen(caption).c_str(), style | MB_TASKMODAL);
}

}  // namespace windows_backend
