// File names on Linux are bytes. Entries show them through the core, which escapes
// what could deceive; the back end's own texts (its message boxes) name folders
// the same way, so a name reads alike wherever it appears.
#pragma once

#include <string>
#include <string_view>

namespace linux_backend {

// A name's bytes as an entry shows them, in the backslash notation: \\ for a
// backslash; \n \r \t; \xHH for other C0 controls, DEL and bytes outside valid
// UTF-8; \uHHHH or \UHHHHHHHH for C1, U+2028, U+2029 and format (Cf) characters
// but the joiners U+200C, U+200D. All else passes unchanged.
std::string DisplayText(std::string_view bytes);

}  // namespace linux_backend
