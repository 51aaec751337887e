// The log view's store against a plain string as the model, across the
// boundaries of its compressed blocks, lines longer than a block, line breaks
// split between appends, and entries no name should be able to spoil.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <utility>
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

// Entries as the program writes them, about 190 bytes each.
std::string Filler(int from, int count) {
  std::string text;
  for (int i = from; i < from + count; ++i) {
    const std::string n = std::to_string(i);
    text +=
        "========================创建===================================\r\n执行操作: 01\r\n"
        "文件名称: 报告" +
        n + ".docx\r\n文件路径: /home/user/文档/项目/报告" + n +
        ".docx\r\n操作时间: 2026/12/13 08:" + std::to_string(i / 60 % 60) + ":" +
        std::to_string(i % 60) + "\r\n";
  }
  return text;
}

struct Hostile {
  const char* what;
  std::string entry;
};

TEST(LogStore, HostileEntriesComeBackByteForByteAfterPacking) {
  const Hostile cases[] = {
      {"a long path", "文件路径: /home/user" +
                          [] {
                            std::string deep;
                            for (int i = 0; i < 300; ++i) deep += "/第" + std::to_string(i) + "层";
                            return deep;
                          }() +
                          "\r\n"},
      {"escapes shown as text and a raw escape byte",
       "文件名称: a\\x1Bb\\n\\u202Etxt.exe \x1b[31mred\x1b[0m\r\n"},
      {"Chinese, Japanese and Korean names", "文件名称: 季度報告 かなカナ 한글 ，。：\r\n"},
      {"a line longer than a block", "文件名称: " + std::string(200000, 'L') + "\r\n"},
      {"a lone CR inside a line and one before LF alone", "a\rb\r\r\nc\n\r"},
      {"bytes that are no UTF-8", "文件名称: \xff\xfe\xc3(\xe6\x96\r\n"},
      {"a NUL byte and empty lines", std::string("x\0y\r\n\r\n\n", 9)},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    // The entry after about 100 KiB, so in the second block or across into it,
    // and followed by enough to pack it.
    const std::string before = Filler(0, 520);
    const std::string model = before + c.entry + Filler(520, 800);
    LogStore store;
    // Appended in pieces of many sizes, so that some breaks are split (CR | LF).
    std::mt19937 random(11);
    std::size_t at = 0;
    while (at < model.size()) {
      const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 700)(random);
      store.Append(std::string_view(model).substr(at, n));
      at += n;
    }
    ExpectSameAsModel(store, model);
    EXPECT_EQ(store.Slice(before.size(), before.size() + c.entry.size()), c.entry);
    EXPECT_EQ(store.Slice(before.size() - 5, before.size() + c.entry.size() + 5),
              model.substr(before.size() - 5, c.entry.size() + 10));
    for (std::uint64_t from = 0; from < model.size(); from += 65000) {
      ASSERT_EQ(store.Slice(from, from + 70000), model.substr(from, 70000)) << from;
    }
  }
}

TEST(LogStore, ALineStaysValidWhileOtherBlocksAreRead) {
  // A line read is kept until the next line is asked for, however many other
  // blocks are unpacked in between (starts, offsets, slices).
  const std::string model = Filler(0, 5000);
  LogStore store;
  store.Append(model);
  const std::vector<std::string> lines = ModelLines(model);
  const std::string_view line = store.Line(2);
  for (std::size_t other = 400; other < lines.size(); other += 350) {
    store.LineStart(other);
    store.LineOf(store.LineStart(other) + 3);
    store.Slice(store.LineStart(other), store.LineStart(other) + 10);
  }
  EXPECT_EQ(line, lines[2]);
}

TEST(LogStore, SummariesRuleOutTheBlocksWithoutATextAndKeepTheOnesWithIt) {
  const std::string model = Filler(0, 5000);  // about 950 KiB
  LogStore store;
  store.Append(model);
  const std::uint64_t size = model.size();
  // Text in a few entries only: in its case and in another (the summaries fold
  // ASCII letters), and across a line break.
  for (const std::string& present : {std::string("报告4321.docx"), std::string("报告4321.DOCX"),
                                     std::string("08:12:1\r\n====")}) {
    SCOPED_TRACE(present);
    std::string lower = present;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = model.find(lower);
    ASSERT_NE(at, std::string::npos);
    const std::vector<std::uint32_t> trigrams = LogStore::Trigrams(present);
    // Blocks before may hold the trigrams apart; the one with the text does.
    EXPECT_LE(store.NextRunThatMayHold(trigrams, present.size(), 0, size).first, at);
    EXPECT_EQ(store.NextRunThatMayHold(trigrams, present.size(), at, size).first, at);
    EXPECT_EQ(store.LastRunThatMayHold(trigrams, present.size(), 0, at + 1).second, at + 1);
  }
  // Text that is nowhere: only the lines after the last block are left to read.
  for (const char* absent : {"xyzzy.pdf", "找不到的名字"}) {
    SCOPED_TRACE(absent);
    const std::vector<std::uint32_t> trigrams = LogStore::Trigrams(absent);
    const auto [first, second] = store.NextRunThatMayHold(trigrams, 20, 0, size);
    EXPECT_GT(first, size / 2);
    EXPECT_EQ(second, size);
    EXPECT_EQ(store.LastRunThatMayHold(trigrams, 20, 0, size), std::make_pair(first, second));
    EXPECT_EQ(store.NextRunThatMayHold(trigrams, 20, 0, first),
              std::make_pair(std::uint64_t{first}, std::uint64_t{first}));
    EXPECT_EQ(store.LastRunThatMayHold(trigrams, 20, 0, first),
              std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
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
