// The log view Text1 as assistive technology reads it through Qt's accessibility
// API, in the running program: what it is, its text by offsets, lines and
// words (a read-only QPlainTextEdit with the same text is the reference), its
// caret and selection both ways, and the events that tell of new entries.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <memory>
#include <string>
#include <vector>

#include "linux/log_view/log_view.h"
#include "running_program.h"

namespace shellwatch_test {
namespace {

using linux_backend::LogView;

// Returns the interface Qt's accessibility framework holds for the object, which the caller must
// not delete. It throws std::logic_error when there is none or it has no text interface, so a test
// stops at the lookup instead of dereferencing null later.
QAccessibleInterface* Accessible(QObject* object) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
  if (accessible == nullptr || accessible->textInterface() == nullptr) {
    throw std::logic_error("no text interface");
  }
  return accessible;
}

// The text as a QString holds it: a line break is one "\n".
QString Expected(const std::string& utf8) {
  // The explicit size keeps any NUL byte. Only CRLF becomes one unit, and a lone CR stays as it
  // is: "a\r\nb" (4 bytes) gives "a\nb" (3 units), the count characterCount is compared with.
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))
      .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The view's bytes for a piece of that text.
std::string Bytes(const QString& text) {
  // Works on a copy, since replace changes the string it is called on. Turning every "\n" back
  // into CRLF gives the byte length of a UTF-16 prefix only for texts whose breaks are all CRLF,
  // as in the texts the caret checks use: "第\n" gives "第\r\n", 5 bytes.
  return QString(text).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toStdString();
}

// The model the view is compared with: the same text in a QPlainTextEdit that is never shown.
struct Reference {
  QPlainTextEdit edit;
  explicit Reference(const QString& text) {
    edit.setReadOnly(true);
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);  // a line is a line, as in the log
    edit.setPlainText(text);
  }
  // Queries again on each call; the interface returned is the one Qt keeps for the edit.
  QAccessibleTextInterface* Text() { return Accessible(&edit)->textInterface(); }
};

// Sends a press only, with no release, straight to the target and synchronously, whatever widget
// has focus; the view must act on the press.
void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(target, &press);
}

// The role and five state bits must match the read-only edit's, and the name must be fixed.
TEST(LogViewAccessible, IsANamedReadOnlyMultiLineTextAsAReadOnlyPlainTextEdit) {
  TempFolder home;
  RunningProgram program(home.Path());
  QAccessibleInterface* view = Accessible(&Text1(program.App().Window()));
  Reference reference(QStringLiteral("x"));
  QAccessibleInterface* edit = Accessible(&reference.edit);

  EXPECT_EQ(view->role(), edit->role());
  EXPECT_EQ(view->text(QAccessible::Name), QStringLiteral("日志"));
  const QAccessible::State state = view->state();
  const QAccessible::State expected = edit->state();
  struct Bit {
    const char* name;
    bool ours;
    bool theirs;
  };
  // Compared bit by bit, each named in the failure message, rather than as whole states, which
  // also hold bits that may differ between a view in a running window and an edit never shown.
  for (const Bit& bit :
       {Bit{"readOnly", state.readOnly != 0, expected.readOnly != 0},
        Bit{"editable", state.editable != 0, expected.editable != 0},
        Bit{"multiLine", state.multiLine != 0, expected.multiLine != 0},
        Bit{"focusable", state.focusable != 0, expected.focusable != 0},
        Bit{"selectableText", state.selectableText != 0, expected.selectableText != 0}}) {
    EXPECT_EQ(bit.ours, bit.theirs) << bit.name;
  }
  // Equal bits alone would pass if both were false, so the two that make it a read-only multi-line
  // text are asserted outright.
  EXPECT_TRUE(state.readOnly);
  EXPECT_TRUE(state.multiLine);
  // It exposes reading through TextInterface but no editing interface.
  EXPECT_NE(view->interface_cast(QAccessible::TextInterface), nullptr);
  EXPECT_EQ(view->interface_cast(QAccessible::EditableTextInterface), nullptr);
}

// Texts whose UTF-16 offsets and byte offsets part ways.
const std::vector<std::string> kTexts = {
    "ascii only\r\nsecond line\r\n",
    "========创建========\r\n文件名称: 季度报告.txt\r\n文件路径: /home/u/季度报告.txt\r\n"
    "操作时间: 2026/12/13 10:00:00\r\n",
    "文件名称: 😀𠀀 face.txt\r\n文件路径: /h/😀𠀀 face.txt\r\nlast line, open",
    "\r\n\r\nempty lines\r\n\r\n",
    "a lone \r inside, and a tab\t\\x80\r\n",
};

