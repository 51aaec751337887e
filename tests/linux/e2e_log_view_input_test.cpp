// The log view as a person uses it with keys and mouse, through real events on
// the program's window: the primary selection, moves by words and to the ends,
// double and triple clicks, and the find bar (Ctrl+F, typing, F3, Escape).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "linux/log_view/find_bar.h"
#include "linux/log_view/log_search.h"
#include "running_program.h"

namespace shellwatch_test {
namespace {

using linux_backend::FormWindow;
using linux_backend::LogView;

// Where the text starts in the view: its left margin.
constexpr int kTextLeft = 3;

// A place in the text as a person sees it: a line and a column in UTF-16 units.
struct Place {
  int line;
  int column;
  bool operator==(const Place&) const = default;
};

void PrintTo(const Place& p, std::ostream* out) { *out << "(" << p.line << "," << p.column << ")"; }

// Types text into a widget a character at a time, as a keyboard (or an input
// method) delivers it; QTest::keyClicks only knows Latin-1.
void Type(QWidget* widget, const std::string& utf8) {
  for (const QChar c : QString::fromStdString(utf8)) {
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

class ViewInput : public ::testing::Test {
 protected:
  void SetUp() override {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    view.setFocus();
    ASSERT_TRUE(WaitUntil([&] { return view.hasFocus(); }));
  }

  // Replaces the log with text, the caret at its start and the view at the top.
  void Show(const std::string& text) {
    window.SetText(text);
    RunEventsFor(std::chrono::milliseconds(30));
  }

  QString LineText(int line) const {
    const std::string_view bytes = view.Store().Line(static_cast<std::size_t>(line));
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  std::uint64_t Offset(Place p) const {
    return view.Store().LineStart(static_cast<std::size_t>(p.line)) +
           static_cast<std::uint64_t>(LineText(p.line).left(p.column).toUtf8().size());
  }
  Place PlaceOf(std::uint64_t offset) const {
    const std::size_t line = view.Store().LineOf(offset);
    const std::string prefix = view.Store().Slice(view.Store().LineStart(line), offset);
    return {static_cast<int>(line), static_cast<int>(QString::fromUtf8(prefix).size())};
  }
  // A point inside the first half of the character at p, so that a click puts
  // the caret before it; the view is scrolled to the top and the left.
  QPoint PointAt(Place p) const {
    const QFontMetrics metrics(view.font());
    const int x = kTextLeft + metrics.horizontalAdvance(LineText(p.line).left(p.column)) + 1;
    const int lineHeight = metrics.lineSpacing();
    return {x, (p.line - view.FirstVisibleLine()) * lineHeight + lineHeight / 2};
  }
  std::string Selected() const { return view.SelectedText(); }

  TempFolder home;
  RunningProgram program{home.Path()};
  FormWindow& window = program.App().Window();
  LogView& view = Text1(window);
};

const std::string kWords =
    "路径: /home/user/季度报告-2026.docx  end\r\n"
    "ab  cd.ef\r\n"
    "\r\n"
    "x";

TEST_F(ViewInput, SelectionsBecomeThePrimarySelection) {
  QClipboard* clipboard = QApplication::clipboard();
  if (!clipboard->supportsSelection()) {
    GTEST_SKIP() << "the platform '" << QGuiApplication::platformName().toStdString()
                 << "' has no primary selection; run under X (QT_QPA_PLATFORM=xcb xvfb-run)";
  }
  Show(kWords);
  QWidget* viewport = view.viewport();
  struct Case {
    const char* what;
    std::function<void()> select;
    std::string expected;
  };
  const Case cases[] = {
      {"a mouse drag",
       [&] {
         QTest::mousePress(viewport, Qt::LeftButton, {}, PointAt({0, 5}));
         QTest::mouseMove(viewport, PointAt({1, 2}));
         QTest::mouseRelease(viewport, Qt::LeftButton, {}, PointAt({1, 2}));
       },
       "home/user/季度报告-2026.docx  end\r\nab"},
      {"Shift with arrows and words",
       [&] {
         view.SetCaret(Offset({1, 0}));
         QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
         QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
       },
       "ab  "},
      {"Shift with End", [&] { QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier); },
       "ab  cd.ef"},
      {"a double click",
       [&] {
         const QPoint at = PointAt({0, 16});
         QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
         QTest::mousePress(viewport, Qt::LeftButton, {}, at);
         QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
         QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
       },
       "季度报告"},
      {"Ctrl+A", [&] { QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier); }, kWords},
      {"SelectAll, as the context menu's 全选 calls it", [&] { view.SelectAll(); }, kWords},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clipboard->setText(QStringLiteral("before"), QClipboard::Selection);
    c.select();
    EXPECT_EQ(Selected(), c.expected);
    EXPECT_EQ(clipboard->text(QClipboard::Selection).toStdString(), c.expected);
    // Ctrl+C still fills the clipboard, and only that.
    clipboard->setText(QStringLiteral("before"), QClipboard::Clipboard);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard).toStdString(), c.expected);
  }
  // A click that selects nothing leaves the primary selection alone.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, PointAt({1, 1}));
  EXPECT_EQ(clipboard->text(QClipboard::Selection).toStdString(), kWords);
}

// The keys reach the caret with their modifiers: Ctrl for words and the ends of
// the text, Shift to select, up and down by the view's own layout. What each
// move does is LogCaret's, tested against a QPlainTextEdit (log_caret_test.cpp).
TEST_F(ViewInput, KeysMoveTheCaretWithTheirModifiers) {
  Show(kWords);
  struct Case {
    Place from;
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    Place caret;
    std::string selected;
  };
  const Case cases[] = {
      {{0, 5}, {{Qt::Key_Right, Qt::ControlModifier}}, {0, 9}, ""},
      {{0, 31}, {{Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier}}, {0, 25}, "docx  "},
      {{1, 2}, {{Qt::Key_Home, Qt::ControlModifier}}, {0, 0}, ""},
      {{1, 2},
       {{Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier}},
       {3, 1},
       kWords.substr(kWords.find("  cd"))},
      {{1, 4}, {{Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_End, {}}}, {1, 9}, ""},
      // Down to a short line and up again: the column is kept.
      {{0, 30}, {{Qt::Key_Down, {}}}, {1, 9}, ""},
      {{0, 30}, {{Qt::Key_Down, {}}, {Qt::Key_Up, {}}}, {0, 30}, ""},
      {{0, 30}, {{Qt::Key_Down, Qt::ShiftModifier}}, {1, 9}, kWords.substr(Offset({0, 30}), 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.from) + " to " + testing::PrintToString(c.caret));
    view.SetCaret(Offset(c.from));
    for (const auto& [key, modifiers] : c.keys) QTest::keyClick(&view, key, modifiers);
    EXPECT_EQ(PlaceOf(view.Caret()), c.caret);
    EXPECT_EQ(Selected(), c.selected);
  }
}

// The clicks as the window system delivers them: a press soon after a double
// click, near it, is a triple click; a fourth click, or one later, is a click.
TEST_F(ViewInput, DoubleClickSelectsAWordAndTripleClickTheLine) {
  Show(kWords);
  QWidget* viewport = view.viewport();
  struct Case {
    Place at;
    std::string word;
    std::string line;  // with its break
  };
  // Which word and which line: LogCaret's, tested with QPlainTextEdit's clicks.
  const Case cases[] = {
      {{0, 16}, "季度报告", "路径: /home/user/季度报告-2026.docx  end\r\n"},
      {{3, 0}, "x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const QPoint at = PointAt(c.at);
    // As the window system delivers a double click: press, release, press and
    // double click, release; then a third click.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    EXPECT_EQ(Selected(), c.word);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    EXPECT_EQ(Selected(), c.line);
    // A fourth click is a click again.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    EXPECT_EQ(Selected(), "");
    // Far away in time, a click after a double click only places the caret.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    RunEventsFor(std::chrono::milliseconds(QApplication::doubleClickInterval() + 50));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    EXPECT_EQ(Selected(), "");
  }
}

// The find bar and its parts, by the names the bar gives them.
struct Bar {
  explicit Bar(FormWindow& window)
      : bar(window.findChild<linux_backend::FindBar*>(QStringLiteral("findBar"))),
        field(window.findChild<QLineEdit*>(QStringLiteral("findField"))),
        matchCase(window.findChild<QCheckBox*>(QStringLiteral("findMatchCase"))),
        status(window.findChild<QLabel*>(QStringLiteral("findStatus"))) {
    if (!bar || !field || !matchCase || !status) throw std::logic_error("no find bar");
  }
  std::string Status() const { return status->text().toStdString(); }
  bool NotFoundShown() const {
    const QColor base = field->palette().color(QPalette::Base);
    return base.red() > 200 && base.green() < 180 && base.blue() < 180;
  }
  linux_backend::FindBar* bar;
  QLineEdit* field;
  QCheckBox* matchCase;
  QLabel* status;
};

TEST_F(ViewInput, CtrlFOpensTheFindBarBelowTheViewAndEscapeRestoresTheLayout) {
  Show(kWords);
  Bar find(window);
  QWidget* client = window.centralWidget();
  const QRect designed = view.geometry();
  ASSERT_EQ(designed, client->rect());
  const QImage before = window.grab().toImage();
  EXPECT_TRUE(find.bar->isHidden());

  QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(find.bar->isVisible());
  EXPECT_TRUE(find.field->hasFocus());
  const QRect bar = find.bar->geometry();
  EXPECT_GT(bar.height(), 0);
  EXPECT_EQ(bar.bottom(), client->rect().bottom());
  EXPECT_EQ(bar.left(), 0);
  EXPECT_EQ(bar.width(), client->width());
  EXPECT_EQ(view.geometry(), QRect(0, 0, client->width(), client->height() - bar.height()));

  // The window resized with the bar open: the bar stays along the bottom.
  window.resize(window.width() + 40, window.height() + 60);
  ASSERT_TRUE(WaitUntil([&] { return find.bar->geometry().bottom() == client->rect().bottom(); }));
  EXPECT_EQ(find.bar->width(), client->width());
  EXPECT_EQ(view.geometry(), QRect(0, 0, client->width(), client->height() - bar.height()));
  window.resize(window.width() - 40, window.height() - 60);
  ASSERT_TRUE(WaitUntil([&] { return client->rect() == designed; }));

  Type(find.field, "ab");
  EXPECT_EQ(Selected(), "ab");
  QTest::keyClick(find.field, Qt::Key_Escape);
  EXPECT_TRUE(find.bar->isHidden());
  EXPECT_TRUE(view.hasFocus());
  EXPECT_EQ(view.geometry(), designed);
  // The match stays selected, to copy; with the caret back where it was, the
  // window is the same to the pixel.
  EXPECT_EQ(Selected(), "ab");
  view.SetCaret(0);
  EXPECT_TRUE(WaitUntil([&] { return window.grab().toImage() == before; }));
}

const std::string kFind =
    "first Alpha line\r\n"
    "second alpha line\r\n"
    "third ALPHA line\r\n"
    "fourth: Éclair, 季度报告, Straße\r\n";

TEST_F(ViewInput, TypingFindsFromTheCaretAndF3StepsBothWaysWrapping) {
  Show(kFind);
  Bar find(window);
  view.SetCaret(Offset({1, 0}));
  QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
  // Each letter finds from where the match starts, so the match grows in place.
  Type(find.field, "al");
  EXPECT_EQ(view.Selection().first, Offset({1, 7}));
  EXPECT_EQ(Selected(), "al");
  Type(find.field, "pha");
  EXPECT_EQ(view.Selection().first, Offset({1, 7}));
  EXPECT_EQ(Selected(), "alpha");
  EXPECT_EQ(find.Status(), "");

  struct Step {
    const char* keys;
    std::function<void()> press;
    Place match;
    std::string status;
  };
  const auto key = [&](QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = {}) {
    return [=] { QTest::keyClick(w, k, m); };
  };
  const Step steps[] = {
      {"F3", key(find.field, Qt::Key_F3), {2, 6}, ""},
      {"F3 at the last", key(find.field, Qt::Key_F3), {0, 6}, "已到末尾，从开头继续"},
      {"Enter", key(find.field, Qt::Key_Return), {1, 7}, ""},
      {"Shift+Enter", key(find.field, Qt::Key_Return, Qt::ShiftModifier), {0, 6}, ""},
      {"Shift+F3 at the first",
       key(find.field, Qt::Key_F3, Qt::ShiftModifier),
       {2, 6},
       "已到开头，从末尾继续"},
      {"F3 in the view", key(&view, Qt::Key_F3), {0, 6}, "已到末尾，从开头继续"},
      {"Shift+F3 in the view",
       key(&view, Qt::Key_F3, Qt::ShiftModifier),
       {2, 6},
       "已到开头，从末尾继续"},
      {"下一个",
       [&] {
         QTest::mouseClick(find.bar->findChild<QWidget*>(QStringLiteral("findNext")),
                           Qt::LeftButton);
       },
       {0, 6},
       "已到末尾，从开头继续"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.keys);
    s.press();
    EXPECT_EQ(PlaceOf(view.Selection().first), s.match);
    EXPECT_EQ(view.Caret(), view.Selection().second);
    EXPECT_EQ(QString::fromStdString(Selected()).toLower(), QStringLiteral("alpha"));
    EXPECT_EQ(find.Status(), s.status);
    EXPECT_FALSE(find.NotFoundShown());
    // A step leaves the field as typed: more letters add to the needle.
    EXPECT_EQ(find.field->text(), QStringLiteral("alpha"));
    EXPECT_FALSE(find.field->hasSelectedText());
  }
  // The match is the selection: Ctrl+C copies it.
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Alpha");
}

TEST_F(ViewInput, FindFoldsCaseUnlessAskedAndShowsWhenNothingMatches) {
  Show(kFind);
  Bar find(window);
  QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
  struct Case {
    const char* typed;
    bool matchCase;
    std::string found;  // "" for none
    Place at;
  };
  const Case cases[] = {
      {"ALPHA", false, "Alpha", {0, 6}},
      {"ALPHA", true, "ALPHA", {2, 6}},
      {"alpha", true, "alpha", {1, 7}},
      {"éCLAIR", false, "Éclair", {3, 8}},  // Latin letters beyond ASCII fold too
      {"éCLAIR", true, "", {}},
      {"STRASSE", false, "", {}},  // one letter for one: ß is not ss
      {"STRAßE", false, "Straße", {3, 22}},
      {"季度", false, "季度", {3, 16}},
      {"zzz", false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.matchCase ? " matching case" : ""));
    find.matchCase->setChecked(c.matchCase);
    find.field->clear();
    view.SetCaret(0);
    Type(find.field, c.typed);
    if (c.found.empty()) {
      EXPECT_EQ(find.Status(), "未找到");
      EXPECT_TRUE(find.NotFoundShown());
    } else {
      EXPECT_EQ(Selected(), c.found);
      EXPECT_EQ(PlaceOf(view.Selection().first), c.at);
      EXPECT_EQ(find.Status(), "");
      EXPECT_FALSE(find.NotFoundShown());
    }
  }
  // Ticking the box finds again at once.
  find.matchCase->setChecked(false);
  find.field->clear();
  view.SetCaret(0);
  Type(find.field, "alpha");
  EXPECT_EQ(Selected(), "Alpha");
  // On its box, at the left.
  QTest::mouseClick(find.matchCase, Qt::LeftButton, {},
                    QPoint(find.matchCase->height() / 2, find.matchCase->height() / 2));
  ASSERT_TRUE(find.matchCase->isChecked());
  EXPECT_EQ(Selected(), "alpha");
}

// Matches in a log of several search blocks: far from the caret, and across
// the edge of a block, going forward and going back.
TEST_F(ViewInput, FindsMatchesFarAwayAndAcrossTheEdgesOfSearchBlocks) {
  constexpr std::uint64_t kBlock = linux_backend::LogSearch::kBlockBytes;
  const std::string fillerLine = "filler 0123456789 nothing to see in this line at all\r\n";
  const auto filler = [&](std::uint64_t bytes) {
    std::string text;
    while (text.size() < bytes) text += fillerLine;
    text.resize(static_cast<std::size_t>(bytes));
    return text;
  };
  struct Case {
    const char* what;
    std::string typed;
    std::string stored;
    std::uint64_t at;     // where the match starts
    std::uint64_t after;  // bytes after its start, to the end of the log
    bool back;            // found by Shift+F3 from the match, wrapping from the end
  };
  const Case cases[] = {
      {"far from the caret", "needle", "NEEDLE", 3 * kBlock + 12345, 1000, false},
      {"across the first block's end", "needle", "Needle", kBlock - 3, 2 * kBlock, false},
      {"across it, decoded", "éclair", "Éclair", kBlock - 3, 2 * kBlock, false},
      {"across a block's start, going back", "needle", "needle", 2 * kBlock, 2 * kBlock + 3, true},
      {"across it going back, decoded", "éclair", "ÉCLAIR", 2 * kBlock, 2 * kBlock + 2, true},
  };
  Bar find(window);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = filler(c.at) + c.stored + filler(c.after - c.stored.size());
    Show(text);
    find.field->clear();
    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    Type(find.field, c.typed);
    EXPECT_EQ(view.Selection(), std::make_pair(c.at, c.at + c.stored.size()));
    if (c.back) {
      QTest::keyClick(find.field, Qt::Key_F3, Qt::ShiftModifier);
      EXPECT_EQ(view.Selection(), std::make_pair(c.at, c.at + c.stored.size()));
      EXPECT_EQ(find.Status(), "已到开头，从末尾继续");
    }
    // In sight, and the lines around it painted.
    const int line = static_cast<int>(view.Store().LineOf(c.at));
    EXPECT_GE(line, view.FirstVisibleLine());
    EXPECT_LT(line, view.FirstVisibleLine() + view.VisibleLineCount());
    QTest::keyClick(find.field, Qt::Key_Escape);
  }
}

}  // namespace
}  // namespace shellwatch_test
