// The log view's caret and selection without the view: each row a few key
// presses and clicks, made on a LogCaret over a LogStore and on a read-only
// QPlainTextEdit holding the same text, the reference for what they do. After
// every step the caret, the anchor and the selected text must be the same.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <ostream>
#include <string>
#include <vector>

#include "linux/log_view/log_caret.h"
#include "linux/log_view/log_store.h"

namespace shellwatch_test {
namespace {

using linux_backend::CaretLayout;
using linux_backend::LogCaret;
using linux_backend::LogStore;

// A place as a person sees it: a line, and a column in UTF-16 units.
struct Place {
  int line;
  int column;
  bool operator==(const Place&) const = default;
};

void PrintTo(const Place& p, std::ostream* out) { *out << "(" << p.line << "," << p.column << ")"; }

// What a row does; the model is asked what the view asks of it for the same
// input (a click is MoveTo, a double click SelectWordAt, and so on).
struct Step {
  enum class Kind { kKey, kClick, kShiftClick, kDrag, kDoubleClick, kTripleClick, kSelectAll };
  Kind kind;
  int key = 0;
  Qt::KeyboardModifiers modifiers = {};
  Place at = {};
  Place to = {};  // where a drag ends
};

Step Key(int key, Qt::KeyboardModifiers modifiers = {}) {
  return {Step::Kind::kKey, key, modifiers};
}
Step Click(Place at) { return {Step::Kind::kClick, 0, {}, at}; }
Step ShiftClick(Place at) { return {Step::Kind::kShiftClick, 0, {}, at}; }
Step Drag(Place from, Place to) { return {Step::Kind::kDrag, 0, {}, from, to}; }
Step DoubleClick(Place at) { return {Step::Kind::kDoubleClick, 0, {}, at}; }
Step TripleClick(Place at) { return {Step::Kind::kTripleClick, 0, {}, at}; }
Step SelectAll() { return {Step::Kind::kSelectAll}; }

constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// Paths with separators, CJK, Latin letters beyond ASCII, a character beyond the
// BMP (two UTF-16 units), runs of spaces, a short and an empty line between
// long ones, and no break after the last line.
const std::string kText =
    "路径: /home/user/季度报告-2026.docx  end\r\n"
    "ab  cd.ef\r\n"
    "\r\n"
    "\U0001F600 emoji/naïve_名字 x \U0001F600\r\n"
    "x";

// The same text in a read-only QPlainTextEdit, its lines unwrapped as the log's.
class Reference {
 public:
  Reference() {
    edit_.setReadOnly(true);
    edit_.setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    edit_.setLineWrapMode(QPlainTextEdit::NoWrap);
    edit_.setPlainText(QString::fromStdString(kText).remove(QLatin1Char('\r')));
    edit_.resize(1200, 400);
    edit_.show();
  }

  QTextCursor CursorAt(Place p) const {
    QTextCursor cursor(edit_.document()->findBlockByNumber(p.line));
    cursor.setPosition(cursor.position() + p.column);
    return cursor;
  }
  // A point inside the first half of the character at p: a click there puts
  // the caret before it.
  QPoint PointAt(Place p) const {
    const QRect caret = edit_.cursorRect(CursorAt(p));
    return {caret.left() + 1, caret.center().y()};
  }
  Place PlaceOf(int position) const {
    const QTextBlock block = edit_.document()->findBlock(position);
    return {block.blockNumber(), position - block.position()};
  }
  Place Caret() const { return PlaceOf(edit_.textCursor().position()); }
  Place Anchor() const { return PlaceOf(edit_.textCursor().anchor()); }
  QString Selected() const { return edit_.textCursor().selection().toPlainText(); }

  void Start(Place p) { edit_.setTextCursor(CursorAt(p)); }

