// What the user is told of a source that cannot watch something: what, why, what
// still is watched, and what to do where there is something to do.
#pragma once

#include <string>

#include "linux/shell/change_sink.h"

namespace linux_backend {

// home: the user's folder, which is named as such.
std::string TroubleText(const SourceTrouble& trouble, const std::string& home);

}  // namespace linux_backend
