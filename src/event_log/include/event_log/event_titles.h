// The title line of each event code (the table in event_titles.cpp). It keeps
// the namespace of the module mShellNotify, which holds both the registration
// and the titles in the program's own units; the table lives here, beside the
// entry composition that is its one user in the program.
#pragma once

#include <cstdint>
#include <string_view>

namespace mShellNotify {

// The title line of an event code, without a line end; empty for a code without one.
std::string_view EventTitle(std::int32_t code);
// The title's words alone, without the rule around them ("创建"); empty likewise.
std::string_view EventTitleWords(std::int32_t code);
// The code's name as the shell's headers spell it ("SHCNE_CREATE"); empty for a
// code without one.
std::string_view EventName(std::int32_t code);

}  // namespace mShellNotify
