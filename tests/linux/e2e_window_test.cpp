// The program's window as a person meets it: caption, menu, banner, size and
// place, the log view's layout, caret, selection and copying, the caption flash,
// the messages that pass through its window procedure, and its close and the
// end of the session.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <locale>
#include <regex>
#include <set>

#include "forwarding_window_services.h"
#include "linux/program/clock_services.h"
#include "main_window/form1.h"
#include "main_window/sub_class.h"
#include "platform/platform.h"
#include "platform/shell_events.h"
#include "running_program.h"

namespace shellwatch_test {
namespace {

using linux_backend::FormWindow;

TEST(Window, OpensWithCaptionMenuBannerAndDesignedSizeAtTheBottomRight) {
  TempFolder home;
  RunningProgram program(home.Path());
  FormWindow& window = program.App().Window();

  EXPECT_EQ(program.View(), std::string(form_texts::kBanner));
  EXPECT_EQ(window.windowTitle().toStdString(), form_texts::kCaption);
  const QList<QAction*> menus = window.menuBar()->actions();
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus[0]->text().toStdString(), form_texts::kMenuSaveOutput);
  ASSERT_NE(menus[0]->menu(), nullptr);
  ASSERT_EQ(menus[0]->menu()->actions().size(), 1);
  EXPECT_EQ(menus[0]->menu()->actions()[0]->text().toStdString(), form_texts::kMenuSave);
  EXPECT_FALSE(window.windowIcon().isNull());
  EXPECT_EQ(window.windowIcon().availableSizes().size(), 4);

  // 5175 x 13410 twips at the screen's own resolution.
  const QScreen* screen = QApplication::primaryScreen();
  const double dpiX = screen->logicalDotsPerInchX();
  const double dpiY = screen->logicalDotsPerInchY();
  EXPECT_EQ(window.centralWidget()->width(), std::lround(5175 * dpiX / 1440));
  EXPECT_EQ(window.centralWidget()->height(), std::lround(13410 * dpiY / 1440));

  ASSERT_TRUE(WaitUntil([&] {
    const QRect frame = window.frameGeometry();
    const QRect whole = screen->geometry();
    return frame.right() == whole.right() && frame.bottom() == whole.bottom();
  })) << "frame "
      << window.frameGeometry().right() << "," << window.frameGeometry().bottom();
  EXPECT_EQ(Text1(window).geometry(), window.centralWidget()->rect());
  EXPECT_TRUE(FlashTimer(window).interval() == form_design::kTimerRestingInterval);
  EXPECT_FALSE(FlashTimer(window).isActive());
}

TEST(Window, LogViewFillsTheClientAreaAfterEveryResize) {
  TempFolder home;
  RunningProgram program(home.Path());
  FormWindow& window = program.App().Window();
  for (const QSize size : {QSize(600, 400), QSize(200, 900), QSize(345, 894)}) {
    window.resize(size);
    ASSERT_TRUE(WaitUntil([&] {
      return Text1(window).geometry() == window.centralWidget()->rect();
    })) << size.width()
        << "x" << size.height();
    EXPECT_GT(window.centralWidget()->width(), 0);
  }
}

// Our window services, with every FlashWindow call kept on its way through.
class CountingWindowServices final : public contract::ForwardingWindowServices {
 public:
  using contract::ForwardingWindowServices::ForwardingWindowServices;

  bool FlashWindow(platform::Hwnd h, std::int32_t invert) override {
    const bool before = contract::ForwardingWindowServices::FlashWindow(h, invert);
    flashes.push_back({h, invert, before});
    return before;
  }

