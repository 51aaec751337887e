// File names are bytes on Linux. Before a name or path reaches the log view it is
// made into text that keeps every entry's line structure intact.
#pragma once

#include <string>
#include <string_view>

namespace linux_backend {

// Valid UTF-8 passes unchanged; each byte that is not part of a valid sequence
// becomes U+FFFD; control characters (C0, DEL, C1, U+2028, U+2029) are written
// as escapes: \n \r \t, \xHH for the other single-byte ones, \uHHHH otherwise.
std::string DisplayText(std::string_view bytes);

}  // namespace linux_backend