  void Apply(const Step& s) {
    QWidget* viewport = edit_.viewport();
    const QPoint at = PointAt(s.at);
    switch (s.kind) {
      case Step::Kind::kKey:
        QTest::keyClick(&edit_, static_cast<Qt::Key>(s.key), s.modifiers);
        break;
      case Step::Kind::kClick:
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        break;
      case Step::Kind::kShiftClick:
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, at);
        break;
      case Step::Kind::kDrag:
        QTest::mousePress(viewport, Qt::LeftButton, {}, at);
        QTest::mouseMove(viewport, PointAt(s.to));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, PointAt(s.to));
        break;
      case Step::Kind::kDoubleClick:
      case Step::Kind::kTripleClick:
        // As the window system delivers a double click: press, release, press
        // and double click, release; a triple click's press follows at once.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        QTest::mousePress(viewport, Qt::LeftButton, {}, at);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
        if (s.kind == Step::Kind::kTripleClick) QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        break;
      case Step::Kind::kSelectAll:
        edit_.selectAll();
        break;
    }
  }

  const QPlainTextEdit& Edit() const { return edit_; }

 private:
  QPlainTextEdit edit_;
};

// Up and down by the reference's own geometry: where its caret stands on a
// line, and where a point on a line puts it.
class ReferenceLayout final : public CaretLayout {
 public:
  ReferenceLayout(const Reference& reference, const LogStore& store)
      : reference_(reference), store_(store) {}

  int XOf(std::size_t, std::uint64_t offset) const override {
    return reference_.Edit().cursorRect(reference_.CursorAt(PlaceOf(store_, offset))).left();
  }
  std::uint64_t OffsetAtX(std::size_t line, int x) const override {
    const int y =
        reference_.Edit().cursorRect(reference_.CursorAt({static_cast<int>(line), 0})).center().y();
    const QTextCursor cursor = reference_.Edit().cursorForPosition(QPoint(x, y));
    return OffsetOf(store_, reference_.PlaceOf(cursor.position()));
  }
  int PageLines() const override { return 2; }

  static Place PlaceOf(const LogStore& store, std::uint64_t offset) {
    const std::size_t line = store.LineOf(offset);
    const std::string prefix = store.Slice(store.LineStart(line), offset);
    return {static_cast<int>(line), static_cast<int>(QString::fromStdString(prefix).size())};
  }
  static std::uint64_t OffsetOf(const LogStore& store, Place p) {
    const std::string_view bytes = store.Line(static_cast<std::size_t>(p.line));
    const QString line = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return store.LineStart(static_cast<std::size_t>(p.line)) +
           static_cast<std::uint64_t>(line.left(p.column).toUtf8().size());
  }

 private:
  const Reference& reference_;
  const LogStore& store_;
};

// The view asks the model what the reference does for the same input.
void Apply(LogCaret& caret, const LogStore& store, const CaretLayout& layout, const Step& s) {
  const std::uint64_t at = ReferenceLayout::OffsetOf(store, s.at);
  switch (s.kind) {
    case Step::Kind::kKey:
      EXPECT_TRUE(caret.MoveByKey(s.key, s.modifiers, layout)) << "a key that moves";
      break;
    case Step::Kind::kClick:
      caret.MoveTo(at, false);
      break;
    case Step::Kind::kShiftClick:
      caret.MoveTo(at, true);
      break;
    case Step::Kind::kDrag:
      caret.MoveTo(at, false);
      caret.MoveTo(ReferenceLayout::OffsetOf(store, s.to), true);
      break;
    case Step::Kind::kDoubleClick:
      caret.SelectWordAt(at);
      break;
    case Step::Kind::kTripleClick:
      caret.SelectLineAt(at);
      break;
    case Step::Kind::kSelectAll:
      caret.SelectAll();
      break;
  }
}

struct Row {
  std::string what;
  Place start;
  std::vector<Step> steps;
};

