// The program's window as a person meets it: caption, menu, banner, size and
// place, the log view's layout, caret, selection and copying, the caption flash,
// and the messages that pass through its window procedure.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <filesystem>
#include <locale>
#include <regex>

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
  EXPECT_EQ(window.ClientArea().width(), std::lround(5175 * dpiX / 1440));
  EXPECT_EQ(window.ClientArea().height(), std::lround(13410 * dpiY / 1440));

  ASSERT_TRUE(WaitUntil([&] {
    const QRect frame = window.frameGeometry();
    const QRect whole = screen->geometry();
    return frame.right() == whole.right() && frame.bottom() == whole.bottom();
  })) << "frame "
      << window.frameGeometry().right() << "," << window.frameGeometry().bottom();
  EXPECT_EQ(window.Text1().geometry(), window.ClientArea().rect());
  EXPECT_TRUE(window.FlashTimer().interval() == form_design::kTimerRestingInterval);
  EXPECT_FALSE(window.FlashTimer().isActive());
}

TEST(Window, LogViewFillsTheClientAreaAfterEveryResize) {
  TempFolder home;
  RunningProgram program(home.Path());
  FormWindow& window = program.App().Window();
  for (const QSize size : {QSize(600, 400), QSize(200, 900), QSize(345, 894)}) {
    window.resize(size);
    ASSERT_TRUE(WaitUntil([&] { return window.Text1().geometry() == window.ClientArea().rect(); }))
        << size.width() << "x" << size.height();
    EXPECT_GT(window.ClientArea().width(), 0);
  }
}

TEST(Window, EntryPutsTheCaretAtTheEndInSightAndFlashesSixTimes) {
  TempFolder home;
  RunningProgram program(home.Path());
  FormWindow& window = program.App().Window();
  linux_backend::WindowServices& windows = program.App().Windows();
  const platform::Hwnd hwnd = window.Handle();

  for (int i = 0; i < 80; ++i) MakeEmptyFile(home / ("file" + std::to_string(i)));
  ASSERT_TRUE(program.WaitForEntries(80));
  linux_backend::LogView& view = window.Text1();
  EXPECT_EQ(view.Caret(), view.TextLength());
  EXPECT_GE(view.FirstVisibleLine() + view.VisibleLineCount(),
            static_cast<int>(view.Store().LineCount()));
  EXPECT_GT(view.FirstVisibleLine(), 0);

  // Entries during a running sequence add no flashes: the sequences end with an
  // even count and the caption as it was.
  ASSERT_TRUE(WaitUntil([&] { return !window.FlashTimer().isActive(); }, std::chrono::seconds(10)));
  const int afterBurst = windows.FlashCount(hwnd);
  EXPECT_GE(afterBurst, 6);
  EXPECT_EQ(afterBurst % 6, 0);
  EXPECT_FALSE(windows.FlashState(hwnd));
  EXPECT_EQ(window.FlashTimer().interval(), form_design::kTimerRestingInterval);

  MakeEmptyFile(home / "one-more");
  ASSERT_TRUE(program.WaitForEntries(81));
  ASSERT_TRUE(WaitUntil(
      [&] { return windows.FlashCount(hwnd) == afterBurst + 6 && !window.FlashTimer().isActive(); },
      std::chrono::seconds(10)));
  EXPECT_FALSE(windows.FlashState(hwnd));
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
  linux_backend::LogView& view = program.App().Window().Text1();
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

// A window procedure put under the hook, beneath the core's: it sees every
// message the form's window gets.
std::vector<platform::Message> spied;
platform::ProcAddress spiedNext = 0;
platform::LResult SpyProc(platform::Hwnd hwnd, platform::Message message, platform::WParam wParam,
                          platform::LParam lParam) {
  spied.push_back(message);
  return platform::Window().CallWindowProc(spiedNext, hwnd, message, wParam, lParam);
}

TEST(WindowProcedure, EveryMessageGoesThroughTheCurrentProcedureAndNcDestroyComesLast) {
  TempFolder home;
  spied.clear();
  auto program = std::make_unique<RunningProgram>(
      home.Path(), std::string(), [](linux_backend::Application& app) {
        linux_backend::WindowServices& windows = app.Windows();
        spiedNext = windows.SetWindowProc(app.Window().Handle(), windows.ProcAddressOf(&SpyProc));
      });
  linux_backend::WindowServices& windows = program->App().Windows();
  const platform::Hwnd hwnd = program->App().Window().Handle();
  EXPECT_EQ(windows.CurrentProc(hwnd), windows.ProcAddressOf(&mSubClass::HookedWindowProc));
  EXPECT_NE(windows.GetProp(hwnd, mSubClass::kOldWndProcProperty), 0u);

  MakeEmptyFile(home / "seen.txt");
  ASSERT_TRUE(program->WaitForEntries(1));
  EXPECT_EQ(std::count(spied.begin(), spied.end(), platform::kShellNotifyMessage), 1);
  EXPECT_NE(std::find(spied.begin(), spied.end(), linux_backend::kWmSize), spied.end());
  ASSERT_TRUE(WaitUntil(
      [&] { return std::count(spied.begin(), spied.end(), linux_backend::kWmTimer) >= 6; }));

  program->App().Close();
  EXPECT_FALSE(windows.IsWindow(hwnd));
  ASSERT_GE(spied.size(), 3u);
  EXPECT_EQ(spied.back(), platform::kWmNcDestroy);
  EXPECT_EQ(spied[spied.size() - 2], linux_backend::kWmDestroy);
  EXPECT_EQ(spied[spied.size() - 3], linux_backend::kWmClose);
  // Unload took the hook off first, so no "Unubclassed" box.
  EXPECT_TRUE(ShownBoxes().empty());
  program.reset();
}

// Descriptors of this process that are inotify instances.
int InotifyInstances() {
  int n = 0;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code e;
    n += std::filesystem::read_symlink(fd.path(), e).string() == "anon_inode:inotify" ? 1 : 0;
  }
  return n;
}

TEST(Close, ReleasesTheRegistrationItsDescriptorsAndEveryList) {
  TempFolder home;
  const int before = InotifyInstances();
  auto program = std::make_unique<RunningProgram>(home.Path());
  linux_backend::ShellServices& shell = program->App().Shell();
  EXPECT_EQ(shell.Registrations(), 1u);
  EXPECT_GT(InotifyInstances(), before);
  MakeEmptyFile(home / "a.txt");
  ASSERT_TRUE(program->WaitForEntries(1));
  program->App().Close();
  EXPECT_EQ(shell.Registrations(), 0u);
  EXPECT_EQ(shell.LiveLists(), 0u);  // the desktop's list and every notification's
  EXPECT_EQ(InotifyInstances(), before);
  program.reset();
}

}  // namespace
}  // namespace shellwatch_test

namespace shellwatch_test {
namespace {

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