  struct Flash {
    platform::Hwnd hwnd;
    std::int32_t invert;
    bool before;  // the caption's state the call found
  };
  std::vector<Flash> flashes;
  // The caption's state after the last call: each call inverts what it found.
  bool DemandsAttention() const {
    return !flashes.empty() && flashes.back().invert != 0 && !flashes.back().before;
  }
};

TEST(Window, EntryPutsTheCaretAtTheEndInSightAndFlashesSixTimes) {
  TempFolder home;
  std::unique_ptr<CountingWindowServices> counting;
  RunningProgram program(home.Path(), {}, [&](auto& app, auto& options) {
    counting = std::make_unique<CountingWindowServices>(app.Windows());
    options.windowServices = counting.get();
  });
  FormWindow& window = program.App().Window();
  const platform::Hwnd hwnd = window.Handle();

  for (int i = 0; i < 80; ++i) MakeEmptyFile(home / ("file" + std::to_string(i)));
  ASSERT_TRUE(program.WaitForEntries(80));
  linux_backend::LogView& view = Text1(window);
  EXPECT_EQ(view.Caret(), view.TextLength());
  EXPECT_GE(view.FirstVisibleLine() + view.VisibleLineCount(),
            static_cast<int>(view.Store().LineCount()));
  EXPECT_GT(view.FirstVisibleLine(), 0);

  // Entries during a running sequence add no flashes: the sequences end with an
  // even count and the caption as it was.
  ASSERT_TRUE(WaitUntil([&] { return !FlashTimer(window).isActive(); }, std::chrono::seconds(10)));
  const std::size_t afterBurst = counting->flashes.size();
  EXPECT_GE(afterBurst, 6u);
  EXPECT_EQ(afterBurst % 6, 0u);
  EXPECT_FALSE(counting->DemandsAttention());
  EXPECT_EQ(FlashTimer(window).interval(), form_design::kTimerRestingInterval);
  for (const auto& flash : counting->flashes) {
    EXPECT_EQ(flash.hwnd, hwnd);
    EXPECT_EQ(flash.invert, -1);
  }

  MakeEmptyFile(home / "one-more");
  ASSERT_TRUE(program.WaitForEntries(81));
  ASSERT_TRUE(WaitUntil(
      [&] { return counting->flashes.size() == afterBurst + 6 && !FlashTimer(window).isActive(); },
      std::chrono::seconds(10)));
  EXPECT_FALSE(counting->DemandsAttention());
}

void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(target, &press);
}

void Click(QWidget* viewport, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, modifiers);
  QApplication::sendEvent(viewport, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, modifiers);
  QApplication::sendEvent(viewport, &release);
}

TEST(LogView, SelectsWithKeyboardAndMouseAndCopies) {
  TempFolder home;
  RunningProgram program(home.Path());
  linux_backend::LogView& view = Text1(program.App().Window());
  MakeEmptyFile(home / "名字.txt");
  ASSERT_TRUE(program.WaitForEntries(1));

  // Keyboard: to the top, one line down, select to its end.
  Key(&view, Qt::Key_Home, Qt::ControlModifier);
  Key(&view, Qt::Key_Down);
  Key(&view, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(view.SelectedText(), "                 Varnolt");
  Key(&view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "                 Varnolt");

  // Selecting across a line break keeps the CR LF.
  Key(&view, Qt::Key_Home);
  Key(&view, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(view.SelectedText(), "                 Varnolt\r\n");

  // Mouse: a click at the start of the first line, a shift-click further on.
  view.verticalScrollBar()->setValue(0);
  view.horizontalScrollBar()->setValue(0);
  QWidget* viewport = view.viewport();
  const int lineHeight = QFontMetrics(view.font()).lineSpacing();
  Click(viewport, QPoint(1, lineHeight / 2));
  Click(viewport, QPoint(1, lineHeight * 2 + lineHeight / 2), Qt::ShiftModifier);
  EXPECT_EQ(view.SelectedText(), "\r\n                 Varnolt\r\n");

  // Everything, Chinese included, as the clipboard's text.
  Key(&view, Qt::Key_A, Qt::ControlModifier);
  Key(&view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), program.View());
  // Read-only: typing changes nothing.
  const std::string before = program.View();
  Key(&view, Qt::Key_X);
  Key(&view, Qt::Key_Backspace);
  EXPECT_EQ(program.View(), before);
}

// The view as the screen shows it, scroll bars included: its pixels in the
// window's backing store.
QImage OnScreen(const linux_backend::LogView& view) {
  const QPoint at = view.mapTo(view.window(), QPoint(0, 0));
  const QPixmap shot = QApplication::primaryScreen()->grabWindow(
      view.window()->winId(), at.x(), at.y(), view.width(), view.height());
  return shot.toImage().convertToFormat(QImage::Format_RGB32);
}

// The screen has caught up with the view: the scroll bar where the view is, and
// the pixels those of a whole repaint.
bool ScreenCaughtUp(linux_backend::LogView& view) {
  if (view.verticalScrollBar()->value() != view.FirstVisibleLine()) return false;
  const QImage whole = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  return OnScreen(view) == whole;
}

TEST(LogView, EntriesReachTheScreenWhileFramesAreCoalesced) {
  TempFolder home;
  RunningProgram program(home.Path());
  linux_backend::LogView& view = Text1(program.App().Window());
  view.setFocus();
  ASSERT_TRUE(WaitUntil([&] { return view.hasFocus(); }));  // the caret is painted too
  struct Stream {
    const char* what;
    int entries;
    int gapMs;  // between files; shorter than a frame, so entries come in mid-frame
  };
  const Stream streams[] = {
      {"a few lines, nothing scrolled", 2, 0},
      {"one at a time, each scrolling less than a page", 25, 7},
      {"a burst of more than a page at once", 30, 0},
  };
  int made = 0;
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.what);
    for (int i = 0; i < stream.entries; ++i) {
      MakeEmptyFile(home / ("f" + std::to_string(made++)));
      if (stream.gapMs > 0) RunEventsFor(std::chrono::milliseconds(stream.gapMs));
    }
    ASSERT_TRUE(program.WaitForEntries(static_cast<std::size_t>(made)));
    EXPECT_EQ(view.Caret(), view.TextLength());
    EXPECT_GE(view.FirstVisibleLine() + view.VisibleLineCount(),
              static_cast<int>(view.Store().LineCount()));
    EXPECT_TRUE(WaitUntil([&] { return ScreenCaughtUp(view); }))
        << "first line " << view.FirstVisibleLine() << ", scroll bar at "
        << view.verticalScrollBar()->value();
  }
  // Then a person scrolls back and selects.
  QScrollBar* bar = view.verticalScrollBar();
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"the scroll bar dragged up a little", [&] { bar->setValue(bar->value() - 3); }},
      {"the scroll bar dragged to the top", [&] { bar->setValue(0); }},
      {"everything selected", [&] { Key(&view, Qt::Key_A, Qt::ControlModifier); }},
      {"the caret sent to the end", [&] { Key(&view, Qt::Key_End, Qt::ControlModifier); }},
  };
  for (const auto& [what, step] : steps) {
    step();
    EXPECT_TRUE(WaitUntil([&] { return ScreenCaughtUp(view); })) << what;
  }
}

