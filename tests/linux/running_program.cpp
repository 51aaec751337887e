#include "running_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "event_log/event_titles.h"

namespace shellwatch_test {

std::vector<std::string>& ShownBoxes() {
  static std::vector<std::string> boxes;
  return boxes;
}

std::size_t& MostBoxesUpAtOnce() {
  static std::size_t most = 0;
  return most;
}

namespace {

std::chrono::milliseconds& ReadingTime() {
  static std::chrono::milliseconds time{0};
  return time;
}

// Notes how many boxes are up, and answers the one in front once it was up for
// the reading time.
void LookAtBoxes() {
  std::size_t up = 0;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    up += qobject_cast<QMessageBox*>(window) != nullptr && window->isVisible();
  }
  MostBoxesUpAtOnce() = std::max(MostBoxesUpAtOnce(), up);
  static QPointer<QMessageBox> front;
  static QElapsedTimer upFor;
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr) return;
  if (box != front) {
    front = box;
    upFor.start();
  }
  if (upFor.elapsed() < ReadingTime().count()) return;
  ShownBoxes().push_back(box->text().toStdString());
  box->accept();
}

}  // namespace

SlowReading::SlowReading(std::chrono::milliseconds time) { ReadingTime() = time; }

SlowReading::~SlowReading() { ReadingTime() = std::chrono::milliseconds(0); }

int RunQtTests(int argc, char** argv) {
  // GIO takes the home folder once per process, and shows the mounts in it as
  // drives: every test's home is a folder inside one home of the whole run.
  std::string runHome = (std::filesystem::temp_directory_path() / "shellwatch-run-XXXXXX").string();
  if (mkdtemp(runHome.data()) == nullptr) std::abort();
  runHome = std::filesystem::canonical(runHome).string();
  setenv("HOME", runHome.c_str(), 1);
  setenv("TMPDIR", runHome.c_str(), 1);
  g_get_home_dir();
  // GLib makes the cache folder the first time the runtime folder is asked for,
  // as GVfs's module does when GIO loads it: in the run's home, not in a test's.
  g_get_user_runtime_dir();
  // The view's time text in the C locale: "MM/DD/YY HH:MM:SS".
  setenv("LC_ALL", "C", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt's offscreen screen is 800 x 600 unless told otherwise, where the designed
  // window would be cut to fit: one of 1920 x 1080 at 96 dpi holds it whole, as a
  // desktop does. Its windows have no frame, as a real one's comes from the
  // window manager (tried under Xvfb with one).
  if (std::string(std::getenv("QT_QPA_PLATFORM")) == "offscreen") {
    const std::string config = runHome + "/offscreen-screen.json";
    std::ofstream(config) << R"({"windowFrameMargins": false, "screens": [{"name": "screen",)"
                          << R"( "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                          << R"( "logicalDpi": 96, "logicalBaseDpi": 96}]})";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  // Answers message boxes; a modal box would otherwise wait for a person forever.
  QTimer boxes;
  QObject::connect(&boxes, &QTimer::timeout, &LookAtBoxes);
  boxes.start(20);
  const int failed = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(runHome, ignored);
  return failed;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    if (done()) return true;
    if (timer.elapsed() > deadline.count()) return done();
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    usleep(1000);
  }
}

void RunEventsFor(std::chrono::milliseconds time) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < time.count()) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    usleep(2000);
  }
}

TempFolder::TempFolder(const std::string& tag, const std::string& parent) {
  const std::filesystem::path base =
      parent.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(parent);
  std::string pattern = (base / (tag + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  // Resolved, so that the paths the program reports compare equal to ours.
  path_ = std::filesystem::canonical(pattern).string();
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ItemEntry(std::int32_t code,
                      const std::vector<std::pair<std::string, std::string>>& items) {
  std::string entry(mShellNotify::EventTitle(code));
  entry += "\r\n";
  int number = 1;
  for (const auto& [name, path] : items) {
    entry += "执行操作: 0" + std::to_string(number++) + "\r\n";
    entry += "文件名称: " + name + "\r\n";
    entry += "文件路径: " + path + "\r\n";
  }
  entry += "操作时间: <time>\r\n";
  return entry;
}

std::string TitleOnlyEntry(std::int32_t code) { return ItemEntry(code, {}); }

RunningProgram::RunningProgram(const std::string& home, const std::string& programFolder,
                               const Prepare& prepare) {
  setenv("HOME", home.c_str(), 1);
  auto options = linux_backend::Application::Options::ConfinedTo(home);
  if (!programFolder.empty()) options.programFolder = programFolder;
  app_ = std::make_unique<linux_backend::Application>();
  if (prepare) prepare(*app_, options);
  app_->Start(options);
  WaitUntil([this] { return app_->Window().isVisible(); });
}

RunningProgram::~RunningProgram() {
  app_->Close();
  app_.reset();
}

std::string RunningProgram::View() { return app_->Window().Text(); }

std::vector<ViewEntry> RunningProgram::Entries() { return test_support::ParseEntries(View()); }

std::vector<std::string> RunningProgram::EntryTexts() {
  std::vector<std::string> texts;
  for (ViewEntry& entry : Entries()) {
    EXPECT_TRUE(entry.timeWellFormed) << entry.text;
    texts.push_back(std::move(entry.text));
  }
  return texts;
}

std::size_t RunningProgram::Count(const std::string& entry) {
  const std::vector<std::string> texts = EntryTexts();
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), entry));
}

std::size_t RunningProgram::EntryCount() {
  const linux_backend::LogStore& store = Text1(app_->Window()).Store();
  std::size_t count = 0;
  for (std::size_t line = 0; line < store.LineCount(); ++line) {
    if (test_support::IsTimeLine(store.Line(line))) ++count;
  }
  return count;
}

bool RunningProgram::WaitForEntries(std::size_t n, std::chrono::milliseconds deadline) {
  return WaitUntil([&] { return EntryCount() >= n; }, deadline);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void MakeEmptyFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

}  // namespace shellwatch_test
