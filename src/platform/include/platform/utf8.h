// Text crosses the seam as UTF-8; on Windows a name may also hold an unpaired
// surrogate, which crosses as the three bytes of its code point (WTF-8). One
// reader of a character serves the core and the back ends.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

enum class Surrogates { kRejected, kAccepted };

// Length of the sequence at s[i] and its code point in c; 0 for a malformed,
// overlong or cut-off sequence, a value past U+10FFFF, or a surrogate code point
// unless accepted.
inline std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& c,
                              Surrogates surrogates = Surrogates::kRejected) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  std::size_t n = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, c = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, c = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, c = b0 & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3Fu);
  }
  if (c < min || c > 0x10FFFF) return 0;
  if (surrogates == Surrogates::kRejected && c >= 0xD800 && c <= 0xDFFF) return 0;
  return n;
}

}  // namespace platform
