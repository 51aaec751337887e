// File names are bytes on Linux. Before a name or path reaches the log view it is
// made into text that keeps every entry's line structure intact.
#pragma once

#include <string>
#include <string_view>

namespace linux_backend {

// Unambiguous text: \\ for a backslash; \n \r \t; \xHH for other C0 controls, DEL
// and bytes outside valid UTF-8; \uHHHH or \UHHHHHHHH for C1, U+2028, U+2029 and
// format (Cf) characters but the joiners U+200C, U+200D. All else passes unchanged.
std::string DisplayText(std::string_view bytes);

}  // namespace linux_backend