// Left out, as the view still differs from the reference there: Shift+Up on
// the first line and Shift+Down on the last (the reference selects to the end
// of the text), Left or Right over a selection (the reference goes to its
// start or end), a column kept across Ctrl+A, and characters of more than one
// code point (the view steps by code points, the reference by graphemes).
std::vector<Row> Rows() {
  std::vector<Row> rows = {
      {"characters over CJK and a pair of surrogates",
       {3, 0},
       {Key(Qt::Key_Right), Key(Qt::Key_Right), Key(Qt::Key_End), Key(Qt::Key_Left),
        Key(Qt::Key_Left), Key(Qt::Key_Left, kShift)}},
      {"characters over line breaks and an empty line",
       {1, 8},
       {Key(Qt::Key_Right), Key(Qt::Key_Right), Key(Qt::Key_Right), Key(Qt::Key_Right),
        Key(Qt::Key_Left), Key(Qt::Key_Left), Key(Qt::Key_Left, kShift),
        Key(Qt::Key_Right, kShift)}},
      {"the ends of the text stop the caret",
       {4, 0},
       {Key(Qt::Key_Right), Key(Qt::Key_Right), Key(Qt::Key_Right, kCtrl), Key(Qt::Key_Home, kCtrl),
        Key(Qt::Key_Left), Key(Qt::Key_Left, kCtrl)}},
      {"Home and End, with and without Shift",
       {0, 12},
       {Key(Qt::Key_End, kShift), Key(Qt::Key_Home, kShift), Key(Qt::Key_End), Key(Qt::Key_Home),
        Key(Qt::Key_End, kShift)}},
      {"Ctrl+Home and Ctrl+End, with and without Shift",
       {1, 2},
       {Key(Qt::Key_Home, kCtrlShift), Key(Qt::Key_End, kCtrlShift), Key(Qt::Key_Home, kCtrl),
        Key(Qt::Key_End, kCtrl)}},
      {"up and down keep their column over short and empty lines",
       {0, 30},
       {Key(Qt::Key_Down), Key(Qt::Key_Down), Key(Qt::Key_Down), Key(Qt::Key_Up), Key(Qt::Key_Up),
        Key(Qt::Key_Up)}},
      {"up and down in CJK and past a character beyond the BMP",
       {0, 16},
       {Key(Qt::Key_Down, kShift), Key(Qt::Key_Down, kShift), Key(Qt::Key_Down, kShift),
        Key(Qt::Key_Up), Key(Qt::Key_Left), Key(Qt::Key_Down), Key(Qt::Key_Up)}},
      {"a move across forgets the column",
       {0, 30},
       {Key(Qt::Key_Down), Key(Qt::Key_Home), Key(Qt::Key_Up)}},
      {"a selection grows and shrinks by words and characters",
       {0, 10},
       {Key(Qt::Key_Right, kCtrlShift), Key(Qt::Key_Right, kCtrlShift), Key(Qt::Key_Right, kShift),
        Key(Qt::Key_Left, kCtrlShift), Key(Qt::Key_Left, kCtrlShift), Key(Qt::Key_Left, kCtrlShift),
        Key(Qt::Key_Down, kShift)}},
      {"a click, a shift-click after it and before it",
       {0, 0},
       {Click({0, 4}), ShiftClick({1, 5}), ShiftClick({0, 2}), Click({3, 2})}},
      {"drags across lines, forward and back",
       {0, 0},
       {Drag({0, 5}, {1, 2}), Drag({3, 10}, {0, 20}), Drag({2, 0}, {2, 0})}},
      {"double clicks select words",
       {0, 0},
       {DoubleClick({0, 5}), DoubleClick({0, 16}), DoubleClick({0, 26}), DoubleClick({0, 32}),
        DoubleClick({0, 9}), DoubleClick({0, 19}), DoubleClick({0, 20}), DoubleClick({1, 4}),
        DoubleClick({1, 2}), DoubleClick({3, 0}), DoubleClick({3, 12}), DoubleClick({3, 14}),
        DoubleClick({4, 0})}},
      {"triple clicks select lines with their breaks",
       {0, 0},
       {TripleClick({0, 5}), TripleClick({2, 0}), TripleClick({3, 3}), TripleClick({4, 0}),
        Key(Qt::Key_Left, kShift)}},
      {"all, then Shift and a move", {1, 3}, {SelectAll(), Key(Qt::Key_Home, kShift)}},
  };
  // Ctrl+Right and Ctrl+Left from each place, then the same with Shift.
  const std::pair<Place, int> words[] = {
      {{0, 0}, Qt::Key_Right},  {{0, 5}, Qt::Key_Right},  {{0, 9}, Qt::Key_Right},
      {{0, 15}, Qt::Key_Right}, {{0, 25}, Qt::Key_Right}, {{0, 34}, Qt::Key_Right},
      {{1, 4}, Qt::Key_Right},  {{1, 6}, Qt::Key_Right},  {{1, 9}, Qt::Key_Right},
      {{2, 0}, Qt::Key_Right},  {{3, 0}, Qt::Key_Right},  {{3, 10}, Qt::Key_Right},
      {{3, 16}, Qt::Key_Right}, {{4, 1}, Qt::Key_Right},  {{0, 9}, Qt::Key_Left},
      {{0, 10}, Qt::Key_Left},  {{0, 31}, Qt::Key_Left},  {{0, 2}, Qt::Key_Left},
      {{1, 0}, Qt::Key_Left},   {{1, 7}, Qt::Key_Left},   {{3, 0}, Qt::Key_Left},
      {{3, 3}, Qt::Key_Left},   {{3, 22}, Qt::Key_Left},  {{0, 0}, Qt::Key_Left},
  };
  for (const auto& [from, key] : words) {
    rows.push_back({"a word " + std::string(key == Qt::Key_Right ? "right" : "left") + " from " +
                        testing::PrintToString(from),
                    from,
                    {Key(key, kCtrl), Key(key, kCtrlShift), Key(key, kCtrlShift)}});
  }
  return rows;
}