// A window procedure put under the hook, beneath the core's: it sees every
// message the form's window gets, and keeps WM_CLOSE to itself while told to.
std::vector<platform::Message> spied;
platform::ProcAddress spiedNext = 0;
bool keepClose = false;
platform::LResult SpyProc(platform::Hwnd hwnd, platform::Message message, platform::WParam wParam,
                          platform::LParam lParam) {
  spied.push_back(message);
  if (keepClose && message == platform::kWmClose) return 0;
  return platform::Window().CallWindowProc(spiedNext, hwnd, message, wParam, lParam);
}

// Stands between the core and the program's shell: which registrations are in
// force, and every item list the core was given.
class ShellWitness : public platform::ShellServices {
 public:
  void Watch(linux_backend::ShellServices& real) { real_ = &real; }
  std::size_t Registrations() const { return registrations_.size(); }
  // Lists seen that the shell still holds: a list it freed is no longer its own.
  std::size_t ListsStillHeld() {
    std::size_t held = 0;
    std::string path;
    for (platform::Pidl pidl : seen_) held += real_->GetPathFromIDList(pidl, path) != 0 ? 1 : 0;
    return held;
  }

  platform::NameNotation Notation() const override { return real_->Notation(); }
  std::int32_t GetSpecialFolderLocation(platform::Hwnd owner, std::int32_t folder,
                                        platform::Pidl& out) override {
    const std::int32_t status = real_->GetSpecialFolderLocation(owner, folder, out);
    if (status == 0) seen_.insert(out);
    return status;
  }
  std::uintptr_t GetFileInfo(platform::Pidl pidl, std::uint32_t attributes,
                             platform::FileInfo& info, std::uint32_t flags) override {
    seen_.insert(pidl);
    return real_->GetFileInfo(pidl, attributes, info, flags);
  }
  std::int32_t GetPathFromIDList(platform::Pidl pidl, std::string& path) override {
    seen_.insert(pidl);
    return real_->GetPathFromIDList(pidl, path);
  }
  std::uint32_t ChangeNotifyRegister(platform::Hwnd hwnd, std::int32_t sources, std::int32_t events,
                                     platform::Message message, std::int32_t count,
                                     const platform::ChangeNotifyEntry* entries) override {
    const std::uint32_t handle =
        real_->ChangeNotifyRegister(hwnd, sources, events, message, count, entries);
    if (handle != 0) registrations_.insert(handle);
    return handle;
  }
  std::int32_t ChangeNotifyDeregister(std::uint32_t handle) override {
    const std::int32_t result = real_->ChangeNotifyDeregister(handle);
    if ((result & 0xFFFF) != 0) registrations_.erase(handle);
    return result;
  }
  void CoTaskMemFree(platform::Pidl pidl) override { real_->CoTaskMemFree(pidl); }
  void MoveMemory(void* destination, std::uintptr_t source, std::size_t length) override {
    real_->MoveMemory(destination, source, length);
  }

