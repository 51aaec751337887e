/*
 * Runs the program's window on one COM apartment thread: Start installs the services, creates
 * Form1 and its window, loads and shows it, and RunMessageLoop pumps messages until quit. The
 * destructor tears these down in reverse order, so the installed services outlive the window and
 * the form.
 */
#include "windows/application.h"

namespace windows_backend {

ComApartment::ComApartment()
    : initialized_(
          SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}

ComApartment::~ComApartment() {
  if (initialized_) CoUninitialize();
}

Application::Application(HINSTANCE instance) : window_(instance) {}

Application::~Application() {
  // The window goes first, while Form1 and the services it may still call live.
  window_.DestroyWindow();
  window_.Attach(nullptr);
  form_.reset();
  install_.reset();
}

bool Application::Start(const Options& options, int showCommand, std::string& error) {
  // A window service passed in the options replaces the built-in one; every other service is this
  // application's own.
  platform::WindowServices* windowServices =
      options.windowServices != nullptr ? options.windowServices : &windowServices_;
  // The fields go in declaration order: window, shell, form (the window object), files, clock,
  // program, system log.
  install_.emplace(platform::Services{windowServices, &shellServices_, &window_, &fileServices_,
                                      &clock_, &program_, options.systemLog});
  form_.emplace();
  window_.SetQuitOnDestroy(options.quitOnDestroy);
  if (!window_.Create(error)) return false;
  // Attach waits until Create has succeeded, and beforeLoad sees the handle before Load runs.
  window_.Attach(&*form_);
  if (options.beforeLoad) options.beforeLoad(window_.Handle());
  window_.Load();
  window_.Show(showCommand);
  return true;
}

int Application::RunMessageLoop() {
  MSG message{};
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // Zero means WM_QUIT, whose wParam holds the exit code given to PostQuitMessage.
    if (got == 0) return static_cast<int>(message.wParam);
    // -1 is a GetMessageW error, and the loop then ends with exit code 1.
    if (got == -1) return 1;
    // A message the window has already handled is neither translated nor dispatched.
    if (window_.PreTranslateMessage(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace windows_backend
