#include "linux/window/form_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>

#include "main_window/form1.h"

namespace linux_backend {
namespace {

// How long after the first showing the window manager may still add its frame.
constexpr qint64 kFrameSettleMs = 3000;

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
    form_.Send(platform::kWmSize, 0, lParam);
  }

 private:
  FormWindow& form_;
};

FormWindow::FormWindow(WindowServices& windows) : windows_(windows) {
  hwnd_ = windows_.CreateWindow(this, &FormWindow::OwnWindowProc);

  setWindowTitle(QString::fromUtf8(form_texts::kCaption.data(),
                                   static_cast<qsizetype>(form_texts::kCaption.size())));
  QMenu* tosave = menuBar()->addMenu(
      QString::fromUtf8(form_texts::kMenuSaveOutput.data(),
                        static_cast<qsizetype>(form_texts::kMenuSaveOutput.size())));
  save_ = tosave->addAction(QString::fromUtf8(
      form_texts::kMenuSave.data(), static_cast<qsizetype>(form_texts::kMenuSave.size())));
  // Each control is named as the form names it, and is the window's own.
  save_->setObjectName(QStringLiteral("save"));
  connect(save_, &QAction::triggered, this,
          [this] { Send(platform::kWmCommand, form_design::kSaveCommand, 0); });

  client_ = new Client(*this);
  setCentralWidget(client_);
  text1_ = new LogView(client_);
  text1Place_ = QRect(PixelsX(form_design::kText1Left), PixelsY(form_design::kText1Top),
                      PixelsX(form_design::kText1Width), PixelsY(form_design::kText1Height));
  text1_->setGeometry(text1Place_);
  findBar_ = new FindBar(*text1_, client_);
  connect(findBar_, &FindBar::Toggled, this, [this] { LayOutClient(); });

  text1_->setObjectName(QStringLiteral("Text1"));
  tmrFlashMe_.setParent(this);
  tmrFlashMe_.setObjectName(QStringLiteral("tmrFlashMe"));
  tmrFlashMe_.setTimerType(Qt::PreciseTimer);
  tmrFlashMe_.setInterval(form_design::kTimerRestingInterval);
  connect(&tmrFlashMe_, &QTimer::timeout, this,
          [this] { Send(platform::kWmTimer, form_design::kFlashTimerId, 0); });

  // The designed client area, at the screen's own resolution.
  const int clientWidth = PixelsX(form_design::kClientWidth);
  const int clientHeight = PixelsY(form_design::kClientHeight);
  resize(clientWidth, clientHeight + menuBar()->sizeHint().height());
  if (layout() != nullptr) layout()->activate();

  // The end of the session reaches the program as the application's Quit.
  QCoreApplication::instance()->installEventFilter(this);
}

FormWindow::~FormWindow() {
  tmrFlashMe_.stop();
  DestroyWindow();
}

platform::LResult FormWindow::Send(platform::Message message, platform::WParam wParam,
                                   platform::LParam lParam) {
  if (destroyed_) return 0;
  return windows_.Send(hwnd_, message, wParam, lParam);
}

platform::LResult FormWindow::OwnWindowProc(platform::Hwnd, platform::Message message,
                                            platform::WParam wParam, platform::LParam lParam) {
  Form1* form = Form1::Current();
  if (form == nullptr) return 0;
  return form->WindowProc(message, wParam, lParam).value_or(0);
}

void FormWindow::DestroyWindow() {
  if (destroyed_) return;
  tmrFlashMe_.stop();
  windows_.DestroyWindow(hwnd_);  // WM_DESTROY, then WM_NCDESTROY as the last message
  destroyed_ = true;
}

void FormWindow::closeEvent(QCloseEvent* event) {
  if (!destroyed_) Send(platform::kWmClose);
  // The window closes once its procedure destroyed it; one that keeps WM_CLOSE
  // to itself keeps the window open, as on Win32.
  event->setAccepted(destroyed_);
}

bool FormWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) EndSession();
  return QMainWindow::eventFilter(watched, event);
}

void FormWindow::EndSession() {
  if (destroyed_) return;
  // The session manager's "die" comes as the Quit, before Qt closes the windows.
  // The session ends whatever the answer; the question is asked as Win32 asks it.
  Send(platform::kWmQueryEndSession);
  Send(platform::kWmEndSession, 1);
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
    placedFrame_.reset();
    return;
  }
  if (placedFrame_) {
    // A frame that came or grew after the outer size was set takes its room
    // from the window on the sides SetOuterSize changed, so the outer size stays
    // what it was set to there; on a side it left alone the frame adds to the
    // window, as it does for a window placed at its designed size.
    const QSize margins = frameGeometry().size() - size();
    if (margins != placedFrame_->margins) {
      const QSize grown = margins - placedFrame_->margins;
      placedFrame_->margins = margins;
      resize(size() - QSize(placedFrame_->width ? grown.width() : 0,
                            placedFrame_->height ? grown.height() : 0));
    }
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

platform::Size FormWindow::OuterSize() {
  const QRect frame = frameGeometry();
  return {TwipsX(frame.width()), TwipsY(frame.height())};
}

platform::Size FormWindow::ClientSize() {
  return {TwipsX(client_->width()), TwipsY(client_->height())};
}

platform::Size FormWindow::ScreenSize() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return {};
  const QRect whole = primary->geometry();
  return {TwipsX(whole.width()), TwipsY(whole.height())};
}

platform::Rect FormWindow::WorkArea() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return {};
  const QRect work = primary->availableGeometry();
  return {TwipsX(work.x()), TwipsY(work.y()), TwipsX(work.width()), TwipsY(work.height())};
}

void FormWindow::SetOuterSize(int width, int height) {
  // The frame, when the window has one yet, keeps its thickness.
  const QSize outer(PixelsX(width), PixelsY(height));
  const QSize margins = frameGeometry().size() - size();
  placedFrame_ = PlacedFrame{margins, outer.width() != frameGeometry().width(),
                             outer.height() != frameGeometry().height()};
  resize(outer - margins);
}

void FormWindow::Move(int left, int top) {
  const QPoint topLeft(PixelsX(left), PixelsY(top));
  const QRect frame = frameGeometry();
  placedCorner_ = topLeft + QPoint(frame.width(), frame.height());
  move(topLeft);
}

bool FormWindow::PlaceTextBox(int left, int top, int width, int height) {
  if (width < 0 || height < 0) return false;
  text1Place_ = QRect(PixelsX(left), PixelsY(top), PixelsX(width), PixelsY(height));
  LayOutClient();
  return true;
}

void FormWindow::LayOutClient() {
  QRect text1 = text1Place_;
  if (!findBar_->isHidden()) {
    const int height = findBar_->sizeHint().height();
    const QRect bar(0, client_->height() - height, client_->width(), height);
    findBar_->setGeometry(bar);
    text1.setHeight(std::max(0, std::min(text1.bottom(), bar.top() - 1) - text1.top() + 1));
  }
  text1_->setGeometry(text1);
}

void FormWindow::SetTimerInterval(int milliseconds) {
  tmrFlashMe_.setInterval(std::max(0, milliseconds));
}

void FormWindow::SetTimerEnabled(bool enabled) {
  // Enabling a running timer leaves its current wait alone.
  if (enabled && !tmrFlashMe_.isActive()) tmrFlashMe_.start();
  if (!enabled) tmrFlashMe_.stop();
}

}  // namespace linux_backend
