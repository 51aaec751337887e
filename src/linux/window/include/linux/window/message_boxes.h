// The program's message boxes, one at a time: a box asked for while another is
// up waits until those before it were closed, so that no box is ever drawn over
// another and each is read in the order it came.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <deque>
#include <memory>

class QEventLoop;

namespace linux_backend {

class MessageBoxes {
 public:
  MessageBoxes() = default;
  ~MessageBoxes();
  MessageBoxes(const MessageBoxes&) = delete;
  MessageBoxes& operator=(const MessageBoxes&) = delete;

  // Shows an application-modal box with an OK button, over owner when it still
  // is there, once the boxes asked for before it were closed. Returns when it
  // was closed, as a modal box's call does; events go on meanwhile.
  void Show(QMessageBox::Icon icon, const QString& caption, const QString& text, QWidget* owner);

 private:
  struct Asked {
    QMessageBox::Icon icon;
    QString caption;
    QString text;
    QPointer<QWidget> owner;
    bool closed = false;
    QEventLoop* waiting = nullptr;  // its caller's loop, while it waits
  };

  void ShowNext();
  void Closed(const std::shared_ptr<Asked>& asked);
  void Withdraw(const std::shared_ptr<Asked>& asked);

  std::deque<std::shared_ptr<Asked>> queue_;
  QPointer<QMessageBox> up_;
  // Carries the call that shows the next box; it goes with this object.
  QObject context_;
};

}  // namespace linux_backend
