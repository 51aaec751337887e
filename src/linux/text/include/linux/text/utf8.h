// UTF-8 read strictly, one character at a time, and written: names on Linux are bytes, and
// the shell and the log view must agree on which of them are text.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/utf8.h"

namespace linux_backend {

// Length of the well-formed UTF-8 sequence at s[i] and its code point in c; 0
// for a malformed, overlong or cut-off sequence, a surrogate or a value past
// U+10FFFF.
inline std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& c) {
  return platform::DecodeUtf8(s, i, c);
}

// Whether the byte continues a character begun before it: a cut must not fall on it.
inline bool IsUtf8Continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Writes the code point c (at most U+10FFFF, no surrogate) as UTF-8 at out; the
// end of what it wrote.
inline char* EncodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace linux_backend
