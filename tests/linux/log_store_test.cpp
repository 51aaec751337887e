// The log view's store against a plain string as the model, across chunk
// boundaries, lines longer than a chunk, and line breaks split between appends.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "linux/log_view/log_store.h"

namespace linux_backend {
namespace {

// The lines of a text as the view shows them: split after LF, break removed.
std::vector<std::string> ModelLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return lines;
}

void ExpectSameAsModel(const LogStore& store, const std::string& model) {
  ASSERT_EQ(store.Size(), model.size());
  ASSERT_EQ(store.Text(), model);
  const std::vector<std::string> lines = ModelLines(model);
  ASSERT_EQ(store.LineCount(), lines.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(store.Line(i), lines[i]) << "line " << i;
    ASSERT_EQ(store.LineStart(i), start);
    ASSERT_EQ(store.LineOf(start), i);
    const std::size_t lf = model.find('\n', start);
    if (lf != std::string::npos) {
      ASSERT_EQ(store.LineOf(lf), i);  // a break belongs to the line it ends
      start = lf + 1;
    }
  }
}

TEST(LogStore, LinesBreakAfterLfAndTheOpenLineGrowsAcrossAppends) {
  LogStore store;
  std::string model;
  for (const char* piece : {"\r\n   banner\r\n", "", "open", " line", "\r", "\nnext\n", "last"}) {
    store.Append(piece);
    model += piece;
    ExpectSameAsModel(store, model);
  }
  EXPECT_EQ(store.Line(2), "open line");
  EXPECT_EQ(store.Slice(5, 14), "banner\r\no");
  store.Clear();
  ExpectSameAsModel(store, "");
}

TEST(LogStore, ManyAppendsAcrossChunksMatchTheModel) {
  LogStore store;
  std::string model;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> length(0, 300);
  std::uniform_int_distribution<int> kind(0, 9);
  // About 4 MiB: entries of many lengths, some without a line end, some breaks
  // split between appends, and one line far longer than a chunk.
  while (model.size() < 4u << 20) {
    std::string piece(static_cast<std::size_t>(length(random)), 'x');
    for (std::size_t i = 0; i < piece.size(); i += 7) piece[i] = static_cast<char>('a' + i % 26);
    switch (kind(random)) {
      case 0:
        piece += "\r";
        break;
      case 1:
        break;
      case 2:
        piece = "\n" + piece + "中文\r\n";
        break;
      default:
        piece += "\r\n";
        break;
    }
    if (model.size() > (2u << 20) && model.size() < (2u << 20) + 400)
      piece = std::string(3u << 20, 'L');
    store.Append(piece);
    model += piece;
  }
  ExpectSameAsModel(store, model);
  for (std::uint64_t from : {0ull, 1000ull, 1048570ull, 2097100ull, 5000000ull}) {
    EXPECT_EQ(store.Slice(from, from + 70000), model.substr(from, 70000)) << from;
  }
}

TEST(LogStore, WidestLineCountsWideCharactersTwice) {
  LogStore store;
  store.Append("ab\r\n重命名===\r\n");
  EXPECT_EQ(store.MaxColumns(), 9);
  EXPECT_EQ(DisplayColumns("\x01\tA"), 1);
  // Bytes that are no UTF-8 show as a replacement character each.
  EXPECT_EQ(DisplayColumns("\xE9\x87x"), 3);
}

}  // namespace
}  // namespace linux_backend
