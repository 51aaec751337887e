// The program's own icon, drawn at 16, 24, 32 and 48 pixels, 32 bits per pixel.
#pragma once

#include <QIcon>

namespace linux_backend {

QIcon ProgramIcon();

}  // namespace linux_backend
