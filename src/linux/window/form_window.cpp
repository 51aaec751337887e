#include "linux/window/form_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <locale>
#include <map>
#include <sstream>

#include "main_window/form1.h"

namespace linux_backend {
namespace {

std::map<platform::Hwnd, FormWindow*>& Forms() {
  static std::map<platform::Hwnd, FormWindow*> forms;
  return forms;
}

// How long after the first showing the window manager may still add its frame.
constexpr qint64 kFrameSettleMs = 3000;

// The user's regional time settings: LC_TIME (or LC_ALL, LANG), through the C++ locale.
std::locale TimeLocale() {
  try {
    return std::locale(std::locale::classic(), std::locale(""), std::locale::time);
  } catch (const std::exception&) {
    return std::locale::classic();  // an unknown locale name in the environment
  }
}

std::string FormatTime(const std::locale& locale, const platform::LocalTime& time,
                       const char* pattern) {
  std::tm tm{};
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  tm.tm_isdst = -1;
  std::tm normalised = tm;
  if (std::mktime(&normalised) != static_cast<std::time_t>(-1)) {
    tm.tm_wday = normalised.tm_wday;  // some regional date forms name the weekday
    tm.tm_yday = normalised.tm_yday;
  }
  std::ostringstream out;
  out.imbue(locale);
  out << std::put_time(&tm, pattern);
  return out.str();
}

}  // namespace

// The client area: the part of the window below the menu bar. Its size changes
// are the window's WM_SIZE.
class FormWindow::Client : public QWidget {
 public:
  explicit Client(FormWindow& form) : QWidget(&form), form_(form) {}

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const auto lParam =
        static_cast<platform::LParam>((height() & 0xFFFF) << 16 | (width() & 0xFFFF));
    form_.Send(kWmSize, 0, lParam);
  }

 private:
  FormWindow& form_;
};

FormWindow::FormWindow(WindowServices& windows, std::string programFolder)
    : windows_(windows), programFolder_(std::move(programFolder)), timeLocale_(TimeLocale()) {
  hwnd_ = windows_.CreateWindow(this, &FormWindow::OwnWindowProc);
  Forms()[hwnd_] = this;

  setWindowTitle(QString::fromUtf8(form_texts::kCaption.data(),
                                   static_cast<qsizetype>(form_texts::kCaption.size())));
  QMenu* tosave = menuBar()->addMenu(
      QString::fromUtf8(form_texts::kMenuSaveOutput.data(),
                        static_cast<qsizetype>(form_texts::kMenuSaveOutput.size())));
  save_ = tosave->addAction(QString::fromUtf8(
      form_texts::kMenuSave.data(), static_cast<qsizetype>(form_texts::kMenuSave.size())));
  connect(save_, &QAction::triggered, this, [this] { Send(kWmCommand, kSaveCommand, 0); });

  client_ = new Client(*this);
  setCentralWidget(client_);
  text1_ = new LogView(client_);
  // Designed place of Text1; every Resize lays it out anew.
  text1_->setGeometry(PixelsFromTwipsX(120), 0, PixelsFromTwipsX(5115), PixelsFromTwipsY(13455));

  tmrFlashMe_.setTimerType(Qt::PreciseTimer);
  tmrFlashMe_.setInterval(form_design::kTimerRestingInterval);
  connect(&tmrFlashMe_, &QTimer::timeout, this, [this] { Send(kWmTimer, kFlashTimerId, 0); });

  // The designed client area, at the screen's own resolution.
  const int clientWidth = PixelsFromTwipsX(form_design::kClientWidth);
  const int clientHeight = PixelsFromTwipsY(form_design::kClientHeight);
  resize(clientWidth, clientHeight + menuBar()->sizeHint().height());
  if (layout() != nullptr) layout()->activate();
}

QWidget& FormWindow::ClientArea() { return *client_; }

FormWindow::~FormWindow() {
  tmrFlashMe_.stop();
  if (!destroyed_) Destroy();
  Forms().erase(hwnd_);
}

platform::LResult FormWindow::Send(platform::Message message, platform::WParam wParam,
                                   platform::LParam lParam) {
  if (destroyed_) return 0;
  return windows_.Send(hwnd_, message, wParam, lParam);
}

