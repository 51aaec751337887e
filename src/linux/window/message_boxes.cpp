#include "linux/window/message_boxes.h"

#include <QEventLoop>
#include <QMetaObject>
#include <algorithm>

namespace linux_backend {

MessageBoxes::~MessageBoxes() {
  if (up_) {
    up_->disconnect();  // nobody is left to be told of its closing
    delete up_.data();
  }
}

void MessageBoxes::Show(QMessageBox::Icon icon, const QString& caption, const QString& text,
                        QWidget* owner) {
  auto asked = std::make_shared<Asked>(Asked{icon, caption, text, owner});
  queue_.push_back(asked);
  ShowNext();
  // Boxes asked for earlier are shown, read and closed meanwhile; this one after them.
  QEventLoop loop;
  asked->waiting = &loop;
  loop.exec(QEventLoop::DialogExec);
  asked->waiting = nullptr;
  // Its loop was ended from outside, as when the program quits: the box goes with
  // its call, as a modal box's own loop takes it along.
  if (!asked->closed) Withdraw(asked);
}

void MessageBoxes::Withdraw(const std::shared_ptr<Asked>& asked) {
  auto waiting = std::find(queue_.begin(), queue_.end(), asked);
  if (waiting != queue_.end()) {
    queue_.erase(waiting);
    asked->closed = true;
    return;
  }
  delete up_.data();  // it is the one up; its going is its closing
  asked->closed = true;
}

void MessageBoxes::ShowNext() {
  if (up_ || queue_.empty()) return;
  const std::shared_ptr<Asked> asked = queue_.front();
  queue_.pop_front();
  auto* box = new QMessageBox(asked->icon, asked->caption, asked->text, QMessageBox::Ok,
                              asked->owner.data());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  up_ = box;
  QObject::connect(box, &QDialog::finished, &context_, [this, asked] { Closed(asked); });
  // Its owner may take it along when it goes.
  QObject::connect(box, &QObject::destroyed, &context_, [this, asked] { Closed(asked); });
  box->show();
}

void MessageBoxes::Closed(const std::shared_ptr<Asked>& asked) {
  if (asked->closed) return;
  asked->closed = true;
  up_ = nullptr;
  if (asked->waiting != nullptr) asked->waiting->quit();
  // From the event loop, once the box and an owner that took it along are gone.
  QMetaObject::invokeMethod(
      &context_, [this] { ShowNext(); }, Qt::QueuedConnection);
}

}  // namespace linux_backend
