#include "linux/window/window_services.h"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cstring>

namespace linux_backend {

platform::Hwnd WindowServices::CreateWindow(QWidget* widget, platform::WindowProcedure ownProc) {
  const platform::Hwnd hwnd = nextHandle_;
  nextHandle_ += 0x10;
  Window& window = windows_[hwnd];
  window.widget = widget;
  window.proc = ProcAddressOf(ownProc);
  return hwnd;
}

void WindowServices::DestroyWindow(platform::Hwnd hwnd) {
  if (!IsWindow(hwnd)) return;
  Send(hwnd, platform::kWmDestroy, 0, 0);
  Send(hwnd, platform::kWmNcDestroy, 0, 0);
  windows_.erase(hwnd);
}

WindowServices::Window* WindowServices::Find(platform::Hwnd hwnd) {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : &it->second;
}

const WindowServices::Window* WindowServices::Find(platform::Hwnd hwnd) const {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : &it->second;
}

QWidget* WindowServices::AnyWidget() const {
  for (const auto& [hwnd, window] : windows_) {
    if (window.widget) return window.widget.data();
  }
  return nullptr;
}

platform::LResult WindowServices::Send(platform::Hwnd hwnd, platform::Message message,
                                       platform::WParam wParam, platform::LParam lParam) {
  const Window* window = Find(hwnd);
  if (window == nullptr) return 0;
  return CallWindowProc(window->proc, hwnd, message, wParam, lParam);
}

namespace {

// Property names are atoms, which Win32 compares with each UTF-16 character
// upper-cased on its own (QString::toUpper would make "ß" "SS").
std::string PropertyKey(std::string_view name) {
  QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  for (QChar& c : key) c = c.toUpper();
  return key.toStdString();
}

}  // namespace

std::uintptr_t WindowServices::GetProp(platform::Hwnd hwnd, std::string_view name) {
  const Window* window = Find(hwnd);
  if (window == nullptr) return 0;
  auto it = window->properties.find(PropertyKey(name));
  return it == window->properties.end() ? 0 : it->second;
}

bool WindowServices::SetProp(platform::Hwnd hwnd, std::string_view name, std::uintptr_t value) {
  Window* window = Find(hwnd);
  if (window == nullptr) return false;
  window->properties.insert_or_assign(PropertyKey(name), value);
  return true;
}

std::uintptr_t WindowServices::RemoveProp(platform::Hwnd hwnd, std::string_view name) {
  Window* window = Find(hwnd);
  if (window == nullptr) return 0;
  auto it = window->properties.find(PropertyKey(name));
  if (it == window->properties.end()) return 0;
  const std::uintptr_t value = it->second;
  window->properties.erase(it);
  return value;
}

platform::ProcAddress WindowServices::ProcAddressOf(platform::WindowProcedure procedure) {
  if (procedure == nullptr) return 0;
  // A procedure's address is its own code address; only known ones are called.
  if (std::find(procedures_.begin(), procedures_.end(), procedure) == procedures_.end()) {
    procedures_.push_back(procedure);
  }
  return reinterpret_cast<platform::ProcAddress>(procedure);
}

platform::ProcAddress WindowServices::SetWindowProc(platform::Hwnd hwnd,
                                                    platform::ProcAddress proc) {
  // Refusing none keeps a window from being left without a procedure. Any other
  // address is taken as SetWindowLongPtr takes it, without looking at it.
  Window* window = Find(hwnd);
  if (window == nullptr || proc == 0) return 0;
  const platform::ProcAddress previous = window->proc;
  window->proc = proc;
  return previous;
}

platform::LResult WindowServices::CallWindowProc(platform::ProcAddress proc, platform::Hwnd hwnd,
                                                 platform::Message message, platform::WParam wParam,
                                                 platform::LParam lParam) {
  for (platform::WindowProcedure procedure : procedures_) {
    if (reinterpret_cast<platform::ProcAddress>(procedure) == proc) {
      return procedure(hwnd, message, wParam, lParam);
    }
  }
  return 0;
}

bool WindowServices::FlashWindow(platform::Hwnd hwnd, std::int32_t invert) {
  Window* window = Find(hwnd);
  if (window == nullptr) return false;
  const bool before = window->flashed;
  window->flashed = invert != 0 ? !before : false;
  // Asking the window system for the state it already has changes nothing.
  if (window->widget && window->flashed != before) {
    ShowAttentionState(window->widget, window->flashed);
  }
  return before;
}

void WindowServices::MessageBox(std::string_view text, std::string_view caption,
                                std::uint32_t style) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (style & 0xF0u) {
    case 0x10:
      icon = QMessageBox::Critical;
      break;
    case 0x20:
      icon = QMessageBox::Question;
      break;
    case 0x30:
      icon = QMessageBox::Warning;
      break;
    case 0x40:
      icon = QMessageBox::Information;
      break;
    default:
      break;
  }
  // Every box of the program comes this way, the core's and the back end's: one
  // asked for while another is up is shown once that one was closed.
  boxes_.Show(icon, QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
              QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), AnyWidget());
}

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

struct AttentionAtoms {
  xcb_connection_t* connection = nullptr;
  xcb_atom_t netWmState = XCB_ATOM_NONE;
  xcb_atom_t demands = XCB_ATOM_NONE;
};

// Interned once per connection: each lookup is a round trip to the server, and
// a flash sequence would otherwise make twelve of them.
const AttentionAtoms& AtomsOf(xcb_connection_t* connection) {
  static AttentionAtoms atoms;
  if (atoms.connection != connection) {
    atoms = {connection, Atom(connection, "_NET_WM_STATE"),
             Atom(connection, "_NET_WM_STATE_DEMANDS_ATTENTION")};
  }
  return atoms;
}

// EWMH _NET_WM_STATE_DEMANDS_ATTENTION, asked of the window manager, and the
// ICCCM urgency hint in WM_HINTS, which task bars read when there is no EWMH.
void SetX11Attention(xcb_connection_t* connection, xcb_window_t window, bool on) {
  const xcb_atom_t netWmState = AtomsOf(connection).netWmState;
  const xcb_atom_t demands = AtomsOf(connection).demands;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (netWmState != XCB_ATOM_NONE && demands != XCB_ATOM_NONE && screen != nullptr) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = netWmState;
    event.data.data32[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
    event.data.data32[1] = demands;
    event.data.data32[3] = 1;  // from an ordinary application
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  }
  constexpr std::uint32_t kUrgencyHint = 1u << 8;
  std::array<std::uint32_t, 9> hints{};
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
  if (reply != nullptr) {
    const int length = xcb_get_property_value_length(reply);
    std::memcpy(hints.data(), xcb_get_property_value(reply),
                std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), sizeof hints));
    std::free(reply);
  }
  hints[0] = on ? (hints[0] | kUrgencyHint) : (hints[0] & ~kUrgencyHint);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS,
                      XCB_ATOM_WM_HINTS, 32, static_cast<std::uint32_t>(hints.size()),
                      hints.data());
  xcb_flush(connection);
}

}  // namespace

void ShowAttentionState(QWidget* widget, bool demandsAttention) {
  if (widget == nullptr || !widget->isWindow()) return;
  auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb")
                  ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                  : nullptr;
  if (x11 != nullptr && x11->connection() != nullptr && widget->windowHandle() != nullptr) {
    SetX11Attention(x11->connection(), static_cast<xcb_window_t>(widget->winId()),
                    demandsAttention);
    return;
  }
  // Elsewhere Qt can only raise the state; it clears itself when the window is used.
  if (demandsAttention) QApplication::alert(widget);
}

}  // namespace linux_backend
