/*
 * Converts text between UTF-8 and the UTF-16 that Win32 takes, and wraps two Win32 calls that hand
 * back text. Widen, Narrow and ToAnsi ask the system for the size first, then convert into a
 * string of exactly that size. NarrowName and WidenName encode by hand and keep an unpaired
 * surrogate as three bytes of its own, so WidenName gives back the same unit. SystemMessage and
 * WindowTextOf fetch system text and cut it to what was written.
 */
#include "windows/wide_text.h"

#include <algorithm>
#include <climits>

namespace windows_backend {
namespace {

int CheckedLength(std::size_t size) {
  // The conversion functions take int lengths; a longer text is cut rather than
  // wrapped round to a negative length.
  return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

}  // namespace

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = CheckedLength(utf8.size());
  // The first call, with no buffer, returns the count of UTF-16 units needed; the second fills a
  // string of exactly that size, so no terminator is written or kept.
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, result.data(), needed);
  return result;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int length = CheckedLength(utf16.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, result.data(), needed, nullptr, nullptr);
  return result;
}

// Example: the pair D83D DCDC joins to 0x10000 + (0x3D << 10) + 0xDC = 0x1F4DC, written as F0 9F
// 93 9C.
std::string NarrowName(std::wstring_view utf16) {
  std::string result;
  result.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = static_cast<char16_t>(utf16[i]);
    // A high surrogate joins the next unit only when that unit is a low surrogate; otherwise each
    // is encoded alone.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size()) {
      const char32_t low = static_cast<char16_t>(utf16[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // Any other surrogate is unpaired and is encoded as it is.
    if (c < 0x80) {
      result += static_cast<char>(c);
    } else if (c < 0x800) {
      result += static_cast<char>(0xC0 | (c >> 6));
      result += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      result += static_cast<char>(0xE0 | (c >> 12));
      result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      result += static_cast<char>(0xF0 | (c >> 18));
      result += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return result;
}

std::wstring WidenName(std::string_view wtf8) {
  std::wstring result;
  result.reserve(wtf8.size());
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(wtf8[at]); };
  for (std::size_t i = 0; i < wtf8.size();) {
    const unsigned char lead = byte(i);
    // The lead byte gives the length: below 0x80 one, F0 to F4 four, from E0 otherwise three, C2
    // to DF two, and 0 for a byte that starts no sequence, such as a continuation byte or C0 and
    // C1.
    const std::size_t length = lead < 0x80                    ? 1
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                               : lead >= 0xE0                 ? 3
                               : lead >= 0xC2 && lead < 0xE0  ? 2
                                                              : 0;
    bool whole = length != 0 && i + length <= wtf8.size();
    for (std::size_t k = 1; whole && k < length; ++k) whole = (byte(i + k) & 0xC0) == 0x80;
    char32_t c = 0;
    if (whole) {
      // The lead keeps its low 7 - length bits, 0x1F for two bytes; C3 A9 gives (0x03 << 6) | 0x29
      // = 0xE9.
      c = length == 1 ? lead : lead & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
      // Overlong forms and values past Unicode are no characters.
      const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      whole = c >= least[length] && c <= 0x10FFFF;
    }
    // A bad or cut-short sequence costs one U+FFFD and moves on a single byte, so the bytes after
    // it are tried again as leads.
    if (!whole) {
      result += L'\uFFFD';
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      result += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      result += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      // A surrogate here is an unpaired one NarrowName kept.
      result += static_cast<wchar_t>(c);
    }
    i += length;
  }
  return result;
}

std::string ToAnsi(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // No best fit: a character the code page lacks must show as "?", not as a
  // look-alike. UTF-8 as the ANSI code page takes neither the flag nor a default.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* fallback = utf8 ? nullptr : "?";
  const int length = CheckedLength(utf16.size());
  const int needed =
      WideCharToMultiByte(CP_ACP, flags, utf16.data(), length, nullptr, 0, fallback, nullptr);
  std::string result(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, flags, utf16.data(), length, result.data(), needed, fallback,
                      nullptr);
  return result;
}

std::string SystemMessage(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // FORMAT_MESSAGE_ALLOCATE_BUFFER has the system allocate the text and store its address in
  // buffer, hence the cast of &buffer and the LocalFree.
  std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end in a line break; trimming keeps the reason on one line, and an unknown
  // code falls back to "error " and the number.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(error);
  return Narrow(text);
}

std::wstring WindowTextOf(HWND window) {
  if (window == nullptr) return {};
  const int length = GetWindowTextLengthW(window);
  // One extra unit for the terminator GetWindowTextW writes; the string is then cut to the units
  // copied, none if the call fails.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

}  // namespace windows_backend
