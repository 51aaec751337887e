/*
 * Builds the Linux program's objects from Options, and tears them down in a set order. Options are
 * either confined to one home folder (ConfinedTo) or taken from the environment and settings
 * (FromEnvironment). Start creates the shell and program services, the window, the journal when
 * the system log is on, and the installed services, then Form1. It sends the create message, shows
 * the window, and queues the setting troubles to be shown once the event loop runs. The destructor
 * closes the window, then resets the form, installed services, journal and window in that order.
 */
#include "linux/program/application.h"

#include <pwd.h>
#include <unistd.h>

#include <QMetaObject>
#include <cstdlib>

#include "linux/program/settings.h"
#include "linux/shell/item_ids.h"
#include "linux/window/program_icon.h"
#include "main_window/form1.h"

namespace linux_backend {

// Every folder, the program folder included, lies under the given home. No settings are read, so
// systemLog and originsSocket keep Options' defaults.
Application::Options Application::Options::ConfinedTo(const std::string& home) {
  Options options;
  options.home = home;
  options.programFolder = home;
  options.associations.configFolders = {home + "/.config"};
  options.associations.applicationFolders = {home + "/.local/share/applications"};
  return options;
}

Application::Options Application::Options::FromEnvironment(std::optional<bool> systemLogSwitch,
                                                           bool noOrigins) {
  Options options;
  const char* home = std::getenv("HOME");
  // $HOME counts only when it is absolute; otherwise the password entry's home is used, and "/"
  // when that fails too.
  if (home != nullptr && home[0] == '/') {
    options.home = home;
  } else if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) {
    options.home = user->pw_dir;
  } else {
    options.home = "/";
  }
  options.home = NormalisePath(options.home);
  options.programFolder = ProgramServices::ExecutableFolder();
  options.associations = AssociationFolders::FromEnvironment(options.home);
  options.system = SystemSources::FromEnvironment();
  Settings settings =
      ResolveSettings(SettingFolders::FromEnvironment(options.home), systemLogSwitch, noOrigins);
  options.systemLog = settings.systemLog;
  // The socket is taken only when settings enable origins; otherwise originsSocket keeps its
  // default.
  if (settings.origins) options.originsSocket = settings.originsSocket;
  options.settingTroubles = std::move(settings.troubles);
  return options;
}

Application::Application() = default;

Application::~Application() {
  Close();
  form_.reset();
  installed_.reset();
  // The journal goes after the form and installed services, and the window last.
  journal_.reset();  // what is still queued goes, within a short bound
  window_.reset();
}

void Application::Start(const Options& options) {
  shell_.emplace(windows_, options.home, options.associations, options.system,
                 std::string(form_texts::kProgramTitle), options.originsSocket);
  program_.emplace(options.programFolder);
  window_ = std::make_unique<FormWindow>(windows_);
  window_->setWindowIcon(ProgramIcon());
  // Services supplied by the caller take the place of the program's own.
  platform::WindowServices* windowServices =
      options.windowServices != nullptr ? options.windowServices : &windows_;
  platform::ShellServices* shellServices =
      options.shellServices != nullptr ? options.shellServices : &*shell_;
  if (options.systemLog)
    journal_ = std::make_unique<JournalLog>(*windowServices, std::string(form_texts::kProgramTitle));
  platform::Services services{windowServices, shellServices, window_.get(),
                              &files_,        &clock_,       &*program_, journal_.get()};
  installed_.emplace(services);
  form_ = std::make_unique<Form1>();
  // beforeLoad gets the window's handle before kWmCreate is sent.
  if (options.beforeLoad) options.beforeLoad(window_->Handle());
  window_->Send(platform::kWmCreate);
  window_->show();  // the first showing runs Resize
  // Told over the window once the program runs, one after the other, as its
  // other troubles are.
  if (!options.settingTroubles.empty()) {
    // Queued, so the call runs from the event loop after Start returns. The troubles are copied
    // in, since options need not outlive Start.
    QMetaObject::invokeMethod(
        window_.get(),
        [this, windowServices, troubles = options.settingTroubles] {
          for (const std::string& trouble : troubles) {
            // Stops when the program has ended, for example when it was closed while an earlier
            // box was open.
            if (!Running()) return;
            windowServices->MessageBox(trouble, form_texts::kProgramTitle, platform::kMbIconError);
          }
        },
        Qt::QueuedConnection);
  }
}

void Application::Close() {
  // Does nothing when the program is not running, so the destructor may call it after an earlier
  // Close.
  if (Running()) window_->close();
}

}  // namespace linux_backend
