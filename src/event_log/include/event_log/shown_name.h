// How a name or path from the shell is shown in an entry: the characters that
// could break the entry's lines or make one name look like another are written
// as escapes, in the notation of the platform the names come from. Which
// characters those are is decided here alone, for every platform.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell_services.h"

namespace event_log {

// Valid UTF-8 text on one line. Escaped: C0 controls and DEL, C1 controls, U+2028
// and U+2029, and the format characters (category Cf, the direction controls among
// them) but the joiners U+200C and U+200D; bytes that are not valid UTF-8; unpaired
// surrogates (WTF-8, from UTF-16 names). Everything else passes unchanged, and two
// different names never give the same text.
std::string ShownName(std::string_view name, platform::NameNotation notation);

}  // namespace event_log
