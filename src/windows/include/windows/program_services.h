// Where the program lives on Windows: the folder of the module that started the
// process (GetModuleFileNameW).
#pragma once

#include "platform/program_services.h"

namespace windows_backend {

class ProgramServices final : public platform::ProgramServices {
 public:
  std::string ProgramFolder() override;
  char PathSeparator() override { return '\\'; }
};

}  // namespace windows_backend
