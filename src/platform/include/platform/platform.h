// The platform the core runs on: the back end (or a test) installs its services
// once, and the core reaches them through these accessors. A global is needed:
// window procedures are called by the platform with nothing but the message.
#pragma once

#include "platform/clock_services.h"
#include "platform/file_services.h"
#include "platform/form_runtime.h"
#include "platform/program_services.h"
#include "platform/shell_services.h"
#include "platform/system_log.h"
#include "platform/window_services.h"

namespace platform {

struct Services {
  WindowServices* window = nullptr;
  ShellServices* shell = nullptr;
  FormRuntime* form = nullptr;
  FileServices* files = nullptr;
  ClockServices* clock = nullptr;
  ProgramServices* program = nullptr;
  // Only while entries also go to the system's log.
  SystemLogServices* systemLog = nullptr;
};

// Installs services (the first six set) and gives back the ones it replaced.
Services Install(const Services& services);

WindowServices& Window();
ShellServices& Shell();
FormRuntime& Form();
FileServices& Files();
ClockServices& Clock();
ProgramServices& Program();
// Null while entries go to the view alone.
SystemLogServices* SystemLog();

// Installs services for the lifetime of the object, then puts back the previous ones.
class ScopedInstall {
 public:
  explicit ScopedInstall(const Services& services) : previous_(Install(services)) {}
  ~ScopedInstall() { Install(previous_); }
  ScopedInstall(const ScopedInstall&) = delete;
  ScopedInstall& operator=(const ScopedInstall&) = delete;

 private:
  Services previous_;
};

}  // namespace platform