 private:
  linux_backend::ShellServices* real_ = nullptr;
  std::set<std::uint32_t> registrations_;
  std::set<platform::Pidl> seen_;
};

ShellWitness witness;

// Starts the program with the witness in front of its shell and, when spied,
// SpyProc installed before Load.
std::unique_ptr<RunningProgram> WitnessedProgram(const TempFolder& home, bool spy) {
  spied.clear();
  keepClose = false;
  witness = ShellWitness();
  return std::make_unique<RunningProgram>(
      home.Path(), std::string(), [spy](auto& app, auto& options) {
        options.shellServices = &witness;
        options.beforeLoad = [&app, spy](platform::Hwnd hwnd) {
          witness.Watch(app.Shell());
          if (!spy) return;
          platform::WindowServices& windows = platform::Window();
          spiedNext = windows.SetWindowProc(hwnd, windows.ProcAddressOf(&SpyProc));
        };
      });
}

std::unique_ptr<RunningProgram> SpiedProgram(const TempFolder& home) {
  return WitnessedProgram(home, true);
}

// The messages SpyProc saw from the first `first` on.
std::vector<platform::Message> SpiedFrom(platform::Message first) {
  const auto at = std::find(spied.begin(), spied.end(), first);
  return {at, spied.end()};
}

TEST(WindowProcedure, EveryMessageGoesThroughTheCurrentProcedureAndNcDestroyComesLast) {
  TempFolder home;
  auto program = SpiedProgram(home);
  linux_backend::WindowServices& windows = program->App().Windows();
  const platform::Hwnd hwnd = program->App().Window().Handle();
  // Load ran from the created message, and the hook went in front of SpyProc.
  ASSERT_FALSE(spied.empty());
  EXPECT_EQ(spied.front(), platform::kWmCreate);
  EXPECT_EQ(windows.GetProp(hwnd, mSubClass::kOldWndProcProperty), windows.ProcAddressOf(&SpyProc));

  MakeEmptyFile(home / "seen.txt");
  ASSERT_TRUE(program->WaitForEntries(1));
  EXPECT_EQ(std::count(spied.begin(), spied.end(), platform::kShellNotifyMessage), 1);
  EXPECT_NE(std::find(spied.begin(), spied.end(), platform::kWmSize), spied.end());
  ASSERT_TRUE(
      WaitUntil([&] { return std::count(spied.begin(), spied.end(), platform::kWmTimer) >= 6; }));

  program->App().Close();
  EXPECT_FALSE(windows.IsWindow(hwnd));
  EXPECT_EQ(SpiedFrom(platform::kWmClose),
            (std::vector<platform::Message>{platform::kWmClose, platform::kWmDestroy,
                                            platform::kWmNcDestroy}));
  // Unload took the hook off first, so no "Unubclassed" box.
  EXPECT_TRUE(ShownBoxes().empty());
  program.reset();
}

TEST(WindowProcedure, AProcedureThatKeepsTheCloseKeepsTheWindowOpen) {
  TempFolder home;
  auto program = SpiedProgram(home);
  linux_backend::Application& app = program->App();
  keepClose = true;
  EXPECT_FALSE(app.Window().close());
  EXPECT_TRUE(app.Running());
  EXPECT_EQ(witness.Registrations(), 1u);

  keepClose = false;
  EXPECT_TRUE(app.Window().close());
  EXPECT_FALSE(app.Running());
  EXPECT_EQ(witness.Registrations(), 0u);
  EXPECT_TRUE(ShownBoxes().empty());
  program.reset();
}

