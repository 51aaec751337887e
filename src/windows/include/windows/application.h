// The program on Windows: the platform services, the form's window and Form1,
// started in the order the form's lifecycle needs and released in reverse.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "main_window/form1.h"
#include "platform/platform.h"
#include "windows/clock_services.h"
#include "windows/file_services.h"
#include "windows/form_window.h"
#include "windows/program_services.h"
#include "windows/shell_services.h"
#include "windows/win32.h"
#include "windows/window_services.h"

namespace windows_backend {

// COM on this thread, for the shell's naming calls, while the object lives.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialized_;
};

class Application {
 public:
  struct Options {
    // Serves the window services in place of user32's own (a test wraps them).
    platform::WindowServices* windowServices = nullptr;
    // Runs once the window exists, before the Load steps.
    std::function<void(HWND)> beforeLoad;
    // The message loop ends when the window is destroyed.
    bool quitOnDestroy = true;
    // Where entries also go, while forwarding is on; it outlives the application.
    platform::SystemLogServices* systemLog = nullptr;
  };

  explicit Application(HINSTANCE instance);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Installs the services, creates Form1 and its window, runs Load through the
  // form's window procedure and shows the window. False with the system's reason
  // when the window cannot be made.
  bool Start(const Options& options, int showCommand, std::string& error);
  // Dispatches messages until the window is destroyed; gives the exit code.
  int RunMessageLoop();

  FormWindow& Window() { return window_; }
  WindowServices& Windows() { return windowServices_; }

 private:
  ComApartment com_;
  WindowServices windowServices_;
  ShellServices shellServices_;
  FileServices fileServices_;
  ClockServices clock_;
  ProgramServices program_;
  FormWindow window_;
  std::optional<platform::ScopedInstall> install_;
  std::optional<Form1> form_;
};

}  // namespace windows_backend