// Each text is set in turn on the same view, so SetText must replace what was there before.
TEST(LogViewAccessible, ReadsEveryRangeAndLineAsAPlainTextEditHoldsTheSameText) {
  TempFolder home;
  RunningProgram program(home.Path());
  LogView& view = Text1(program.App().Window());
  QAccessibleTextInterface* text = Accessible(&view)->textInterface();
  for (const std::string& utf8 : kTexts) {
    SCOPED_TRACE(utf8);
    view.SetText(utf8);
    const QString expected = Expected(utf8);
    Reference reference(expected);
    QAccessibleTextInterface* edit = reference.Text();
    // Counts are in UTF-16 units: 😀 and 𠀀 count two each, and a CJK character counts one, although
    // they take 4 and 3 bytes.
    ASSERT_EQ(text->characterCount(), expected.size());
    ASSERT_EQ(edit->characterCount(), expected.size());
    // Every pair a ≤ b, empty ranges and the end included; quadratic, but kTexts are short.
    for (int a = 0; a <= expected.size(); ++a) {
      for (int b = a; b <= expected.size(); ++b) {
        ASSERT_EQ(text->text(a, b), expected.mid(a, b - a)) << a << ".." << b;
      }
    }
    // A text edit breaks lines at a lone CR too, and lets a character start
    // between the halves of a surrogate pair.
    if (expected.contains(QLatin1Char('\r'))) continue;
    for (int offset = 0; offset <= expected.size(); ++offset) {
      if (offset < expected.size() && expected.at(offset).isLowSurrogate()) continue;
      // Word boundaries are checked in the next test, against fixed strings rather than the edit.
      for (const auto type : {QAccessible::LineBoundary, QAccessible::CharBoundary}) {
        // The outputs start at -1, so an implementation that never writes them fails the
        // comparison.
        int start = -1, end = -1, refStart = -1, refEnd = -1;
        const QString ours = text->textAtOffset(offset, type, &start, &end);
        const QString theirs = edit->textAtOffset(offset, type, &refStart, &refEnd);
        EXPECT_EQ(ours, theirs) << "at " << offset << " by " << type;
        EXPECT_EQ(start, refStart) << "at " << offset << " by " << type;
        EXPECT_EQ(end, refEnd) << "at " << offset << " by " << type;
      }
    }
  }
}

TEST(LogViewAccessible, StepsByLinesAndWordsBeforeAndAfterAnOffset) {
  TempFolder home;
  RunningProgram program(home.Path());
  LogView& view = Text1(program.App().Window());
  QAccessibleTextInterface* text = Accessible(&view)->textInterface();
  // Three CRLF lines: an emoji (a surrogate pair) in the first, ASCII words in a path in the
  // second.
  view.SetText("文件名称: 😀报告.txt\r\n文件路径: /home/u/report.txt\r\n操作时间: 10:00:00\r\n");
  // Offsets come from the view's own text read back, not from the literal.
  const QString all = Expected(view.Text());
  // The first unit of the second line; second - 1 is the "\n" that ends the first line.
  const int second = static_cast<int>(all.indexOf(QStringLiteral("文件路径")));
  const int report = static_cast<int>(all.indexOf(QStringLiteral("report.txt")));
  struct Case {
    const char* what;
    int offset;
    QAccessible::TextBoundaryType type;
    int direction;  // -1 before, 0 at, 1 after
    QString expected;
  };
  // "from a line's end": the break belongs to the line it ends, so from second - 1 the line after
  // is the second line. Before the first line the result is a null QString.
  const std::vector<Case> cases = {
      {"the line at a line's middle", second + 3, QAccessible::LineBoundary, 0,
       QStringLiteral("文件路径: /home/u/report.txt")},
      {"the line before", second + 3, QAccessible::LineBoundary, -1,
       QStringLiteral("文件名称: 😀报告.txt")},
      {"the line after", second + 3, QAccessible::LineBoundary, 1,
       QStringLiteral("操作时间: 10:00:00")},
      {"the line after, from a line's end", second - 1, QAccessible::LineBoundary, 1,
       QStringLiteral("文件路径: /home/u/report.txt")},
      {"nothing before the first line", 2, QAccessible::LineBoundary, -1, QString()},
      {"the word at an offset inside it", report + 2, QAccessible::WordBoundary, 0,
       QStringLiteral("report")},
      {"the word before it", report, QAccessible::WordBoundary, -1, QStringLiteral("/")},
      {"a surrogate pair is one character", static_cast<int>(all.indexOf(QChar(0xD83D))),
       QAccessible::CharBoundary, 0, QStringLiteral("😀")},
      {"a break is one character", second - 1, QAccessible::CharBoundary, 0, QStringLiteral("\n")},
  };
  for (const Case& c : cases) {
    int start = -1, end = -1;
    const QString got = c.direction < 0   ? text->textBeforeOffset(c.offset, c.type, &start, &end)
                        : c.direction > 0 ? text->textAfterOffset(c.offset, c.type, &start, &end)
                                          : text->textAtOffset(c.offset, c.type, &start, &end);
    EXPECT_EQ(got, c.expected) << c.what;
    // The reported start and end must bound the returned text exactly, which checks the offsets
    // apart from the expected strings.
    EXPECT_EQ(got, all.mid(start, end - start)) << c.what << ": its offsets";
  }
}