// The session manager's "die" reaches Qt as the application's Quit, the same
// event that quit() sends from inside the event loop.
TEST(WindowProcedure, TheEndOfTheSessionUnloadsOnceThenTheWindowCloses) {
  TempFolder home;
  auto program = SpiedProgram(home);
  linux_backend::Application& app = program->App();
  const platform::Hwnd hwnd = app.Window().Handle();
  ASSERT_EQ(witness.Registrations(), 1u);

  QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
  QApplication::exec();

  EXPECT_EQ(SpiedFrom(platform::kWmQueryEndSession),
            (std::vector<platform::Message>{platform::kWmQueryEndSession, platform::kWmEndSession,
                                            platform::kWmClose, platform::kWmDestroy,
                                            platform::kWmNcDestroy}));
  EXPECT_FALSE(app.Running());
  EXPECT_FALSE(app.Windows().IsWindow(hwnd));
  EXPECT_EQ(witness.Registrations(), 0u);
  EXPECT_EQ(witness.ListsStillHeld(), 0u);
  // The hook was off before the window went: no "Unubclassed" box.
  EXPECT_TRUE(ShownBoxes().empty());
  program.reset();
}

TEST(Close, ReleasesTheRegistrationItsDescriptorsAndEveryList) {
  TempFolder home;
  const std::size_t before = InotifyInstances().size();
  auto program = WitnessedProgram(home, false);
  EXPECT_EQ(witness.Registrations(), 1u);
  EXPECT_GT(InotifyInstances().size(), before);
  MakeEmptyFile(home / "a.txt");
  ASSERT_TRUE(program->WaitForEntries(1));
  program->App().Close();
  EXPECT_EQ(witness.Registrations(), 0u);
  // The desktop's list and every notification's.
  EXPECT_EQ(witness.ListsStillHeld(), 0u);
  EXPECT_EQ(InotifyInstances().size(), before);
  program.reset();
}

}  // namespace
}  // namespace shellwatch_test

namespace shellwatch_test {
namespace {

TEST(TimeText, EveryTimeGetsItsOwnDateAndClockText) {
  linux_backend::ClockServices clock;  // LC_ALL is C in these tests
  struct Case {
    platform::LocalTime time;
    const char* date;  // the C locale's %x and %X
    const char* clock;
  };
  // Each differs from the one before in one field only, and times come back.
  const Case cases[] = {
      {{2026, 3, 9, 14, 5, 7}, "03/09/26", "14:05:07"},
      {{2026, 3, 9, 14, 5, 7}, "03/09/26", "14:05:07"},
      {{2026, 3, 9, 14, 5, 8}, "03/09/26", "14:05:08"},
      {{2026, 3, 9, 14, 6, 8}, "03/09/26", "14:06:08"},
      {{2026, 3, 9, 15, 6, 8}, "03/09/26", "15:06:08"},
      {{2026, 3, 10, 15, 6, 8}, "03/10/26", "15:06:08"},
      {{2026, 4, 10, 15, 6, 8}, "04/10/26", "15:06:08"},
      {{2027, 4, 10, 15, 6, 8}, "04/10/27", "15:06:08"},
      {{2026, 3, 9, 14, 5, 7}, "03/09/26", "14:05:07"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clock.ShortDateText(c.time), c.date) << c.clock;
    EXPECT_EQ(clock.LongTimeText(c.time), c.clock) << c.date;
  }
}

TEST(TimeText, FollowsTheUsersRegionalTimeSettings) {
  try {
    std::locale chinese("zh_CN.UTF-8");
  } catch (const std::exception&) {
    GTEST_SKIP() << "zh_CN.UTF-8 is not generated here (localedef -i zh_CN -f UTF-8 zh_CN.UTF-8)";
  }
  unsetenv("LC_ALL");
  setenv("LC_TIME", "zh_CN.UTF-8", 1);
  TempFolder home;
  RunningProgram program(home.Path());
  setenv("LC_ALL", "C", 1);
  unsetenv("LC_TIME");
  MakeEmptyFile(home / "t.txt");
  ASSERT_TRUE(program.WaitForEntries(1));
  const std::string view = program.View();
  const std::size_t at = view.rfind("操作时间: ");
  ASSERT_NE(at, std::string::npos);
  const std::string time = view.substr(at + std::string("操作时间: ").size());
  // glibc's zh_CN short date and long time, a space between.
  static const std::regex chineseTime(R"(\d{4}年\d{2}月\d{2}日( \d{2}时\d{2}分\d{2}秒)?\r\n)");
  EXPECT_TRUE(std::regex_match(time, chineseTime)) << time;
}

}  // namespace
}  // namespace shellwatch_test
