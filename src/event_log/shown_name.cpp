#include "event_log/shown_name.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "platform/utf8.h"

namespace event_log {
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

bool InTable(char32_t c) {
  const Range* r = std::upper_bound(std::begin(kEscaped), std::end(kEscaped), c,
                                    [](char32_t v, const Range& x) { return v < x.first; });
  return r != std::begin(kEscaped) && c <= std::prev(r)->last;
}

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void AppendFormatted(std::string& out, const char* format, std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(value));
  out += text;
}

// How a notation writes what is escaped. Escape() is the character that begins
// its escapes, so that character of a name is escaped as well.
class Notation {
 public:
  virtual ~Notation() = default;
  virtual char Escape() const = 0;
  virtual void Byte(std::string& out, unsigned char byte) const = 0;
  virtual void CodePoint(std::string& out, char32_t c) const = 0;
  virtual void Surrogate(std::string& out, std::string_view bytes, char32_t c) const = 0;
};

// Linux: names are bytes, so a surrogate's encoding is three bytes that are not UTF-8.
class BackslashNotation final : public Notation {
 public:
  char Escape() const override { return '\\'; }
  void Byte(std::string& out, unsigned char byte) const override {
    AppendFormatted(out, "\\x%02X", byte);
  }
  void CodePoint(std::string& out, char32_t c) const override {
    switch (c) {
      case '\\':
        out += "\\\\";
        return;
      case '\n':
        out += "\\n";
        return;
      case '\r':
        out += "\\r";
        return;
      case '\t':
        out += "\\t";
        return;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      AppendFormatted(out, "\\x%02X", c);
    } else {
      AppendFormatted(out, c <= 0xFFFF ? "\\u%04X" : "\\U%08X", c);
    }
  }
  void Surrogate(std::string& out, std::string_view bytes, char32_t) const override {
    for (char b : bytes) Byte(out, static_cast<unsigned char>(b));
  }
};

// Windows: names are UTF-16; every escape is a code in angle brackets, which no
// file name can hold.
class AngleBracketNotation final : public Notation {
 public:
  char Escape() const override { return '<'; }
  void Byte(std::string& out, unsigned char byte) const override {
    // A back end that keeps to WTF-8 never hands one over; shown, not lost.
    AppendFormatted(out, "<0x%02X>", byte);
  }
  void CodePoint(std::string& out, char32_t c) const override {
    AppendFormatted(out, "<U+%04X>", c);
  }
  void Surrogate(std::string& out, std::string_view, char32_t c) const override {
    CodePoint(out, c);
  }
};

const Notation& NotationOf(platform::NameNotation notation) {
  static const BackslashNotation backslash;
  static const AngleBracketNotation angleBrackets;
  return notation == platform::NameNotation::kAngleBrackets
             ? static_cast<const Notation&>(angleBrackets)
             : backslash;
}

}  // namespace

std::string ShownName(std::string_view name, platform::NameNotation which) {
  const Notation& notation = NotationOf(which);
  const char escape = notation.Escape();
  const auto plainAscii = [escape](char byte) {
    const auto b = static_cast<unsigned char>(byte);
    return b >= 0x20 && b < 0x7F && byte != escape;
  };
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    // Most of a name is plain: copied a run at a time.
    std::size_t plain = i;
    while (plain < name.size() && plainAscii(name[plain])) ++plain;
    out.append(name.substr(i, plain - i));
    i = plain;
    if (i == name.size()) break;
    char32_t c = 0;
    const std::size_t n = platform::DecodeUtf8(name, i, c, platform::Surrogates::kAccepted);
    if (n == 0) {
      notation.Byte(out, static_cast<unsigned char>(name[i]));
      ++i;
      continue;
    }
    if (IsSurrogate(c)) {
      notation.Surrogate(out, name.substr(i, n), c);
    } else if (c < 0x20 || c == 0x7F || c == static_cast<unsigned char>(escape) || InTable(c)) {
      notation.CodePoint(out, c);
    } else {
      out.append(name.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace event_log