TEST(LogViewAccessible, CaretAndSelectionRoundTripBothWays) {
  TempFolder home;
  RunningProgram program(home.Path());
  LogView& view = Text1(program.App().Window());
  QAccessibleTextInterface* text = Accessible(&view)->textInterface();
  view.SetText("第一行 😀 one\r\n文件名称: 季度报告.txt\r\nthird\r\n");
  const QString all = Expected(view.Text());
  const int name = static_cast<int>(all.indexOf(QStringLiteral("季度报告")));

  // Through the interface, onto the view.
  struct Range {
    int from;
    int to;
  };
  // The second range is reversed, so the caret stands before the anchor. 0..9 crosses the emoji
  // (units 4 and 5) and ends after "on". The last range spans a break.
  for (const Range r : {Range{name, name + 4}, Range{name + 4, name}, Range{0, 9},
                        Range{2, static_cast<int>(all.indexOf(QStringLiteral("third")))}}) {
    text->setSelection(0, r.from, r.to);
    // The selection is reported in order while the caret stays at r.to. For to = 9, "第一行 😀 on" is
    // 9 + 1 + 4 + 1 + 2 = 17 bytes.
    const auto [from, to] = std::minmax(r.from, r.to);
    EXPECT_EQ(view.SelectedText(), Bytes(all.mid(from, to - from))) << r.from << ".." << r.to;
    EXPECT_EQ(view.Caret(), Bytes(all.left(r.to)).size());
    EXPECT_EQ(text->selectionCount(), 1);
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(start, from);
    EXPECT_EQ(end, to);
    EXPECT_EQ(text->cursorPosition(), r.to);
  }
  text->removeSelection(0);
  EXPECT_EQ(text->selectionCount(), 0);
  EXPECT_EQ(view.SelectedText(), "");
  // The offsets are 4 before the emoji, 6 after it, 7 at "one", inside the CJK name, and the end.
  // Offset 5, between the halves, is left out.
  for (const int offset : {0, 4, 6, 7, name + 2, static_cast<int>(all.size())}) {
    text->setCursorPosition(offset);
    EXPECT_EQ(view.Caret(), Bytes(all.left(offset)).size()) << offset;
    EXPECT_EQ(text->cursorPosition(), offset);
  }

  // By keys, read through the interface: the second line selected from its end.
  Key(&view, Qt::Key_Home, Qt::ControlModifier);
  Key(&view, Qt::Key_Down);
  Key(&view, Qt::Key_End);
  // Shift+Home from the line's end: the caret moves to the line's start and the anchor stays at
  // its end, yet the selection is reported low to high.
  Key(&view, Qt::Key_Home, Qt::ShiftModifier);
  const int second = static_cast<int>(all.indexOf(QStringLiteral("文件名称")));
  const int secondEnd = static_cast<int>(all.indexOf(QLatin1Char('\n'), second));
  EXPECT_EQ(text->cursorPosition(), second);
  ASSERT_EQ(text->selectionCount(), 1);
  int start = -1, end = -1;
  text->selection(0, &start, &end);
  EXPECT_EQ(start, second);
  EXPECT_EQ(end, secondEnd);
  // Right without Shift drops the selection. The caret is then only checked to agree in units and
  // bytes, not to be at a fixed place.
  Key(&view, Qt::Key_Right);
  EXPECT_EQ(text->selectionCount(), 0);
  EXPECT_EQ(Bytes(all.left(text->cursorPosition())).size(), view.Caret());
}

