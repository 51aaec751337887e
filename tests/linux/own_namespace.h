// A user and mount namespace of the test process's own, where it may change
// kernel limits and mount file systems without touching the machine's.
#pragma once

#include <string>

namespace shellwatch_test {

// Enters it; before any thread exists, since only a single thread may. False
// where the system allows no user namespace.
bool EnterOwnNamespace();
// Writes text to a file of /proc or /sys; false when refused.
bool WriteProcFile(const std::string& path, const std::string& text);

}  // namespace shellwatch_test
