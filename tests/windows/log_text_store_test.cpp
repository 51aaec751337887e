// The log view's store against the plain text it was given: the same text back,
// the same lines, the same line of every position, however the text came in
// pieces and however many packed blocks it now spans.
#include "windows/log_view/log_text_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using windows_backend::LogTextStore;

// Lines as the view shows them: split at "\n", a "\r" before it left out.
std::vector<std::wstring> LinesOf(const std::wstring& text) {
  std::vector<std::wstring> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n') {
      if (!lines.back().empty() && lines.back().back() == L'\r') lines.back().pop_back();
      lines.emplace_back();
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

// Entries of a few lines, Chinese and Latin, and a line with a lone "\r" in it.
std::wstring Entries(int count) {
  std::wstring text;
  for (int i = 0; i < count; ++i) {
    text += L"创建: C:\\项目资料\\年度报告-第" + std::to_wstring(i) + L"版.docx\r\n";
    text += L"操作时间: 2024/1/2 10:00:0" + std::to_wstring(i % 10) + L"\r\n";
    if (i % 7 == 0) text += L"a\rb\n\r\n";
  }
  return text;
}

TEST(LogTextStore, GivesBackTheTextItsLinesAndWhereEachPositionIs) {
  const struct {
    const char* name;
    int entries;
    std::size_t piece;  // units an append takes
  } cases[] = {
      {"nothing", 0, 1},
      {"a few entries, a unit at a time (CR and LF in different appends)", 20, 1},
      {"many entries, over several packed blocks, 7 units at a time", 3000, 7},
      {"many entries, an entry-sized piece at a time", 3000, 61},
      {"many entries at once", 3000, 1 << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring text = Entries(c.entries);
    LogTextStore store;
    for (std::size_t at = 0; at < text.size(); at += c.piece) {
      store.Append(std::wstring_view(text).substr(at, c.piece));
    }
    ASSERT_EQ(store.Size(), text.size());
    EXPECT_TRUE(store.Text(0, store.Size()) == text);
    const std::vector<std::wstring> lines = LinesOf(text);
    ASSERT_EQ(store.LineCount(), lines.size());
    std::size_t start = 0;
    for (std::size_t line = 0; line < lines.size(); ++line) {
      ASSERT_EQ(store.LineStart(line), start) << "line " << line;
      ASSERT_TRUE(store.Line(line) == lines[line]) << "line " << line;
      ASSERT_EQ(store.LineEnd(line), start + lines[line].size()) << "line " << line;
      const std::size_t next = text.find(L'\n', start);
      const std::size_t end = next == std::wstring::npos ? text.size() : next;
      for (const std::size_t position : {start, (start + end) / 2, end}) {
        ASSERT_EQ(store.LineOf(position), line) << "position " << position;
      }
      start = next == std::wstring::npos ? text.size() : next + 1;
    }
    // A part across blocks, from the middle of a line to the middle of another.
    const std::size_t from = text.size() / 3;
    const std::size_t to = text.size() - text.size() / 5;
    EXPECT_TRUE(store.Text(from, to) == text.substr(from, to - from));
  }
}

TEST(LogTextStore, ClearingLeavesOneEmptyLineAndTakesNewText) {
  LogTextStore store;
  store.Append(Entries(2000));
  store.Clear();
  EXPECT_EQ(store.Size(), 0u);
  EXPECT_EQ(store.LineCount(), 1u);
  EXPECT_TRUE(store.Line(0).empty());
  store.Append(L"新的\r\n");
  EXPECT_TRUE(store.Text(0, store.Size()) == L"新的\r\n");
  EXPECT_EQ(store.LineCount(), 2u);
}

}  // namespace