// characterRect and offsetAtPoint work in global screen coordinates, so sight is the viewport
// mapped to global.
TEST(LogViewAccessible, FindsCharactersOnTheScreenAndScrollsToThemWithoutMovingTheCaret) {
  TempFolder home;
  RunningProgram program(home.Path());
  LogView& view = Text1(program.App().Window());
  QAccessibleTextInterface* text = Accessible(&view)->textInterface();
  std::string lines;
  for (int i = 0; i < 300; ++i)
    lines += "第" + std::to_string(i) + "行 line " + std::to_string(i) + "\r\n";
  view.SetText(lines);
  // A scroll range means the 300 lines are laid out and overflow the viewport, so boxes read
  // afterwards are settled.
  ASSERT_TRUE(WaitUntil([&] { return view.verticalScrollBar()->maximum() > 0; }));
  const QString all = Expected(lines);
  const QRect sight(view.viewport()->mapToGlobal(QPoint(0, 0)), view.viewport()->size());

  // A character's box and the offset at its middle agree, wide or narrow.
  const int second = static_cast<int>(all.indexOf(QStringLiteral("第1行")));
  // Offsets 0 and 2 are wide CJK characters, 1 is a digit, and 4 and 5 are Latin letters; second
  // is the first unit of the next line.
  for (const int offset : {0, 1, 2, 4, 5, second, second + 3}) {
    const QRect box = text->characterRect(offset);
    EXPECT_TRUE(sight.contains(box.center())) << offset;
    // The left edge, the middle and the inclusive right pixel of each box must all map back to the
    // same offset.
    for (const int x : {box.left(), box.left() + box.width() / 2, box.right()}) {
      EXPECT_EQ(text->offsetAtPoint(QPoint(x, box.center().y())), offset) << offset << " x " << x;
    }
  }
  EXPECT_GT(text->characterRect(0).width(), text->characterRect(5).width());  // 第 and l
  // QRect's bottom is top + height - 1, so the lines are stacked with no gap between them.
  EXPECT_EQ(text->characterRect(second).top(), text->characterRect(0).bottom() + 1);
  // A point above and left of the viewport is no character: -1.
  EXPECT_EQ(text->offsetAtPoint(sight.topLeft() - QPoint(5, 5)), -1);

  // A line far below is brought into sight; the caret stays where it was.
  const int caret = text->cursorPosition();
  const int far = static_cast<int>(all.indexOf(QStringLiteral("第250行")));
  // Without this precondition the check after scrolling would prove nothing.
  ASSERT_FALSE(sight.contains(text->characterRect(far).center()));
  text->scrollToSubstring(far, far + 5);
  EXPECT_TRUE(sight.contains(text->characterRect(far).center()));
  EXPECT_TRUE(sight.contains(text->characterRect(far + 5).center()));
  EXPECT_EQ(text->offsetAtPoint(text->characterRect(far + 1).center()), far + 1);
  EXPECT_LE(view.FirstVisibleLine(), 250);
  EXPECT_GT(view.FirstVisibleLine() + view.VisibleLineCount(), 250);
  EXPECT_EQ(text->cursorPosition(), caret);
}

// The events the view sends, as a test-installed update handler sees them.
struct Heard {
  QAccessible::Event type;
  // Left at -1 or empty for event types that do not carry the field.
  int position = -1;
  QString text;
  QString removed;
  int selectionStart = -1;
  int selectionEnd = -1;
};
// Globals because QAccessible::UpdateHandler is a plain function pointer and cannot capture.
// Listening sets and clears them.
std::vector<Heard>* heard = nullptr;
QObject* listenedTo = nullptr;

