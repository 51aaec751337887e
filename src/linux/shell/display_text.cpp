#include "linux/shell/display_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "linux/text/utf8.h"

namespace linux_backend {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Escaped code points above ASCII: C1, U+2028/9, and format (Cf) ones but ZWNJ, ZWJ.
constexpr Range kEscaped[] = {
    {0x0080, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x180E, 0x180E},   {0x200B, 0x200B},   {0x200E, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

// The lookup below needs the ranges in order and apart.
static_assert(std::adjacent_find(std::begin(kEscaped), std::end(kEscaped),
                                 [](const Range& a, const Range& b) {
                                   return b.first <= a.last;
                                 }) == std::end(kEscaped));

bool IsEscaped(char32_t c) {
  const Range* r = std::upper_bound(std::begin(kEscaped), std::end(kEscaped), c,
                                    [](char32_t v, const Range& x) { return v < x.first; });
  return r != std::begin(kEscaped) && c <= std::prev(r)->last;
}

void AppendEscape(std::string& out, const char* format, std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(value));
  out += text;
}

// Bytes of a run that shows as it is: printable ASCII but the backslash.
bool PlainAscii(char byte) {
  const auto b = static_cast<unsigned char>(byte);
  return b >= 0x20 && b < 0x7F && b != '\\';
}

}  // namespace

std::string DisplayText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Most of a name is plain: copied a run at a time.
    std::size_t plain = i;
    while (plain < bytes.size() && PlainAscii(bytes[plain])) ++plain;
    out.append(bytes.substr(i, plain - i));
    i = plain;
    if (i == bytes.size()) break;
    char32_t c = 0;
    const std::size_t n = DecodeUtf8(bytes, i, c);
    if (n == 0) {
      // Always 0x80 or above, so never confused with an escaped control.
      AppendEscape(out, "\\x%02X", static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      AppendEscape(out, "\\x%02X", c);
    } else if (IsEscaped(c)) {
      AppendEscape(out, c <= 0xFFFF ? "\\u%04X" : "\\U%08X", c);
    } else {
      out.append(bytes.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace linux_backend
