// shellwatch.exe carries the version Explorer shows in its properties, the
// project's own, in numbers and in words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shellwatch_version.h"
#include "windows/wide_text.h"
#include "windows/win32.h"

namespace {

// Takes the running test program's full path, cuts it after the last backslash and appends the
// name from SHELLWATCH_EXE_FROM_TESTS. If the path had no backslash, npos + 1 wraps to 0, and the
// name is used alone.
std::wstring ProgramPath() {
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring path = module;
  path.resize(path.rfind(L'\\') + 1);
  return path + windows_backend::Widen(SHELLWATCH_EXE_FROM_TESTS);
}

TEST(VersionResource, NamesTheProductAndTheProjectsVersion) {
  const std::wstring path = ProgramPath();
  DWORD ignored = 0;
  // A size of zero means no version block could be read, so the test stops and prints the path.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << windows_backend::Narrow(path);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG puts its second argument in the high word, so version 1.2 would be 0x00010002.
  EXPECT_EQ(fixed->dwFileVersionMS,
            static_cast<DWORD>(MAKELONG(SHELLWATCH_VERSION_MINOR, SHELLWATCH_VERSION_MAJOR)));
  // The patch number sits in the high word of the low half, and the low word is expected to be 0.
  EXPECT_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(MAKELONG(0, SHELLWATCH_VERSION_PATCH)));

  const struct {
    const wchar_t* name;
    std::string value;
  } strings[] = {
      {L"ProductName", "shellwatch"},
      {L"ProductVersion", SHELLWATCH_VERSION},
      {L"FileVersion", SHELLWATCH_VERSION},
  };
  for (const auto& s : strings) {
    wchar_t* text = nullptr;
    // 040904B0 is the standard translation key for US English with code page 1200 (UTF-16).
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + s.name;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
        << windows_backend::Narrow(s.name);
    EXPECT_EQ(windows_backend::Narrow(text), s.value);
  }
  wchar_t* description = nullptr;
  EXPECT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\FileDescription",
                             reinterpret_cast<void**>(&description), &length));
  // The description's wording is not fixed by the test, only that it is longer than one unit.
  EXPECT_GT(length, 1u);
}

}  // namespace