// Keeps events for the one object only. The event type decides which subclass the static_cast
// assumes. Events of other types are dropped, so Last only ever finds these four.
void Listen(QAccessibleEvent* event) {
  if (heard == nullptr || event->object() != listenedTo) return;
  Heard h;
  h.type = event->type();
  switch (event->type()) {
    case QAccessible::TextInserted: {
      auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
      h.position = e->changePosition();
      h.text = e->textInserted();
      break;
    }
    case QAccessible::TextUpdated: {
      auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
      h.position = e->changePosition();
      h.text = e->textInserted();
      h.removed = e->textRemoved();
      break;
    }
    case QAccessible::TextCaretMoved:
      h.position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
      break;
    case QAccessible::TextSelectionChanged: {
      auto* e = static_cast<QAccessibleTextSelectionEvent*>(event);
      h.selectionStart = e->selectionStart();
      h.selectionEnd = e->selectionEnd();
      h.position = e->cursorPosition();
      break;
    }
    default:
      return;
  }
  heard->push_back(h);
}

// An assistive technology listening for the time of a test.
class Listening {
 public:
  // installUpdateHandler returns the handler it replaces, which the destructor puts back. With
  // shared globals, only one Listening may live at a time.
  explicit Listening(QObject* object) {
    heard = &events;
    listenedTo = object;
    previous_ = QAccessible::installUpdateHandler(&Listen);
  }
  ~Listening() {
    QAccessible::installUpdateHandler(previous_);
    heard = nullptr;
    listenedTo = nullptr;
  }
  // Scans from the newest, so it finds the latest event of the type. The pointer dangles once
  // events grows or is cleared.
  const Heard* Last(QAccessible::Event type) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->type == type) return &*it;
    }
    return nullptr;
  }
  std::vector<Heard> events;

 private:
  QAccessible::UpdateHandler previous_;
};

// Qt sends accessibility events only while an assistive technology is active,
// which takes a platform with an accessibility bridge: ctest runs these under
// atspi_session.sh (linux_log_view_accessible_events).
TEST(LogViewAccessibleEvents, TellOfEachEntryWhereItLandsAndOfTheCaretAndSelection) {
  TempFolder home;
  RunningProgram program(home.Path());
  LogView& view = Text1(program.App().Window());
  // The offscreen platform has no bridge; elsewhere it waits up to five seconds for an assistive
  // technology.
  if (QGuiApplication::platformName() == QStringLiteral("offscreen") ||
      !WaitUntil([] { return QAccessible::isActive(); }, std::chrono::seconds(5))) {
    GTEST_SKIP() << "no assistive technology is active on the platform "
                 << QGuiApplication::platformName().toStdString()
                 << " (run it under tests/linux/atspi_session.sh)";
  }
  // Installed only after the skip, so a skipped test leaves no handler behind.
  Listening listening(&view);
  QAccessibleTextInterface* text = Accessible(&view)->textInterface();

  // The names hold CJK and a surrogate pair, so unit and byte offsets part ways in the entry.
  for (const std::string name : {"季度报告.txt", "😀 face.txt"}) {
    const int before = text->characterCount();
    listening.events.clear();
    MakeEmptyFile(home / name);
    // Waits for the caret event, which comes last, so the insertion is in by then.
    ASSERT_TRUE(WaitUntil([&] { return listening.Last(QAccessible::TextCaretMoved) != nullptr; }));
    const Heard* inserted = listening.Last(QAccessible::TextInserted);
    ASSERT_NE(inserted, nullptr) << name;
    EXPECT_EQ(inserted->position, before);
    // The whole entry arrives as one insertion at the old end, holding exactly the new text.
    EXPECT_EQ(before + inserted->text.size(), text->characterCount());
    EXPECT_EQ(inserted->text, text->text(before, text->characterCount()));
    EXPECT_TRUE(
        inserted->text.contains(QStringLiteral("文件名称: ") + QString::fromStdString(name)))
        << inserted->text.toStdString();
    // The caret at the end, told after the text that put it there.
    EXPECT_EQ(listening.Last(QAccessible::TextCaretMoved)->position, text->characterCount());
    // The first event heard for each entry is the insertion, before any caret move.
    EXPECT_EQ(listening.events.front().type, QAccessible::TextInserted);
  }

  // A selection set through the interface is told back when it reaches the screen.
  listening.events.clear();
  // The events come once the selection reaches the screen, hence the waits.
  text->setSelection(0, 3, 10);
  ASSERT_TRUE(
      WaitUntil([&] { return listening.Last(QAccessible::TextSelectionChanged) != nullptr; }));
  const Heard* selected = listening.Last(QAccessible::TextSelectionChanged);
  EXPECT_EQ(selected->selectionStart, 3);
  EXPECT_EQ(selected->selectionEnd, 10);
  ASSERT_TRUE(WaitUntil([&] { return listening.Last(QAccessible::TextCaretMoved) != nullptr; }));
  // The caret stands at the selection's second offset, 10.
  EXPECT_EQ(listening.Last(QAccessible::TextCaretMoved)->position, 10);

  // A CR that ended the text becomes a line break when its LF comes.
  listening.events.clear();
  const int before = text->characterCount();
  // The trailing CR first counts as a character of its own. The events are read without waiting,
  // so the update must be sent within AppendText.
  view.AppendText("half a break\r");
  view.AppendText("\nnext");
  const Heard* updated = listening.Last(QAccessible::TextUpdated);
  ASSERT_NE(updated, nullptr);
  EXPECT_EQ(updated->removed, QStringLiteral("\r"));
  EXPECT_EQ(updated->text, QStringLiteral("\nnext"));
  // "half a break\r" plus "\nnext" ends up as "half a break\nnext": the CR and LF merge into one
  // unit.
  EXPECT_EQ(text->characterCount(), before + QStringLiteral("half a break\nnext").size());
  EXPECT_EQ(text->text(before, text->characterCount()), QStringLiteral("half a break\nnext"));
}