TEST(LogCaret, MovesAndSelectsAsAReadOnlyPlainTextEdit) {
  LogStore store;
  store.Append(kText);
  Reference reference;
  const ReferenceLayout layout(reference, store);
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.what);
    LogCaret caret(store);
    caret.MoveTo(ReferenceLayout::OffsetOf(store, row.start), false);
    reference.Start(row.start);
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      Apply(caret, store, layout, row.steps[i]);
      reference.Apply(row.steps[i]);
      EXPECT_EQ(ReferenceLayout::PlaceOf(store, caret.Position()), reference.Caret());
      EXPECT_EQ(ReferenceLayout::PlaceOf(store, caret.Anchor()), reference.Anchor());
      EXPECT_EQ(QString::fromStdString(caret.SelectedText()).remove(QLatin1Char('\r')),
                reference.Selected());
    }
  }
}

// Offsets from the mouse or assistive technology may fall anywhere; the caret
// stands only where a character starts, never inside a line break.
TEST(LogCaret, StandsOnlyBetweenCharacters) {
  LogStore store;
  store.Append(kText);
  LogCaret caret(store);
  const std::uint64_t pair = kText.find("\U0001F600");
  const std::uint64_t cjk = kText.find("径");
  const std::uint64_t firstBreak = kText.find("\r\n");
  struct Case {
    std::uint64_t offset;
    std::uint64_t caret;
  };
  const Case cases[] = {
      {cjk + 1, cjk},
      {cjk + 2, cjk},
      {pair + 3, pair},
      {firstBreak + 1, firstBreak},
      {kText.size() + 5, kText.size()},
  };
  for (const Case& c : cases) {
    caret.MoveTo(c.offset, false);
    EXPECT_EQ(caret.Position(), c.caret) << c.offset;
    EXPECT_EQ(caret.Anchor(), c.caret) << c.offset;
  }
}

}  // namespace
}  // namespace shellwatch_test
