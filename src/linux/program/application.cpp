#include "linux/program/application.h"

#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <cstdlib>

#include "linux/shell/item_ids.h"
#include "linux/window/program_icon.h"
#include "main_window/form1.h"

namespace linux_backend {

ApplicationOptions ApplicationOptions::ConfinedTo(const std::string& home) {
  ApplicationOptions options;
  options.home = home;
  options.programFolder = home;
  options.associations.configFolders = {home + "/.config"};
  options.associations.applicationFolders = {home + "/.local/share/applications"};
  return options;
}

ApplicationOptions ApplicationOptions::FromEnvironment() {
  ApplicationOptions options;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    options.home = home;
  } else if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) {
    options.home = user->pw_dir;
  } else {
    options.home = "/";
  }
  options.home = NormalisePath(options.home);
  options.programFolder = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
  options.associations = AssociationFolders::FromEnvironment(options.home);
  return options;
}

Application::Application(ApplicationOptions options)
    : shell_(windows_, options.home, options.associations) {
  window_ = std::make_unique<FormWindow>(windows_, options.programFolder);
  window_->setWindowIcon(ProgramIcon());
  installed_ = std::make_unique<platform::ScopedInstall>(
      platform::Services{&windows_, &shell_, window_.get(), &files_});
}

Application::~Application() {
  Close();
  form_.reset();
  installed_.reset();
  window_.reset();
}

void Application::Start() {
  form_ = std::make_unique<Form1>();
  form_->Form_Load();
  window_->show();
}

void Application::Close() {
  if (Running()) window_->close();
}

}  // namespace linux_backend
