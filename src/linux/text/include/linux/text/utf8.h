// UTF-8 read strictly, one character at a time: names on Linux are bytes, and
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

}  // namespace linux_backend
