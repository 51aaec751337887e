/*
 * A find bar that searches the log view's store for the field's text, selects the match it lands
 * on and has the view highlight every match. Shortcuts live on the host, so Find, FindNext and
 * FindPrevious work anywhere in it, while Escape is enabled only while the bar is shown. Typing or
 * toggling case searches from the selection's start, a forward step from its end and a backward
 * step before its start, each wrapping once. Show reports each outcome and tints the field from
 * its saved palette.
 */
#include "linux/log_view/find_bar.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QToolButton>
#include <optional>

#include "linux/log_view/log_search.h"
#include "linux/log_view/log_view.h"

namespace linux_backend {
namespace {

// The field of a search that found nothing, reddish as Qt's own editors show it.
constexpr QRgb kNotFound = qRgb(255, 153, 153);

// WidgetWithChildrenShortcut lets the key fire only while focus is in host or one of its children.
QShortcut* Shortcut(const QKeySequence& keys, QWidget* host) {
  auto* shortcut = new QShortcut(keys, host);
  shortcut->setContext(Qt::WidgetWithChildrenShortcut);
  return shortcut;
}

}  // namespace

FindBar::FindBar(LogView& view, QWidget* host)
    : QWidget(host),
      view_(view),
      field_(new QLineEdit(this)),
      previous_(new QToolButton(this)),
      next_(new QToolButton(this)),
      close_(new QToolButton(this)),
      matchCase_(new QCheckBox(QStringLiteral("区分大小写"), this)),
      status_(new QLabel(this)) {
  setObjectName(QStringLiteral("findBar"));
  field_->setObjectName(QStringLiteral("findField"));
  previous_->setObjectName(QStringLiteral("findPrevious"));
  next_->setObjectName(QStringLiteral("findNext"));
  matchCase_->setObjectName(QStringLiteral("findMatchCase"));
  status_->setObjectName(QStringLiteral("findStatus"));
  setAutoFillBackground(true);
  field_->setPlaceholderText(QStringLiteral("查找"));
  field_->setClearButtonEnabled(true);
  field_->installEventFilter(this);
  // Kept before any tint: Show always starts from this copy, so a red field gets its own colours
  // back.
  fieldPalette_ = field_->palette();
  previous_->setText(QStringLiteral("上一个"));
  previous_->setToolTip(QStringLiteral("上一个 (Shift+F3)"));
  next_->setText(QStringLiteral("下一个"));
  next_->setToolTip(QStringLiteral("下一个 (F3)"));
  close_->setText(QStringLiteral("×"));
  close_->setToolTip(QStringLiteral("关闭 (Esc)"));
  close_->setAutoRaise(true);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(4, 3, 4, 3);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(2);
  grid->addWidget(field_, 0, 0);
  grid->addWidget(previous_, 0, 1);
  grid->addWidget(next_, 0, 2);
  grid->addWidget(close_, 0, 3);
  grid->addWidget(matchCase_, 1, 0);
  grid->addWidget(status_, 1, 1, 1, 3);
  grid->setColumnStretch(0, 1);

  // textEdited fires for the user's edits only, not for setText.
  connect(field_, &QLineEdit::textEdited, this, [this] { Find(Step::kAsTyped); });
  connect(matchCase_, &QCheckBox::toggled, this, [this] { Find(Step::kAsTyped); });
  connect(previous_, &QToolButton::clicked, this, &FindBar::FindPrevious);
  connect(next_, &QToolButton::clicked, this, &FindBar::FindNext);
  connect(close_, &QToolButton::clicked, this, &FindBar::Close);

  connect(Shortcut(QKeySequence::Find, host), &QShortcut::activated, this, &FindBar::Open);
  // F3 opens the bar if it is closed, and otherwise leaves the field as it is.
  connect(Shortcut(QKeySequence::FindNext, host), &QShortcut::activated, this, [this] {
    if (isHidden()) Open();
    FindNext();
  });
  connect(Shortcut(QKeySequence::FindPrevious, host), &QShortcut::activated, this, [this] {
    if (isHidden()) Open();
    FindPrevious();
  });
  // Disabled while the bar is hidden, so Esc reaches the rest of the host then; Open and Close
  // switch it.
  escape_ = Shortcut(QKeySequence(Qt::Key_Escape), host);
  escape_->setEnabled(false);
  connect(escape_, &QShortcut::activated, this, &FindBar::Close);
  setVisible(false);
}

// Focus and select-all run even when already open, so Find again selects the field's text; only a
// real opening highlights and emits Toggled.
void FindBar::Open() {
  field_->setFocus();
  field_->selectAll();
  if (!isHidden()) return;
  setVisible(true);
  escape_->setEnabled(true);
  view_.HighlightMatches(field_->text(),
                         matchCase_->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive);
  emit Toggled();
  field_->setFocus();
}

void FindBar::Close() {
  if (isHidden()) return;
  setVisible(false);
  escape_->setEnabled(false);
  // An empty needle clears the view's highlights.
  view_.HighlightMatches({}, Qt::CaseInsensitive);
  view_.setFocus();
  emit Toggled();
}

void FindBar::FindNext() { Find(Step::kNext); }

void FindBar::FindPrevious() { Find(Step::kPrevious); }

// Return steps forward and Shift+Return back; returning true keeps the field from handling the
// key, and every other key passes on.
bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      Find(key->modifiers() & Qt::ShiftModifier ? Step::kPrevious : Step::kNext);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FindBar::Find(Step step) {
  const QString needle = field_->text();
  const Qt::CaseSensitivity sensitivity =
      matchCase_->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
  view_.HighlightMatches(needle, sensitivity);
  // Nothing to find: the highlights are already cleared above, the status line empties, the field
  // keeps its colours and the selection stays.
  if (needle.isEmpty()) {
    Show({}, true);
    return;
  }
  const LogSearch search(needle, sensitivity);
  const LogStore& store = view_.Store();
  const std::uint64_t size = store.Size();
  const auto [from, to] = view_.Selection();
  std::optional<TextMatch> match;
  bool wrapped = false;
  // With size 100 and selection [40,45), a backward step takes the last match starting in [0,40),
  // else wraps to the last one in [40,100).
  if (step == Step::kPrevious) {
    match = search.FindBackward(store, 0, from);
    if (!match) {
      match = search.FindBackward(store, from, size);
      wrapped = match.has_value();
    }
  } else {
    // As typed, the match grows from where it starts; a step goes past it.
    const std::uint64_t start = step == Step::kAsTyped ? from : to;
    match = search.FindForward(store, start, size);
    if (!match) {
      match = search.FindForward(store, 0, start);
      wrapped = match.has_value();
    }
  }
  if (!match) {
    Show(QStringLiteral("未找到"), false);
    return;
  }
  view_.Select(match->from, match->to);
  if (!wrapped) {
    Show({}, true);
  } else {
    Show(step == Step::kPrevious ? QStringLiteral("已到开头，从末尾继续")
                                 : QStringLiteral("已到末尾，从开头继续"),
         true);
  }
}

void FindBar::Show(const QString& status, bool found) {
  // An empty status clears the line.
  status_->setText(status);
  QPalette palette = fieldPalette_;
  if (!found) palette.setColor(QPalette::Base, QColor::fromRgb(kNotFound));
  field_->setPalette(palette);
}

}  // namespace linux_backend
