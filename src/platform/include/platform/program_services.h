// Where the program lives: the folder of its file, beside which the daily log
// files go, and how a path joins a folder and a name there.
#pragma once

#include <string>

namespace platform {

class ProgramServices {
 public:
  virtual ~ProgramServices() = default;

  // The folder that holds the program file, without a trailing separator unless
  // it is a root ("C:\" or "/"); empty when the program's path cannot be read.
  virtual std::string ProgramFolder() = 0;
  // The separator that joins the folder and a file name in a path.
  virtual char PathSeparator() = 0;
};

}  // namespace platform
