// shellwatch.exe: logs the desktop shell's change notifications in one window.
#include <string>

#include "windows/application.h"
#include "windows/wide_text.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  windows_backend::Application application(instance);
  std::string error;
  if (!application.Start({}, showCommand, error)) {
    MessageBoxW(nullptr,
                windows_backend::Widen("The window could not be created: " + error).c_str(),
                windows_backend::Widen(form_texts::kProgramTitle).c_str(), MB_ICONERROR | MB_OK);
    return 1;
  }
  return application.RunMessageLoop();
}