TEST(LogViewAccessible, FindsOffsetsDeepInALongLog) {
  TempFolder home;
  RunningProgram program(home.Path());
  LogView& view = Text1(program.App().Window());
  QAccessibleTextInterface* text = Accessible(&view)->textInterface();
  // Lines of every length in characters of one to four bytes (and lone CRs),
  // appended in pieces that end anywhere, with reads between the appends.
  const std::vector<std::string> pieces = {"a", "名", "😀", "é", " ", "\r", "\r\n"};
  std::string all = view.Text();
  std::uint32_t seed = 7;
  for (int round = 0; round < 40; ++round) {
    std::string chunk;
    for (int i = 0; i < 20000; ++i) {
      // Unsigned arithmetic wraps, so every run builds the same text; the bits from 16 up choose
      // the piece.
      seed = seed * 1103515245 + 12345;
      chunk += pieces[(seed >> 16) % pieces.size()];
    }
    view.AppendText(chunk);
    all += chunk;
    // Every eighth round the count is read between appends, while the text is still growing.
    if (round % 8 == 0) {
      EXPECT_EQ(text->characterCount(), Expected(all).size());
    }
  }
  const QString expected = Expected(all);
  // About one piece in seven is "\r\n", so 800000 pieces make roughly 114000 lines.
  ASSERT_GT(view.Store().LineCount(), 100000u);
  ASSERT_EQ(text->characterCount(), expected.size());
  // The start, a third, just past half, near the end, and the last unit.
  for (const qsizetype at : {qsizetype{0}, expected.size() / 3, expected.size() / 2 + 1,
                             expected.size() - 40, expected.size() - 1}) {
    const int offset = static_cast<int>(at);
    EXPECT_EQ(text->text(offset, offset + 30), expected.mid(offset, 30)) << offset;
    int start = -1, end = -1;
    const QString line = text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
    // The line starts after the last "\n" before at, or at 0.
    const qsizetype lineStart = at == 0 ? 0 : expected.lastIndexOf(QLatin1Char('\n'), at - 1) + 1;
    qsizetype lineEnd = expected.indexOf(QLatin1Char('\n'), at);
    if (lineEnd < 0) lineEnd = expected.size();
    // A "\n" at at belongs to the line it ends, and the line's end excludes it. A lone CR never
    // ends a line here.
    if (expected.at(at) == QLatin1Char('\n')) lineEnd = at;
    EXPECT_EQ(start, lineStart) << offset;
    EXPECT_EQ(end, lineEnd) << offset;
    EXPECT_EQ(line, expected.mid(lineStart, lineEnd - lineStart)) << offset;
    if (expected.at(at).isLowSurrogate()) continue;  // the caret never stands there
    // The caret set by unit offset must land at the byte length of the text before it.
    text->setCursorPosition(offset);
    EXPECT_EQ(view.Caret(), Bytes(expected.left(at)).size()) << offset;
    EXPECT_EQ(text->cursorPosition(), offset);
  }
}

}  // namespace
}  // namespace shellwatch_test
