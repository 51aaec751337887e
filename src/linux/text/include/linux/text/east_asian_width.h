// How many columns a character takes in a terminal or a fixed-width view.
#pragma once

namespace linux_backend {

// Whether c is one of the East Asian wide or fullwidth characters that a log of
// names meets: two columns instead of one.
bool IsEastAsianWide(char32_t c);

}  // namespace linux_backend
