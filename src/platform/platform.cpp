/*
 * Keeps one process-wide set of installed services; Install swaps the whole set and returns the
 * old one, and each accessor hands out its service or stops the program when that slot is still
 * null, except SystemLog, which may be null.
 */
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

// Every pointer starts null, so any accessor called before the first Install aborts.
Services installed;

template <typename T>
T& Require(T* service, const char* what) {
  if (service == nullptr) {
    // Reaching the platform before a back end installed it is a programming error.
    std::fprintf(stderr, "shellwatch: no %s installed\n", what);
    std::abort();
  }
  // Only reached when the pointer is set, so the reference is never bound to null.
  return *service;
}

}  // namespace

Services Install(const Services& services) {
  // The copy lets a caller such as ScopedInstall put the earlier set back later.
  Services previous = installed;
  installed = services;
  return previous;
}

WindowServices& Window() { return Require(installed.window, "window services"); }
ShellServices& Shell() { return Require(installed.shell, "shell services"); }
FormRuntime& Form() { return Require(installed.form, "form runtime"); }
FileServices& Files() { return Require(installed.files, "file services"); }
ClockServices& Clock() { return Require(installed.clock, "clock services"); }
ProgramServices& Program() { return Require(installed.program, "program services"); }
// No Require here: null is a valid state that callers must check.
SystemLogServices* SystemLog() { return installed.systemLog; }

}  // namespace platform
