// Where the program lives on Linux: the folder of the executable, or the folder
// a test or bench confines the program to.
#pragma once

#include <string>
#include <utility>

#include "platform/program_services.h"

namespace linux_backend {

class ProgramServices : public platform::ProgramServices {
 public:
  // The folder of the running executable; empty when it cannot be known.
  static std::string ExecutableFolder();

  explicit ProgramServices(std::string folder) : folder_(std::move(folder)) {}

  std::string ProgramFolder() override { return folder_; }
  char PathSeparator() override { return '/'; }

 private:
  std::string folder_;
};

}  // namespace linux_backend
