// The program as a whole: the Linux services installed for the core, the form's
// window, and Form1 with its lifecycle. main() runs one; the end-to-end tests and
// the bench run the same one inside their own process.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/program/clock_services.h"
#include "linux/program/file_services.h"
#include "linux/program/program_services.h"
#include "linux/shell/shell_services.h"
#include "linux/system_log/journal_log.h"
#include "linux/window/form_window.h"
#include "linux/window/window_services.h"
#include "platform/platform.h"

class Form1;

namespace linux_backend {

class Application {
 public:
  struct Options {
    std::string home;           // the desktop's folder
    std::string programFolder;  // where the daily log files go
    AssociationFolders associations;
    SystemSources system;  // the mounts, GVfs's folder and the usershare folder
    // Serves the window services in place of our own (a test wraps them).
    platform::WindowServices* windowServices = nullptr;
    // Serves the shell services in place of our own (a test wraps them).
    platform::ShellServices* shellServices = nullptr;
    // Runs once the window exists, before the Load steps.
    std::function<void(platform::Hwnd)> beforeLoad;
    // Every entry also goes to the journal: as the policy file says, else as
    // the switch, else as the user's setting file; off when none says.
    bool systemLog = false;
    // Where the origins service answers, so that entries name the program that
    // made each change; "" names none (the setting [Origins] Show=false, or
    // --no-origins).
    std::string originsSocket;
    // One message for each setting file not understood whole (and for a switch
    // the policy overrules), shown once the window is up.
    std::vector<std::string> settingTroubles;

    // $HOME (or the user database), the executable's folder, the XDG folders,
    // the system's mounts and shares, and the settings with the switch given
    // (true for --system-log, false for --no-system-log).
    static Options FromEnvironment(std::optional<bool> systemLogSwitch = std::nullopt,
                                   bool noOrigins = false);
    // Everything inside one folder: the desktop, the log files and the only
    // associations watched, so a test or bench touches nothing of the machine's;
    // the mounts are the system's, no shares are watched, no setting file is read.
    static Options ConfinedTo(const std::string& home);
  };

  Application();
  ~Application();  // closes the window as the user would, if it is still open
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Installs the services, creates Form1 and its window, runs Load through the
  // form's window procedure and shows the window.
  void Start(const Options& options);
  // Closes the window: Unload, then destruction.
  void Close();
  bool Running() const { return window_ && !window_->Destroyed(); }

  FormWindow& Window() { return *window_; }
  WindowServices& Windows() { return windows_; }
  ShellServices& Shell() { return *shell_; }
  Form1& Form() { return *form_; }

 private:
  WindowServices windows_;
  std::optional<ShellServices> shell_;
  FileServices files_;
  ClockServices clock_;
  std::optional<ProgramServices> program_;
  std::unique_ptr<FormWindow> window_;
  // Outlives the installed services that point at it.
  std::unique_ptr<JournalLog> journal_;
  std::optional<platform::ScopedInstall> installed_;
  std::unique_ptr<Form1> form_;
};

}  // namespace linux_backend
