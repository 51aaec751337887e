// The log view's find bar: hidden until Ctrl+F, then a row below the view with
// a field, 上一个/下一个, 区分大小写 and a line that tells how the last step went.
// The bar does not place itself: its host lays out the view and the bar when
// Toggled tells it the bar came or went. Its keys: docs/design-notes.md, "find_bar.h".
#pragma once

#include <QPalette>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QShortcut;
class QToolButton;

namespace linux_backend {

class LogView;

class FindBar : public QWidget {
  Q_OBJECT

 public:
  // Its keys work anywhere in host, which holds the view and the bar.
  FindBar(LogView& view, QWidget* host);

  void Open();
  void Close();
  void FindNext();
  void FindPrevious();

 signals:
  void Toggled();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Step { kAsTyped, kNext, kPrevious };
  void Find(Step step);
  void Show(const QString& status, bool found);

  LogView& view_;
  QLineEdit* field_;
  QToolButton* previous_;
  QToolButton* next_;
  QToolButton* close_;
  QCheckBox* matchCase_;
  QLabel* status_;
  QShortcut* escape_;
  QPalette fieldPalette_;  // the field's own colours, before a failed search
};

}  // namespace linux_backend