platform::LResult FormWindow::OwnWindowProc(platform::Hwnd hwnd, platform::Message message,
                                            platform::WParam wParam, platform::LParam) {
  auto it = Forms().find(hwnd);
  if (it == Forms().end()) return 0;
  FormWindow& window = *it->second;
  Form1* form = Form1::Current();
  switch (message) {
    case kWmSize:
      if (form) form->Form_Resize();
      break;
    case kWmTimer:
      if (form && wParam == kFlashTimerId) form->tmrFlashMe_Timer();
      break;
    case kWmCommand:
      if (form && wParam == kSaveCommand) form->save_Click();
      break;
    case kWmClose:
      if (form) form->Form_Unload();
      window.Destroy();
      break;
    default:
      break;
  }
  return 0;
}

void FormWindow::Destroy() {
  if (destroyed_) return;
  tmrFlashMe_.stop();
  windows_.DestroyWindow(hwnd_);  // WM_DESTROY, then WM_NCDESTROY as the last message
  destroyed_ = true;
}

void FormWindow::closeEvent(QCloseEvent* event) {
  if (!destroyed_) Send(kWmClose);
  // The close is never cancelled, also when a procedure kept WM_CLOSE to itself.
  Destroy();
  event->accept();
}

bool FormWindow::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  switch (event->type()) {
    case QEvent::Show:
      if (!shownFor_.isValid()) shownFor_.start();
      [[fallthrough]];
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Expose:
    case QEvent::WindowStateChange:
      KeepPlacement();
      break;
    default:
      break;
  }
  return handled;
}

void FormWindow::KeepPlacement() {
  if (!placedCorner_ || !shownFor_.isValid() || !isVisible()) return;
  if (shownFor_.elapsed() > kFrameSettleMs) {
    placedCorner_.reset();
    return;
  }
  const QRect frame = frameGeometry();
  const QPoint corner = frame.topLeft() + QPoint(frame.width(), frame.height());
  if (corner != *placedCorner_) move(pos() + (*placedCorner_ - corner));
}

double FormWindow::DpiX() const {
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  return s ? s->logicalDotsPerInchX() : 96.0;
}

double FormWindow::DpiY() const {
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  return s ? s->logicalDotsPerInchY() : 96.0;
}

int FormWindow::PixelsFromTwipsX(int twips) const {
  return static_cast<int>(std::lround(twips * DpiX() / form_design::kTwipsPerInch));
}
int FormWindow::PixelsFromTwipsY(int twips) const {
  return static_cast<int>(std::lround(twips * DpiY() / form_design::kTwipsPerInch));
}
int FormWindow::TwipsFromPixelsX(int pixels) const {
  return static_cast<int>(std::lround(pixels * form_design::kTwipsPerInch / DpiX()));
}
int FormWindow::TwipsFromPixelsY(int pixels) const {
  return static_cast<int>(std::lround(pixels * form_design::kTwipsPerInch / DpiY()));
}

platform::Size FormWindow::OuterSize() {
  const QRect frame = frameGeometry();
  return {TwipsFromPixelsX(frame.width()), TwipsFromPixelsY(frame.height())};
}

platform::Size FormWindow::ClientSize() {
  return {TwipsFromPixelsX(client_->width()), TwipsFromPixelsY(client_->height())};
}

platform::Size FormWindow::ScreenSize() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return {};
  const QRect whole = primary->geometry();
  return {TwipsFromPixelsX(whole.width()), TwipsFromPixelsY(whole.height())};
}

void FormWindow::Move(int left, int top) {
  const QPoint topLeft(PixelsFromTwipsX(left), PixelsFromTwipsY(top));
  const QRect frame = frameGeometry();
  placedCorner_ = topLeft + QPoint(frame.width(), frame.height());
  move(topLeft);
}

bool FormWindow::PlaceTextBox(int left, int top, int width, int height) {
  if (width < 0 || height < 0) return false;
  text1_->setGeometry(PixelsFromTwipsX(left), PixelsFromTwipsY(top), PixelsFromTwipsX(width),
                      PixelsFromTwipsY(height));
  return true;
}

void FormWindow::SetTimerInterval(int milliseconds) {
  tmrFlashMe_.setInterval(std::max(0, milliseconds));
}

void FormWindow::SetTimerEnabled(bool enabled) {
  // Enabling a running timer leaves its current wait alone.
  if (enabled && !tmrFlashMe_.isActive()) tmrFlashMe_.start();
  if (!enabled) tmrFlashMe_.stop();
}

platform::LocalTime FormWindow::Now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string FormWindow::ShortDateText(const platform::LocalTime& time) {
  return FormatTime(timeLocale_, time, "%x");
}

std::string FormWindow::LongTimeText(const platform::LocalTime& time) {
  return FormatTime(timeLocale_, time, "%X");
}

}  // namespace linux_backend
