// Finding text in the log view's store, a block at a time, against QString's
// own search over the whole text as the model: the first match from a place
// and the last one before it, folding case as QString does or matching it,
// from places next to the edges of the search's blocks.
#include <gtest/gtest.h>

#include <QString>
#include <random>
#include <string>
#include <vector>

#include "linux/log_view/log_search.h"
#include "linux/log_view/log_store.h"

namespace linux_backend {

// Found by argument-dependent lookup, so outside the unnamed namespace.
void PrintTo(const TextMatch& m, std::ostream* out) { *out << "[" << m.from << "," << m.to << ")"; }

namespace {

constexpr std::uint64_t kBlock = LogSearch::kBlockBytes;

// Random text of a few pieces, about three blocks long.
std::string RandomText(const std::vector<std::string>& pieces, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string text;
  while (text.size() < 3 * kBlock + 1000) text += pieces[pick(random)];
  return text;
}

struct Model {
  explicit Model(const std::string& text) : whole(QString::fromStdString(text)) {
    std::uint64_t bytes = 0;
    for (qsizetype i = 0; i < whole.size(); ++i) {
      byteOf.push_back(bytes);
      const char16_t u = whole[i].unicode();
      bytes += u < 0x80                    ? 1
               : u < 0x800                 ? 2
               : QChar::isHighSurrogate(u) ? 4
               : QChar::isLowSurrogate(u)  ? 0
                                           : 3;
    }
    byteOf.push_back(bytes);
  }
  qsizetype UnitOf(std::uint64_t byte) const {
    return std::lower_bound(byteOf.begin(), byteOf.end(), byte) - byteOf.begin();
  }
  std::optional<TextMatch> Forward(const QString& needle, Qt::CaseSensitivity cs,
                                   std::uint64_t from, std::uint64_t to) const {
    const qsizetype at = whole.indexOf(needle, UnitOf(from), cs);
    if (at < 0 || byteOf[at] >= to) return std::nullopt;
    return TextMatch{byteOf[at], byteOf[at + needle.size()]};
  }
  std::optional<TextMatch> Backward(const QString& needle, Qt::CaseSensitivity cs,
                                    std::uint64_t from, std::uint64_t to) const {
    const qsizetype before = UnitOf(to) - 1;
    if (before < 0) return std::nullopt;
    const qsizetype at = whole.lastIndexOf(needle, before, cs);
    if (at < 0 || byteOf[at] < from) return std::nullopt;
    return TextMatch{byteOf[at], byteOf[at + needle.size()]};
  }
  QString whole;
  std::vector<std::uint64_t> byteOf;  // by UTF-16 unit
};

TEST(LogSearch, FindsWhatQStringFindsFromAnyPlaceAcrossBlocks) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
  };
  // Characters that fold to ASCII letters (the Kelvin sign, long s), Latin
  // letters beyond ASCII, a letter that folds to itself only (ß), CJK.
  const Case cases[] = {
      {"every form",
       {"a", "A", "k", "K", "\u212A", "s", "S", "\u017F", "\u00E9", "\u00C9", "季", " ", "\r\n",
        "\u00DF", "x"}},
      {"ASCII and CJK only", {"a", "A", "k", "K", "s", "S", "季", "度", " ", "\r\n", "x"}},
  };
  const char* needles[] = {"ka",      "KS\u00E9", "\u00C9a", "季A",  "xk\u017F",
                           "\u212Aa", "ss",       "\u00DFx", "A季K", "aksk"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = RandomText(c.pieces, 7);
    LogStore store;
    store.Append(text);
    const Model model(text);
    // Places next to block edges and between; moved back onto a character.
    std::vector<std::uint64_t> places = {0,
                                         1,
                                         kBlock - 5,
                                         kBlock - 1,
                                         kBlock,
                                         kBlock + 3,
                                         2 * kBlock - 2,
                                         2 * kBlock + 1,
                                         text.size() - 7,
                                         text.size()};
    for (std::uint64_t& p : places) {
      while (p > 0 && p < text.size() && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
    }
    for (const char* n : needles) {
      const QString needle = QString::fromUtf8(n);
      for (const auto cs : {Qt::CaseInsensitive, Qt::CaseSensitive}) {
        const LogSearch search(needle, cs);
        for (const std::uint64_t p : places) {
          SCOPED_TRACE(std::string(n) + (cs == Qt::CaseSensitive ? " matching case" : "") + " at " +
                       std::to_string(p));
          EXPECT_EQ(search.FindForward(store, p, text.size()),
                    model.Forward(needle, cs, p, text.size()));
          EXPECT_EQ(search.FindBackward(store, 0, p), model.Backward(needle, cs, 0, p));
          // Bounded: matches that start in a short range only.
          EXPECT_EQ(search.FindForward(store, p, p + 40), model.Forward(needle, cs, p, p + 40));
          const std::uint64_t back = p > 40 ? p - 40 : 0;
          EXPECT_EQ(search.FindBackward(store, back, p), model.Backward(needle, cs, back, p));
        }
      }
    }
  }
}

TEST(LogSearch, FindsRareMatchesAcrossTheEdgeOfABlock) {
  // One match, each byte of it in turn the first of a new block.
  for (const char* stored : {"Needle", "N\u00C9edle", "\u212Aey", "季度报告"}) {
    const std::string needleText = stored;
    for (std::size_t cut = 1; cut < needleText.size(); ++cut) {
      std::string text(kBlock - cut, 'x');
      text += needleText + std::string(kBlock, 'y');
      LogStore store;
      store.Append(text);
      const TextMatch expected{kBlock - cut, kBlock - cut + needleText.size()};
      const QString needle = QString::fromUtf8(stored).toLower();
      const LogSearch search(needle, Qt::CaseInsensitive);
      EXPECT_EQ(search.FindForward(store, 0, text.size()), expected) << stored << " cut " << cut;
      // Going back from the end, blocks start at the end less whole blocks.
      LogStore backStore;
      const std::string backText = std::string(kBlock, 'x') + needleText +
                                   std::string(kBlock - (needleText.size() - cut), 'y');
      backStore.Append(backText);
      const TextMatch backExpected{kBlock, kBlock + needleText.size()};
      // The block edge going back lies at size - kBlock = kBlock + cut.
      EXPECT_EQ(search.FindBackward(backStore, 0, backText.size()), backExpected)
          << stored << " cut " << cut;
    }
  }
}

// Long lines (a few KiB each, so a packed block holds a few dozen) whose ends
// are rare: two characters of an alphabet without k and s (whose other forms
// are not ASCII) before each break and after it, drawn at random, with É, é
// and CJK next to them. Between them, words that every block holds. Halfway,
// more than a search's block of lines of those words alone, which no search
// for the ends needs to read.
std::string RareSeams(std::vector<std::size_t>& breaks) {
  std::mt19937 random(3);
  const std::string alphabet = "abcdefghijlmnopqrtuvwxyzABCDEFGHIJLMNOPQRTUVWXYZ0123456789";
  const auto code = [&] {
    std::string c;
    for (int i = 0; i < 2; ++i) c += alphabet[random() % alphabet.size()];
    return c;
  };
  const char* words[] = {"文件路径 ", "/home/user/", "report ", "Élan ", "été ", "季度 ", "x "};
  const auto addWords = [&](std::string& text) {
    const std::size_t length = 1500 + random() % 3000;
    for (std::size_t start = text.size(); text.size() - start < length;) {
      text += words[random() % std::size(words)];
    }
  };
  std::string text;
  bool filled = false;
  while (text.size() < (360u << 10) + (filled ? kBlock + kBlock / 2 : 0)) {
    if (!filled && text.size() > (180u << 10)) {
      filled = true;
      for (const std::size_t end = text.size() + kBlock + kBlock / 2; text.size() < end;) {
        addWords(text);
        text += "\n";
      }
    }
    text += code() + "季度É";
    addWords(text);
    text += "é报告" + code() + (random() % 2 == 0 ? "\r\n" : "\n");
    breaks.push_back(text.size());
  }
  return text;
}

TEST(LogSearch, FindsTextAcrossEveryLineBreakWhereTheStoreRulesOutOtherBlocks) {
  // A match across a line break may straddle two packed blocks: the block it
  // starts in lacks the trigrams after the break, the next one those before
  // it, and the trigrams across the break are in neither block's own text.
  // Each break is searched for, so that the ones that end blocks are too.
  std::vector<std::size_t> breaks;
  const std::string text = RareSeams(breaks);
  breaks.pop_back();  // the text's last break has nothing after it
  LogStore store;
  store.Append(text);
  const Model model(text);
  struct Case {
    const char* what;
    std::size_t before;  // bytes before the break
    std::size_t after;   // and after it
    QString (*change)(QString);
    Qt::CaseSensitivity cs;
  };
  const Case cases[] = {
      {"the codes, matching case", 2, 2, [](QString n) { return n; }, Qt::CaseSensitive},
      {"the codes in upper case, folding case", 2, 2, [](QString n) { return n.toUpper(); },
       Qt::CaseInsensitive},
      {"CJK and the codes, matching case", 8, 8, [](QString n) { return n; }, Qt::CaseSensitive},
      {"é and É around the codes, each in the other case, folding case", 10, 10,
       [](QString n) {
         n.replace(QChar(0x00E9), QChar(0x00C9), Qt::CaseSensitive);
         return n.replace(QStringLiteral("季度\u00C9"), QStringLiteral("季度\u00E9"));
       },
       Qt::CaseInsensitive},
      {"a code's last character and the break's first, too short to rule out anything", 1, 0,
       [](QString n) { return n.left(2); }, Qt::CaseSensitive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::size_t at : breaks) {
      const std::size_t lf = text[at - 2] == '\r' ? at - 2 : at - 1;
      const QString needle = c.change(
          QString::fromStdString(text.substr(lf - c.before, c.before + (at - lf) + c.after)));
      SCOPED_TRACE(needle.toStdString() + " at " + std::to_string(at));
      const LogSearch search(needle, c.cs);
      const std::uint64_t size = text.size();
      const std::optional<TextMatch> here = model.Forward(needle, c.cs, at - 12, size);
      ASSERT_TRUE(here.has_value());
      ASSERT_EQ(search.FindForward(store, 0, size), model.Forward(needle, c.cs, 0, size));
      ASSERT_EQ(search.FindBackward(store, 0, size), model.Backward(needle, c.cs, 0, size));
      ASSERT_EQ(search.FindForward(store, here->from, size), here);
      ASSERT_EQ(search.FindBackward(store, 0, here->from + 1), here);
      ASSERT_EQ(search.FindForward(store, here->from + 1, size),
                model.Forward(needle, c.cs, here->from + 1, size));
      ASSERT_EQ(search.FindBackward(store, 0, here->from),
                model.Backward(needle, c.cs, 0, here->from));
    }
  }
}

}  // namespace
}  // namespace linux_backend
