// The window services as other Win32 code sees them on a plain window of the test:
// the addresses they hand over are the window's native procedures, and properties
// are user32's own under their UTF-16 names. What every implementation promises is
// in the contract suite (tests/contract/window_services_contract.cpp).
#include <gtest/gtest.h>

#include "harness.h"

namespace wine_test {
namespace {

LRESULT CALLBACK PlainProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

platform::LResult CoreProcedure(platform::Hwnd, platform::Message, platform::WParam,
                                platform::LParam lParam) {
  return lParam * 2;
}

class WindowServicesOnAWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &PlainProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ShellwatchPlainTestWindow";
    RegisterClassW(&windowClass);
    hwnd_ = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 50, 50, nullptr,
                            nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(hwnd_, nullptr);
  }
  void TearDown() override { DestroyWindow(hwnd_); }

  platform::Hwnd handle() const { return windows_backend::FromHwnd(hwnd_); }
  ULONG_PTR NativeProcedure() const {
    return static_cast<ULONG_PTR>(GetWindowLongPtrW(hwnd_, GWLP_WNDPROC));
  }

  windows_backend::WindowServices services_;
  HWND hwnd_ = nullptr;
};

TEST_F(WindowServicesOnAWindow, ProcedureAddressesAreTheWindowsNativeOnes) {
  const auto plain = reinterpret_cast<ULONG_PTR>(&PlainProcedure);
  // Refused, so the class's procedure stays in place.
  EXPECT_EQ(services_.SetWindowProc(handle(), 0), 0u);
  EXPECT_EQ(NativeProcedure(), plain);

  const platform::ProcAddress core = services_.ProcAddressOf(&CoreProcedure);
  EXPECT_EQ(services_.SetWindowProc(handle(), core), plain);
  EXPECT_EQ(NativeProcedure(), core);
  // user32 itself runs the core procedure by that address.
  EXPECT_EQ(CallWindowProcW(reinterpret_cast<WNDPROC>(core), hwnd_, WM_APP, 0, 21), 42);
  EXPECT_EQ(services_.SetWindowProc(handle(), plain), core);
  EXPECT_EQ(NativeProcedure(), plain);
}

TEST_F(WindowServicesOnAWindow, PropertiesAreUser32sUnderTheirWideNames) {
  EXPECT_TRUE(services_.SetProp(handle(), "OldWndProc", 0x1234));
  EXPECT_TRUE(services_.SetProp(handle(), "属性", 0x5678));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(GetPropW(hwnd_, L"OldWndProc")), 0x1234u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(GetPropW(hwnd_, L"属性")), 0x5678u);

  ASSERT_TRUE(SetPropW(hwnd_, L"名前", reinterpret_cast<HANDLE>(std::uintptr_t{0x9ABC})));
  EXPECT_EQ(services_.GetProp(handle(), "名前"), 0x9ABCu);
  EXPECT_EQ(services_.RemoveProp(handle(), "名前"), 0x9ABCu);
  EXPECT_EQ(GetPropW(hwnd_, L"名前"), nullptr);
  EXPECT_EQ(services_.RemoveProp(handle(), "OldWndProc"), 0x1234u);
  EXPECT_EQ(services_.RemoveProp(handle(), "属性"), 0x5678u);
}

}  // namespace
}  // namespace wine_test
