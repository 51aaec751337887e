// The matches of a search marked in the log view are the ones the find bar's
// search (LogSearch) finds, each from the end of the one before, painted under
// exactly their characters: case folded beyond ASCII (É for é, the Kelvin sign
// for k, ẞ for ß), after and within characters of two UTF-16 units.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "linux/log_view/log_search.h"
#include "linux/log_view/log_view.h"

namespace {

using linux_backend::LogSearch;
using linux_backend::LogView;
using linux_backend::TextMatch;

// The soft yellow the view marks matches with.
const QColor kMark(255, 226, 110);

const std::string kText =
    "Éclair éCLAIR eclair ÉCLAIR\r\n"
    "\U0001F600éclair \U0001F600 Éclair\r\n"
    "Kelvin \u212Aelvin kelvin\r\n"
    "straße STRASSE STRA\u1E9EE\r\n"
    "aaaaa";

// A match as a person sees it: its line and its columns in UTF-16 units.
struct Mark {
  int line;
  int from;
  int to;
  bool operator<(const Mark& o) const {
    return std::tie(line, from, to) < std::tie(o.line, o.from, o.to);
  }
  bool operator==(const Mark&) const = default;
};

void PrintTo(const Mark& m, std::ostream* out) {
  *out << "line " << m.line << " [" << m.from << "," << m.to << ")";
}

std::uint64_t OffsetOf(const LogView& view, int line, int column) {
  const std::string_view bytes = view.Store().Line(static_cast<std::size_t>(line));
  const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return view.Store().LineStart(static_cast<std::size_t>(line)) +
         static_cast<std::uint64_t>(text.left(column).toUtf8().size());
}

int ColumnOf(const LogView& view, std::uint64_t offset) {
  const std::size_t line = view.Store().LineOf(offset);
  return static_cast<int>(
      QString::fromStdString(view.Store().Slice(view.Store().LineStart(line), offset)).size());
}

// The columns of the viewport where a line shows the mark's colour.
std::set<int> MarkedColumns(const QImage& image, int top, int height) {
  std::set<int> columns;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = top; y < top + height; ++y) {
      if (image.pixelColor(x, y) == kMark) {
        columns.insert(x);
        break;
      }
    }
  }
  return columns;
}

TEST(LogViewMarks, AreTheFindBarsMatchesUnderTheirCharacters) {
  LogView view;
  view.resize(600, 200);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.SetText(kText);
  view.SetCaret(view.TextLength());  // the caret's line, painted over a mark, after them all
  struct Case {
    const char* needle;
    Qt::CaseSensitivity sensitivity;
    std::vector<Mark> marks;
  };
  const Case cases[] = {
      {"éclair", Qt::CaseInsensitive, {{0, 0, 6}, {0, 7, 13}, {0, 21, 27}, {1, 2, 8}, {1, 12, 18}}},
      {"éclair", Qt::CaseSensitive, {{1, 2, 8}}},
      {"\U0001F600É", Qt::CaseInsensitive, {{1, 0, 3}}},
      {"KELVIN", Qt::CaseInsensitive, {{2, 0, 6}, {2, 7, 13}, {2, 14, 20}}},
      {"straße", Qt::CaseInsensitive, {{3, 0, 6}, {3, 15, 21}}},
      {"aa", Qt::CaseInsensitive, {{4, 0, 2}, {4, 2, 4}}},
      {"", Qt::CaseInsensitive, {}},
  };
  const int lineHeight = QFontMetrics(view.font()).lineSpacing();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.needle) +
                 (c.sensitivity == Qt::CaseSensitive ? " matching case" : ""));
    const QString needle = QString::fromUtf8(c.needle);
    // The find bar's search finds these, one after the other.
    std::vector<Mark> found;
    const LogSearch search(needle, c.sensitivity);
    for (auto m = search.FindForward(view.Store(), 0, view.TextLength()); m;
         m = search.FindForward(view.Store(), m->to, view.TextLength())) {
      found.push_back({static_cast<int>(view.Store().LineOf(m->from)), ColumnOf(view, m->from),
                       ColumnOf(view, m->to)});
    }
    EXPECT_EQ(found, c.marks);

    view.HighlightMatches(needle, c.sensitivity);
    const QImage image = view.viewport()->grab().toImage();
    for (int line = 0; line < static_cast<int>(view.Store().LineCount()); ++line) {
      SCOPED_TRACE("line " + std::to_string(line));
      std::set<int> expected;
      for (const Mark& m : c.marks) {
        if (m.line != line) continue;
        const int left = view.OffsetRect(OffsetOf(view, line, m.from)).left();
        const int right = view.OffsetRect(OffsetOf(view, line, m.to)).left();
        for (int x = left; x < right; ++x) expected.insert(x);
      }
      EXPECT_EQ(MarkedColumns(image, line * lineHeight, lineHeight), expected);
    }
  }
}

}  // namespace
