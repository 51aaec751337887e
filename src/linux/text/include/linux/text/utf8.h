// UTF-8 read strictly, one character at a time, and written: names on Linux are bytes, and
// the shell and the log view must agree on which of them are text. Also where the
// characters of UTF-8 text start, and how many UTF-16 units QString holds for it:
// the log view keeps bytes, Qt and assistive technology count units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Where a character starts: the last byte at or before i (the first at or after
// it) that continues none; the end of s is one too. Stray continuation bytes
// go with the character before them.
inline std::size_t CharacterStartAtOrBefore(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  while (i > 0 && IsUtf8Continuation(s[i])) --i;
  return i;
}
inline std::size_t CharacterStartAtOrAfter(std::string_view s, std::size_t i) {
  while (i < s.size() && IsUtf8Continuation(s[i])) ++i;
  return i < s.size() ? i : s.size();
}

// The character at s[i] as QString::fromUtf8 reads it: its bytes, and its
// UTF-16 units; a malformed byte is one replacement character.
struct Utf16Step {
  std::size_t bytes;
  int units;
  char32_t c;
};
inline Utf16Step StepUtf16(std::string_view s, std::size_t i) {
  if (static_cast<unsigned char>(s[i]) < 0x80) return {1, 1, static_cast<char32_t>(s[i])};
  char32_t c = 0;
  const std::size_t n = DecodeUtf8(s, i, c);
  if (n == 0) return {1, 1, 0xFFFD};
  return {n, c >= 0x10000 ? 2 : 1, c};
}

// UTF-16 units of UTF-8 text, as QString::fromUtf8 holds them.
inline std::int64_t Utf16Length(std::string_view s) {
  std::int64_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    // Runs of ASCII, eight bytes at a time: most of a log's names and paths.
    std::uint64_t eight = 0;
    while (i + 8 <= s.size() && (std::memcpy(&eight, s.data() + i, 8), true) &&
           (eight & 0x8080808080808080u) == 0) {
      i += 8;
      units += 8;
    }
    if (i >= s.size()) break;
    const Utf16Step step = StepUtf16(s, i);
    units += step.units;
    i += step.bytes;
  }
  return units;
}

// The bytes of s before its UTF-16 unit `units`, at the start of the character
// that unit falls in; all of s past its end.
inline std::size_t Utf8BytesBeforeUnit(std::string_view s, std::int64_t units) {
  std::int64_t counted = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const Utf16Step step = StepUtf16(s, i);
    if (counted + step.units > units) break;
    counted += step.units;
    i += step.bytes;
  }
  return i;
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

// Bytes of the code point c in UTF-8.
constexpr std::size_t Utf8Length(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

}  // namespace linux_backend
