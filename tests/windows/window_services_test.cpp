// The window services on a plain window of the test: core procedures installed
// through their native trampolines, properties under wide names, and the calls
// that would leave a window without a procedure.
#include <gtest/gtest.h>

#include "harness.h"

namespace wine_test {
namespace {

constexpr UINT kProbe = WM_APP + 7;

LRESULT CALLBACK PlainProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kProbe) return 1000 + static_cast<LRESULT>(wParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

platform::Message lastMessage = 0;
platform::LResult FirstCoreProcedure(platform::Hwnd, platform::Message message, platform::WParam,
                                     platform::LParam lParam) {
  lastMessage = message;
  return lParam * 2;
}
platform::LResult SecondCoreProcedure(platform::Hwnd, platform::Message, platform::WParam,
                                      platform::LParam) {
  return -5;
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

  windows_backend::WindowServices services_;
  HWND hwnd_ = nullptr;
};

TEST_F(WindowServicesOnAWindow, ACoreProcedureRunsAsTheWindowsOwnAndHandsBack) {
  const platform::ProcAddress first = services_.ProcAddressOf(&FirstCoreProcedure);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(services_.ProcAddressOf(&FirstCoreProcedure), first);
  EXPECT_NE(services_.ProcAddressOf(&SecondCoreProcedure), first);

  const platform::ProcAddress own = services_.SetWindowProc(handle(), first);
  EXPECT_EQ(own, reinterpret_cast<platform::ProcAddress>(&PlainProcedure));
  EXPECT_EQ(SendMessageW(hwnd_, kProbe, 0, 21), 42);
  EXPECT_EQ(lastMessage, kProbe);
  EXPECT_EQ(services_.CallWindowProc(own, handle(), kProbe, 3, 0), 1003);

  EXPECT_EQ(services_.SetWindowProc(handle(), own), first);
  EXPECT_EQ(SendMessageW(hwnd_, kProbe, 4, 21), 1004);
}

TEST_F(WindowServicesOnAWindow, NoProcedureIsNeverInstalledAndCallingNoneFallsBackToTheDefault) {
  EXPECT_EQ(services_.SetWindowProc(handle(), 0), 0u);
  EXPECT_EQ(GetWindowLongPtrW(hwnd_, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&PlainProcedure));
  EXPECT_EQ(SendMessageW(hwnd_, kProbe, 1, 0), 1001);
  EXPECT_EQ(services_.CallWindowProc(0, handle(), kProbe, 1, 0), 0);
}

TEST_F(WindowServicesOnAWindow, PropertiesAreKeptUnderTheirWideNames) {
  EXPECT_EQ(services_.GetProp(handle(), "OldWndProc"), 0u);
  EXPECT_TRUE(services_.SetProp(handle(), "OldWndProc", 0x1234));
  EXPECT_TRUE(services_.SetProp(handle(), "属性", 0x5678));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(GetPropW(hwnd_, L"OldWndProc")), 0x1234u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(GetPropW(hwnd_, L"属性")), 0x5678u);
  EXPECT_EQ(services_.RemoveProp(handle(), "OldWndProc"), 0x1234u);
  EXPECT_EQ(services_.GetProp(handle(), "OldWndProc"), 0u);
  EXPECT_EQ(services_.RemoveProp(handle(), "OldWndProc"), 0u);
  EXPECT_EQ(services_.RemoveProp(handle(), "属性"), 0x5678u);
}

}  // namespace
}  // namespace wine_test
