// Text crosses into and out of Windows here: the program's text is UTF-8, the
// window and shell API is UTF-16, and the daily log file is in the ANSI code page.
#pragma once

#include <string>
#include <string_view>

#include "windows/win32.h"

namespace windows_backend {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// A name or path from the shell as WTF-8: UTF-8, but an unpaired surrogate (NTFS
// allows them) is encoded as its own code point instead of being replaced, so two
// different names never cross the seam as the same text.
std::string NarrowName(std::wstring_view utf16);
// The UTF-16 of a name NarrowName gave, its unpaired surrogates as they were; a
// byte that starts no character becomes U+FFFD.
std::wstring WidenName(std::string_view wtf8);
// Text in the system's ANSI code page; a character it cannot hold becomes "?".
std::string ToAnsi(std::wstring_view utf16);
// A window's or control's whole text, as it holds it; empty without a window.
std::wstring WindowTextOf(HWND window);
// The system's own words for an error code, in UTF-8, without a trailing line end.
std::string SystemMessage(DWORD error);

}  // namespace windows_backend
